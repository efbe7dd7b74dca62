// The control's dispatch members and capture graph, on a test-pattern device of the capture
// layer (no camera needed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "capture/control.h"
#include "fake_site.h"
#include "platform/sys/files.h"

using namespace viskel;

namespace {

// Drives a CViskelCtrl directly, with a FakeSite as its host and one named test device in place of
// a camera. The fixture activates the control before a test body and tears it down afterwards, so
// a fixture test begins with no graph. Tests that need video call EnumDevices to fill the device
// list and then SetTaskIndex to build the graph; the order matters, because the build takes its
// device from that list. Outcomes are read from return values and from what the site counted and
// recorded.
constexpr const char* kDevice = "Test Pattern Camera";

// Polls every 5 ms, since frames arrive while the test thread waits. The deadline is looked at
// only after a failed poll, so a condition that already holds gives true whatever ms is.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Control : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(capture::kTestDevicesSetting, kDevice, 1);
        ctl = new CViskelCtrl();
        ctl->SetClientSite(&site);
        ctl->Activate();
    }
    // Undoes SetUp backwards: the control is deactivated while its site is still attached, then
    // detached, then given up through Release, not delete. The site is a fixture member and
    // outlives these calls.
    void TearDown() override {
        ctl->Deactivate();
        ctl->SetClientSite(nullptr);
        ctl->Release();
        ::unsetenv(capture::kTestDevicesSetting);
    }
    FakeSite site;
    CViskelCtrl* ctl = nullptr;
};

}  // namespace

TEST(SubtypeTable, TheFirstNameTheTextContainsWins) {
    // The search is for a substring: "xRGB32" matches past its first letter, and "RGB16" gives
    // RGB1 because it contains those four characters.
    const struct {
        const char* text;
        const char* subtype;
    } cases[] = {{"", "YUY2"},       {"RGB24", "RGB24"}, {"xRGB32", "RGB32"}, {"RGB16", "RGB1"},
                 {"UYVY", "UYVY"},   {"RGB565", "RGB565"}, {"MJPG", ""},      {"YUY2 RGB24", "YUY2"}};
    for (const auto& c : cases) EXPECT_EQ(SubtypeForName(c.text), c.subtype) << c.text;
}

TEST(VideoWindow, CentredAtItsOwnSizeWhenItFitsElseFillingTheControl) {
    // The control's size comes first, then the video's. 320 x 240 cannot hold 640 x 480, so the
    // video takes the whole control.
    EXPECT_EQ(VideoWindowRect(320, 240, 640, 480), (RECT{0, 0, 320, 240}));
    // The spare space is halved: (800 - 640) / 2 = 80 on the left and (600 - 480) / 2 = 60 on top.
    EXPECT_EQ(VideoWindowRect(800, 600, 640, 480), (RECT{80, 60, 720, 540}));
    // One spare pixel halves to 0 in integer division, so the video sits at the origin.
    EXPECT_EQ(VideoWindowRect(641, 481, 640, 480), (RECT{0, 0, 640, 480}));
}

TEST_F(Control, WithoutAGraphMembersAnswerAsTheyWouldWithNothingToDrive) {
    EXPECT_TRUE(ctl->Run());
    EXPECT_TRUE(ctl->Running());
    // Stop reports failure without a graph and leaves the running state that Run set.
    EXPECT_FALSE(ctl->Stop());
    EXPECT_TRUE(ctl->Running());
    EXPECT_TRUE(ctl->PutMessageDrain(9));
    // The -1 shows that a failed call leaves the caller's variable untouched.
    intptr_t drain = -1;
    EXPECT_FALSE(ctl->GetMessageDrain(&drain));
    EXPECT_EQ(drain, -1);
    int32_t w = 0, h = 0;
    // Unlike the drain query, this one fills in the default 640 x 480 even while returning false;
    // GetVideoWidth answers 0 in the same state.
    EXPECT_FALSE(ctl->GetVideoSize(&w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(ctl->GetVideoWidth(), 0);
    ctl->SetOwner(5);
    EXPECT_EQ(ctl->GetOwner(), 0);
    EXPECT_FALSE(ctl->ShowDialog2());
    EXPECT_EQ(ctl->GetDeviceName(), "");
    EXPECT_EQ(ctl->GrabImage(), nullptr);
}

TEST_F(Control, DeviceIndexTakesOnlyAnEntryOfTheList) {
    ctl->EnumDevices();
    ASSERT_EQ(ctl->GetDeviceCount(), 1);
    // These are the neighbours of 0, the one valid index with a single device; both are ignored.
    for (int v : {-1, 1}) {
        ctl->SetDeviceIndex(v);
        EXPECT_EQ(ctl->GetDeviceIndex(), 0);
    }
    EXPECT_EQ(ctl->GetDeviceName(), kDevice);
    ctl->SetDeviceName("Another");
    EXPECT_EQ(ctl->GetDeviceIndex(), 0);
}

TEST_F(Control, TaskIndexBeforeEnumDevicesFailsAtTheCaptureFilterAndLeavesNoGraph) {
    ctl->SetTaskIndex(1);
    EXPECT_EQ(site.Messages(), (std::vector<std::string>{"Cannot create Capture Filter"}));
    EXPECT_FALSE(ctl->HasGraph());
    // The index is kept although the build failed, so the property alone does not tell whether a
    // graph exists.
    EXPECT_EQ(ctl->GetTaskIndex(), 1);
}

TEST_F(Control, TaskIndexSetToItsOwnValueRebuildsNothing) {
    ctl->EnumDevices();
    ctl->SetIsUsingOVTool(true);  // no overlay manager is registered: each build says so
    ctl->SetTaskIndex(1);
    EXPECT_EQ(site.Messages(), (std::vector<std::string>{"OvTool Demo: Couldn't initialize OvMgr"}));
    EXPECT_FALSE(ctl->HasGraph());
    // Each build attempt adds one message here, so a count still at 1 proves that the equal value
    // started no second build.
    ctl->SetTaskIndex(1);
    EXPECT_EQ(site.Messages().size(), 1u);
}

TEST_F(Control, GraphOnTheTestDeviceDeliversFramesToTheOwnerAndTheVideoWindow) {
    ctl->EnumDevices();
    ctl->SetTaskIndex(1);
    ASSERT_TRUE(ctl->HasGraph()) << (site.Messages().empty() ? "" : site.Messages()[0]);
    EXPECT_EQ(ctl->GetVideoWidth(), 640);
    EXPECT_EQ(ctl->GetVideoHeight(), 480);
    EXPECT_EQ(ctl->VideoRect(), (RECT{0, 0, 640, 480}));
    imaging::HDIB image = imaging::CreateDib(640, 480, 24);
    ctl->SetImageBits(reinterpret_cast<intptr_t>(image));
    ctl->SetOwner(42);
    EXPECT_EQ(ctl->GetOwner(), 42);
    EXPECT_TRUE(ctl->Run());
    // The two counters follow separate routes: posted counts notifications to the owner, frames
    // counts pictures drawn through the site. Waiting for 2 shows a stream, not a single frame.
    EXPECT_TRUE(WaitFor([&] { return site.posted.load() >= 2 && site.frames.load() >= 2; }));
    // TearDown deactivates again, so the control has to accept a second Deactivate.
    ctl->Deactivate();  // stops and detaches: no frame after this
    const int frames = site.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(site.frames.load(), frames);
    // The control's pointer to the image is cleared before the image is freed.
    ctl->SetImageBits(0);
    imaging::FreeDib(image);
}

TEST_F(Control, GrabImageNeedsTaskIndexOne) {
    ctl->EnumDevices();
    ctl->SetTaskIndex(2);
    ASSERT_TRUE(ctl->HasGraph());
    EXPECT_EQ(ctl->GrabImage(), nullptr);
    // Null outputs are passed, so the call has to return without writing through them.
    EXPECT_FALSE(ctl->GetVideoSize(nullptr, nullptr));
}

TEST_F(Control, HoleCentreRefusesBadLevelsWithoutGrabbing) {
    ctl->EnumDevices();
    ctl->SetTaskIndex(1);
    ctl->Run();
    // Each row spoils one input: a back level of 29 where 30 is accepted below, a fore level of
    // 231, a gap of 9 where 10 is accepted, and a rectangle that starts at x = 0.
    const struct {
        int16_t back, fore;
        RECT range;
    } refused[] = {{29, 100, {10, 10, 100, 100}},
                   {30, 231, {10, 10, 100, 100}},
                   {100, 109, {10, 10, 100, 100}},
                   {30, 40, {0, 10, 100, 100}}};
    for (const auto& c : refused) {
        float cx = 1, cy = 1, r = 7;
        // A refusal still returns TRUE. The caller recognises it by the centre at -100, while the
        // radius keeps its old value, here 7.
        EXPECT_TRUE(ctl->GetHoleCenter(c.back, c.fore, 1, &c.range, &cx, &cy, &r));
        EXPECT_EQ(cx, -100.0f);
        EXPECT_EQ(cy, -100.0f);
        EXPECT_EQ(r, 7);
    }
    // 30 with 40 is measured: a frame is grabbed and the result is a fit or FALSE with zeros.
    float cx = 1, cy = 1, r = 7;
    const RECT range{10, 10, 100, 100};
    const bool found = ctl->GetHoleCenter(30, 40, 1, &range, &cx, &cy, &r);
    EXPECT_NE(cx, -100.0f);
    if (!found) {
        EXPECT_EQ(r, 0.0f);
    }
    EXPECT_TRUE(site.Messages().empty());
    // The arguments below are the ones just measured, so the refusal comes from the stopped state
    // alone.
    ctl->Stop();
    EXPECT_TRUE(ctl->GetHoleCenter(30, 40, 1, &range, &cx, &cy, &r));  // not running: refused
    EXPECT_EQ(cx, -100.0f);
}

TEST_F(Control, PropertyPagesListTheSourceAndApplyAChosenFormat) {
    ctl->EnumDevices();
    ctl->SetTaskIndex(1);
    ASSERT_TRUE(ctl->HasGraph());
    EXPECT_TRUE(ctl->ShowDialog1());
    bool pattern = false;
    // rfind from position 0 compares only at the start, which makes this a prefix test.
    for (const auto& item : site.pageItems) pattern = pattern || item.rfind("pattern = ", 0) == 0;
    EXPECT_TRUE(pattern);
    // This first call only collects the format list in pageItems; -2 is no index into it.
    site.pick = -2;
    ctl->ShowDialog2();
    // The entry is found by its text, so the order of the list does not matter; -1 stays if it is
    // absent.
    int pick = -1;
    for (size_t i = 0; i < site.pageItems.size(); ++i)
        if (site.pageItems[i] == "YUY2 320x240") pick = static_cast<int>(i);
    ASSERT_GE(pick, 0);
    site.pick = pick;
    EXPECT_TRUE(ctl->ShowDialog2());
    EXPECT_EQ(ctl->GetVideoWidth(), 320);
    // The control is running after the choice although this test never calls Run.
    EXPECT_TRUE(ctl->Running());
}

TEST_F(Control, PixelReadFallsBackOnlyToTheConfiguredBitmap) {
    const RECT rc{0, 0, 2, 1};
    uint8_t out[6] = {};
    EXPECT_FALSE(ctl->GetRGB(&rc, out, sizeof out));  // not running
    // With no graph, Run still marks the control as running, but there is no frame to grab, which
    // leads GetRGB to the fallback.
    ctl->Run();
    ::unsetenv(kFallbackBitmapSetting);
    EXPECT_FALSE(ctl->GetRGB(&rc, out, sizeof out));  // no grab, no fallback configured

    // A 2 x 1 bitmap file: blue pixel, red pixel.
    imaging::HDIB dib = imaging::CreateDib(2, 1, 24);
    // Bytes are blue, green, red. The row's 6 bytes are padded to 8 in the bitmap, hence the 8 in
    // the sizes below.
    const uint8_t px[6] = {255, 0, 0, 0, 0, 255};
    std::memcpy(imaging::DibBits(dib), px, 6);
    std::string file = "BM";
    // Writes the low byte first, as bitmap headers require, whatever the machine's byte order.
    auto le32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) file += static_cast<char>(v >> (8 * i)); };
    // The 14-byte file header holds the total size, 14 + 40 + 8 = 62, a reserved zero and the
    // pixel offset, 54.
    le32(14 + 40 + 8);
    le32(0);
    le32(14 + 40);
    // The handle points at the 40-byte info header with the pixels right behind it, so one append
    // takes both.
    file.append(static_cast<const char*>(dib), 40 + 8);
    imaging::FreeDib(dib);
    const std::string path = (std::filesystem::temp_directory_path() / ("viskel-fallback-" + std::to_string(::getpid()) + ".bmp")).string();
    ASSERT_TRUE(sys::ReplaceFile(path, file));
    ::setenv(kFallbackBitmapSetting, path.c_str(), 1);
    EXPECT_TRUE(ctl->GetRGB(&rc, out, sizeof out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(px, px + 6));
    const RECT outside{0, 0, 3, 1};
    EXPECT_FALSE(ctl->GetRGB(&outside, out, sizeof out));

    // Damaged headers are refused before anything is allocated, with the file named.
    auto patched = [&](size_t at, uint32_t v, size_t keep) {
        // Keeps the first bytes of the good file and overwrites four of them, so at + 4 must not
        // exceed keep.
        std::string bad = file.substr(0, keep);
        for (int i = 0; i < 4; ++i) bad[at + i] = static_cast<char>(v >> (8 * i));
        return bad;
    };
    // Offsets 10, 14, 18 and 22 hold the pixel offset, header size, width and height. 40000 x
    // 28000 at 3 bytes is 3,360,000,000 bytes, more than a signed 32-bit size can hold. A pixel
    // offset of 58 plus 8 bytes ends at 66, past the 62 in the file.
    const struct {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"INT_MIN height", patched(22, 0x80000000u, file.size())},
        {"55 bytes promising 40000 x 28000", patched(22, 28000, 55).replace(18, 4, std::string("\x40\x9c\0\0", 4))},
        {"pixels past the end", patched(10, 14 + 40 + 4, file.size())},
        {"negative width", patched(18, 0xfffffffeu, file.size())},
        {"header larger than the file", patched(14, 0x7fffffffu, file.size())},
    };
    for (const auto& c : bad) {
        ASSERT_TRUE(sys::ReplaceFile(path, c.bytes));
        const size_t before = site.Messages().size();
        EXPECT_FALSE(ctl->GetRGB(&rc, out, sizeof out)) << c.what;
        const auto messages = site.Messages();
        ASSERT_EQ(messages.size(), before + 1) << c.what;
        EXPECT_NE(messages.back().find(path), std::string::npos) << c.what;
    }
    ::unsetenv(kFallbackBitmapSetting);
    std::filesystem::remove(path);
}

TEST(CaptureDevices, TheDeviceMonitorAnswersAlsoWithNoCameraThere) {
    ::unsetenv(capture::kTestDevicesSetting);
    const auto names = capture::EnumVideoDevices();  // a machine without a camera lists none
    for (const auto& n : names) EXPECT_FALSE(n.empty());
    capture::Graph graph;
    // Nothing is bound after this failure, so Connect below has no source to work with.
    EXPECT_FALSE(graph.BindSource("No Such Camera"));
    EXPECT_FALSE(graph.Connect());
}

TEST_F(Control, TheVideoWindowFollowsTheControlsSize) {
    // The size is set before the graph is built, because the first video rectangle is worked out
    // from it.
    site.width = 320;
    site.height = 240;
    ctl->EnumDevices();
    ctl->SetTaskIndex(1);
    ASSERT_TRUE(ctl->HasGraph());
    EXPECT_EQ(ctl->VideoRect(), (RECT{0, 0, 320, 240}));
    site.width = 800;
    site.height = 600;
    ctl->OnSize(800, 600);
    EXPECT_EQ(ctl->VideoRect(), (RECT{80, 60, 720, 540}));
    ctl->Run();
    EXPECT_TRUE(WaitFor([&] { return site.frames.load() >= 1; }));
    // PresentFrame writes the rectangle under this mutex. The lock ends with the test body, before
    // TearDown stops the control.
    std::lock_guard lk(site.mutex);
    EXPECT_EQ(site.lastFrameRect, (RECT{80, 60, 720, 540}));
}
