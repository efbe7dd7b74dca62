/*
 * Exercises the caption window, the coloured controls, the ramp drawing and the link socket on a
 * running ui::App. Window work goes through ui::Invoke so that it happens on the UI thread, while
 * the test thread waits and then reads the result. Message boxes are answered by the fixture's
 * responder, which records their text and can run a hook while the box is still open. The socket
 * test talks to a real listener on the loopback address, so its callbacks are awaited with
 * Eventually.
 */
#include "programming/spare_controls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/settings.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "resources/resources.h"
#include "tests/common/wait.h"

namespace {

// Runs the app for one test and answers its boxes. boxes_ and duringBox_ are shared between the
// test thread and the thread that asks the responder, so both are touched only under mutex_.
class SpareControls : public ::testing::Test {
protected:
    void SetUp() override {
        ui::SetResources(&OrvexResources());
        ui::SetResponder([this](const ui::Request& r) -> int {
            if (r.kind != ui::Request::Kind::MessageBox) return ui::IDCANCEL;
            // The hook is copied under the lock and called after it is released; std::mutex is not
            // recursive, so a hook that raised another box would otherwise lock up here.
            std::function<void()> during;
            {
                std::lock_guard lock(mutex_);
                boxes_.push_back(r.text);
                during = duringBox_;
            }
            if (during) during();
            return ui::IDOK;
        });
        app_.Start();
    }
    void TearDown() override {
        app_.Quit();
        app_.Wait();
        ui::SetResponder(nullptr);
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    void DuringBox(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        duringBox_ = std::move(fn);
    }

    ui::App app_;
    std::mutex mutex_;
    std::vector<std::string> boxes_;
    std::function<void()> duringBox_;
};

constexpr uint32_t kRed = 0xFF0000;

// The hook repaints the window while its own box is up; one box in the end means that the inner
// paint raised none.
TEST_F(SpareControls, CaptionBoxIsNotRaisedAgainByItsOwnRepaint) {
    CCaptionPainterWnd wnd;
    // While the box is up the window is painted again (the box covers it).
    DuringBox([&] {
        wnd.Invalidate(false);
        wnd.UpdateWindow();
    });
    ui::Invoke([&] {
        wnd.MoveWindow(0, 0, 200, 100);
        wnd.Create(nullptr);
        wnd.UpdateWindow();
        wnd.UpdateWindow();  // the repaint the box left behind
    });
    EXPECT_EQ(Boxes(), std::vector<std::string>{"标题栏"});
    EXPECT_EQ(wnd.GetSurface().Pixel(100, 5), kRed);
    EXPECT_NE(wnd.GetSurface().Pixel(100, 60), kRed);

    // A later paint from elsewhere is a new caption paint.
    DuringBox(nullptr);
    ui::Invoke([&] {
        wnd.Invalidate(false);
        wnd.UpdateWindow();
        wnd.UpdateWindow();
        wnd.DestroyWindow();
    });
    EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(SpareControls, ColorEditStatusBarAndRampProfile) {
    ui::Invoke([&] {
        ui::Dialog dlg(172);
        dlg.Create();
        CColorEdit edit;
        edit.Attach(&dlg.GetDlgItem(1121));
        EXPECT_EQ(edit.BackColor(), ui::RGB(255, 255, 255));
        EXPECT_EQ(edit.TextColor(), ui::RGB(0, 0, 0));
        edit.SetBackColor(ui::RGB(0, 0, 128));
        edit.SetTextColor(ui::RGB(255, 255, 0));
        EXPECT_EQ(dlg.GetDlgItem(1121).BackColor(), ui::RGB(0, 0, 128));
        EXPECT_EQ(dlg.GetDlgItem(1121).TextColor(), ui::RGB(255, 255, 0));
        ui::Surface s(4, 4);
        ui::Dc dc(&s);
        EXPECT_TRUE(edit.CtlColor(dc).null);
        dlg.DestroyWindow();

        CBlueStatusBar bar;
        bar.MoveWindow(0, 0, 50, 10);
        EXPECT_TRUE(bar.Create(nullptr));
        bar.UpdateWindow();
        EXPECT_EQ(bar.GetSurface().Pixel(25, 5), 0x0000FFu);
        bar.DestroyWindow();
    });

    g_laserStation = 0;
    g_laserLayer = 1;
    g_layerDaPower[0][1] = 5;          // level line at 380 - 190 = 190
    g_startStagePower[0][1][0] = 50;   // start level at 380 - 95 = 285
    g_workFeed = 6000;
    g_startSpeed = 1000;
    // Looks one pixel above and below the row as well, so a line that is rounded by one still
    // counts.
    auto redInRow = [](ui::Surface& s, int y, int from, int to) {
        for (int x = from; x < to; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                if (s.Pixel(x, y + dy) == kRed) return true;
        return false;
    };
    // With no acceleration step there is no ramp, so the level row must stay bare on both sides
    // and only the axis is expected; 400 must give red on both.
    for (int accel : {0, 400}) {
        SCOPED_TRACE(accel);
        g_accelStepX = accel;  // 400: ramp width (6000 - 1000) x 0.8 / 400 = 10 pixels
        CRampProfileList list;
        ui::Invoke([&] {
            list.MoveWindow(0, 0, 420, 400);
            list.Create(nullptr);
            list.UpdateWindow();
        });
        ui::Surface& s = list.GetSurface();
        EXPECT_TRUE(redInRow(s, 390, 100, 300));  // the time axis, drawn either way
        EXPECT_EQ(redInRow(s, 190, 20, 180), accel != 0);
        EXPECT_EQ(redInRow(s, 190, 210, 380), accel != 0);
        ui::Invoke([&] { list.DestroyWindow(); });
    }
    g_accelStepX = 0;
}

// Records what the socket reports before handing it to CLinkSocket. The counters are atomic
// because the test thread polls them; received is a plain string, so the test reads it through
// ui::Invoke.
class CountingLink : public CLinkSocket {
public:
    // Closes here, while the overrides and counters still exist; in the base destructor they would
    // be gone.
    ~CountingLink() override { Close(); }
    std::atomic<int> connects{0}, connectError{0}, receives{0}, closes{0};
    std::atomic<bool> onUiThread{true};
    std::string received;

protected:
    void OnConnect(int error) override {
        onUiThread = onUiThread && ui::IsUiThread();
        // Stored before the count goes up: the test reads the error once it has seen the count.
        connectError = error;
        ++connects;
        CLinkSocket::OnConnect(error);
    }
    void OnReceive(int error) override {
        onUiThread = onUiThread && ui::IsUiThread();
        char buf[64];
        const long n = Receive(buf, sizeof buf);
        if (n > 0) received.append(buf, size_t(n));
        ++receives;
        CLinkSocket::OnReceive(error);
    }
    void OnClose(int error) override {
        ++closes;
        CLinkSocket::OnClose(error);
    }
};

// A loopback listener on a free port.
int Listen(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    // The port was left 0 at bind, so the system picked a free one; getsockname reads it back.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

TEST_F(SpareControls, LinkSocketReportsTheConnectionOnTheUiThread) {
    uint16_t port = 0;
    const int listener = Listen(port);
    ASSERT_GE(listener, 0);
    CountingLink link;
    ASSERT_TRUE(link.Create());
    ASSERT_TRUE(link.Connect(0x7F000001, port));
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(Eventually([&] { return link.connects.load() == 1; }));
    EXPECT_EQ(link.connectError.load(), 0);
    // OnConnect counts before the base handler raises the box, so the box needs a wait of its own.
    ASSERT_TRUE(Eventually([&] { return Boxes().size() == 1; }));
    EXPECT_EQ(Boxes()[0], "网线连接成功!");

    ASSERT_EQ(::send(peer, "link", 4, 0), 4);
    ASSERT_TRUE(Eventually([&] { return link.receives.load() >= 1; }));
    ui::Invoke([&] { EXPECT_EQ(link.received, "link"); });
    ::close(peer);
    EXPECT_TRUE(Eventually([&] { return link.closes.load() == 1; }));
    EXPECT_TRUE(link.onUiThread.load());
    ::close(listener);

    // A refused connection shows nothing.
    uint16_t closedPort = 0;
    ::close(Listen(closedPort));
    CountingLink refused;
    ASSERT_TRUE(refused.Create());
    ASSERT_TRUE(refused.Connect(0x7F000001, closedPort));
    ASSERT_TRUE(Eventually([&] { return refused.connects.load() == 1; }));
    EXPECT_NE(refused.connectError.load(), 0);
    // The count rises before the base handler runs; this empty call gets through only after that
    // handler has returned, so a late box would be counted.
    ui::Invoke([] {});
    EXPECT_EQ(Boxes().size(), 1u);
}

}  // namespace
