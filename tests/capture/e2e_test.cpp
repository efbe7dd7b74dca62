// End to end: libviskel.so registered in the store, brought up by the drawing view on a
// test-pattern device, frames to the owner window and a whole-frame pixel read.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "capture/viskel_typelib.h"
#include "platform/capture/graph.h"
#include "platform/imaging/dib.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "program/draw_view.h"
#include "program/viskel.h"
#include "resources/ids_capture.h"
#include "resources/resources.h"

namespace fs = std::filesystem;

namespace {

// A window that counts the frame notifications it receives.
class OwnerWindow : public ui::View {
public:
    ~OwnerWindow() override { Unregister(); }
    intptr_t OnUser(int msg, intptr_t, intptr_t) override {
        if (static_cast<uint32_t>(msg) == viskel::WM_VIDEO_FRAME) ++frames;
        return 0;
    }
    std::atomic<int> frames{0};
};

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class CaptureEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-capture-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        fs::create_directories(dir_);
        ::setenv("ORVEX_REGISTRY", (dir_ / "registry").c_str(), 1);
        ::setenv(capture::kTestDevicesSetting, "Test Pattern Camera", 1);
        // Bars without the noise patch of the full pattern, so every frame shows the same picture.
        ::setenv(capture::kTestPatternSetting, "smpte75", 1);
        ui::SetResources(&OrvexResources());
        ui::SetResponder([this](const ui::Request& r) {
            std::lock_guard lk(mutex_);
            if (r.kind == ui::Request::Kind::ModalDialog) {
                dialogs_.push_back(r.dialog->TemplateId());
                if (r.dialog->TemplateId() == res::kDlgCapturePropertyFrame)
                    listed_ = r.dialog->GetDlgItem(res::kIdCapturePropertyList).GetCount();
                return ui::IDCANCEL;
            }
            messages_.push_back(r.text);
            return ui::IDOK;
        });
        app_.Start([this] {
            view_ = std::make_unique<CCncDrawView>();
            view_->Create(nullptr);
            owner_ = std::make_unique<OwnerWindow>();
            owner_->Create(nullptr);
        });
    }
    void TearDown() override {
        ui::Invoke([this] {
            view_.reset();
            owner_.reset();
        });
        app_.Quit();
        app_.Wait();
        ui::SetResponder(nullptr);
        ::unsetenv(capture::kTestDevicesSetting);
        ::unsetenv(capture::kTestPatternSetting);
        ::unsetenv("ORVEX_REGISTRY");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Register() {
        void* lib = ::dlopen(VISKEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<sys::DllRegisterServerFn>(::dlsym(lib, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), sys::S_OK);
    }

    fs::path dir_;
    ui::App app_;
    std::unique_ptr<CCncDrawView> view_;
    std::unique_ptr<OwnerWindow> owner_;
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<int> dialogs_;
    int listed_ = 0;
};

}  // namespace

TEST_F(CaptureEndToEnd, WithoutARegisteredControlTheViewHoldsNoneAndTheCameraCommandsDoNothing) {
    ui::Invoke([&] {
        view_->CreateCaptureWindow();
        EXPECT_EQ(view_->CaptureControl(), nullptr);
        EXPECT_TRUE(view_->OnCmdMsg(res::kCmdVideoProperty1, 0));
        EXPECT_TRUE(view_->OnCmdMsg(res::kCmdVideoProperty2, 0));
    });
    std::lock_guard lk(mutex_);
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(CaptureEndToEnd, LiveFramesReachTheOwnerAndAWholeFrameReadMatchesThePictureShown) {
    Register();
    imaging::HDIB hostImage = imaging::CreateDib(640, 480, 24);
    CViskel* cam = nullptr;
    ui::Invoke([&] {
        view_->CreateCaptureWindow();
        cam = view_->CaptureControl();
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->GetDeviceCount(), 1);
        EXPECT_EQ(cam->GetMediaSubtype(), "RGB24");
        EXPECT_EQ(cam->GetWindowRect(), (ui::WinRect{5, 5, 645, 485}));
        // No video yet: the control shows its gray area with the banner in the middle.
        cam->Invalidate(true);
        cam->UpdateWindow();
        EXPECT_EQ(cam->GetSurface().Pixel(3, 3), 0x808080u);
        int banner = 0;
        for (int x = 200; x < 440; ++x)
            for (int y = 230; y < 250; ++y) banner += cam->GetSurface().Pixel(x, y) != 0x808080u;
        EXPECT_GT(banner, 0);
        cam->SetTaskIndex(1);
        EXPECT_EQ(cam->GetVideoWidth(), 640);
        cam->SetImageBits(reinterpret_cast<intptr_t>(hostImage));
        cam->SetOwner(owner_->GetSafeHwnd());
        EXPECT_TRUE(cam->Run());
    });
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(WaitFor([&] { return owner_->frames.load() >= 3; })) << owner_->frames.load();

    std::vector<uint8_t> rgb(921600, 0x5A);
    bool ok = false;
    ui::Invoke([&] { ok = cam->GetRGB(nullptr, rgb.data(), rgb.size()); });
    ASSERT_TRUE(ok);
    // The picture in the control's window: the same frame, top row first.
    const ui::Surface& shown = cam->GetSurface();
    int differing = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
            const uint32_t want = static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
            if (shown.Pixel(x, y) != want && differing++ < 5)
                ADD_FAILURE() << x << "," << y << " shown " << std::hex << shown.Pixel(x, y) << " read " << want;
        }
    EXPECT_EQ(differing, 0);
    // The pattern's colour bars: the frame is not one flat colour.
    EXPECT_NE(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3), std::vector<uint8_t>(rgb.begin() + 3 * 600, rgb.begin() + 3 * 601));

    ui::Invoke([&] {
        EXPECT_TRUE(view_->OnCmdMsg(res::kCmdVideoProperty1, 0));
        cam->SetImageBits(0);
    });
    {
        std::lock_guard lk(mutex_);
        EXPECT_EQ(dialogs_, (std::vector<int>{res::kDlgCapturePropertyFrame}));
        EXPECT_GT(listed_, 0);
        EXPECT_TRUE(messages_.empty()) << messages_.front();
    }
    ui::Invoke([&] { view_.reset(); });  // the control stops with its view
    imaging::FreeDib(hostImage);
}

TEST_F(CaptureEndToEnd, TheWrapperReachesEveryKindOfMemberByDispatchId) {
    Register();
    ui::Invoke([&] {
        view_->CreateCaptureWindow();
        CViskel* cam = view_->CaptureControl();
        ASSERT_NE(cam, nullptr);
        // Properties of each type, and a read-only one left as it is.
        cam->SetCaptureFile("a.avi");
        cam->SetPlaybackFile("b.avi");
        cam->SetMirrorX(true);
        cam->SetIsUsingOVTool(false);
        EXPECT_EQ(cam->GetCaptureFile(), "a.avi");
        EXPECT_EQ(cam->GetPlaybackFile(), "b.avi");
        EXPECT_TRUE(cam->GetMirrorX());
        EXPECT_FALSE(cam->GetMirrorY());
        EXPECT_EQ(cam->GetDeviceName(), "Test Pattern Camera");
        EXPECT_EQ(cam->GetDeviceNameByIndex(0), "Test Pattern Camera");
        EXPECT_EQ(cam->GetDeviceNameByIndex(1), "");
        int32_t w = 0, h = 0;
        EXPECT_FALSE(cam->GetVideoSize(&w, &h));
        EXPECT_EQ(w, 640);
        EXPECT_TRUE(cam->SetVideoSize(320, 240));
        cam->SetMirrorX(false);
        cam->SetTaskIndex(1);
        EXPECT_EQ(cam->GetTaskIndex(), 1);
        EXPECT_EQ(cam->GetVideoWidth(), 320);
        EXPECT_TRUE(cam->GetVideoSize(&w, &h));
        EXPECT_EQ(h, 240);
        // The 320 x 240 video sits in the middle of the 640 x 480 control.
        cam->SetOwner(owner_->GetSafeHwnd());
        EXPECT_EQ(cam->GetOwner(), owner_->GetSafeHwnd());
        EXPECT_TRUE(cam->PutMessageDrain(owner_->GetSafeHwnd()));
        intptr_t drain = 0;
        EXPECT_TRUE(cam->GetMessageDrain(&drain));
        EXPECT_EQ(drain, owner_->GetSafeHwnd());
        EXPECT_EQ(cam->GetOvHDC(), 0);
        EXPECT_FALSE(cam->ReleaseOvDC(7));
        // A cross through the frame's point (100, 50), drawn into every frame from now on.
        const sys::POINT at{100, 50};
        const sys::COLORREF green = 0x00FF00;
        cam->DrawCross(&at, &green);
        cam->CenterWindow();
        EXPECT_TRUE(cam->Run());
    });
    CViskel* cam = view_->CaptureControl();
    // In the control's window the frame starts at (160, 120).
    EXPECT_TRUE(WaitFor([&] {
        return cam->GetSurface().Pixel(160, 120 + 50) == 0x00FF00u && cam->GetSurface().Pixel(160 + 100, 120) == 0x00FF00u;
    }));
    // Outside the video: the control's gray, once its window has painted.
    EXPECT_TRUE(WaitFor([&] { return cam->GetSurface().Pixel(10, 10) == 0x808080u; }));
    // The formats page, closed without a choice: the video comes back as it was.
    ui::Invoke([&] { cam->SetImageBits(0); });
    int before = 0;
    ui::Invoke([&] { before = owner_->frames.load(); });  // notifications posted until now are in
    ui::Invoke([&] {
        EXPECT_TRUE(view_->OnCmdMsg(res::kCmdVideoProperty2, 0));
        EXPECT_EQ(cam->GetVideoWidth(), 320);
        EXPECT_TRUE(cam->Pause());
        EXPECT_TRUE(cam->Stop());
    });
    ui::Invoke([] {});
    EXPECT_EQ(owner_->frames.load(), before);  // no host image: nothing copied, nothing posted
    std::lock_guard lk(mutex_);
    EXPECT_EQ(dialogs_, (std::vector<int>{res::kDlgCapturePropertyFrame}));
}
