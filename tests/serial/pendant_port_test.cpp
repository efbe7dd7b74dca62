// The hand pendant's packets read from the panel's port m_comm and turned into jogs.
#include "tests/jog/jog_fixture.h"
#include "tests/serial/pty.h"

namespace jogtest {
namespace {

// Raw packets are written into a pseudo terminal mapped as port 2, read by the panel's m_comm and
// decoded by OnCommPendant, and the resulting jog is judged by the frames sent to the card. Most
// tests call Manual first, which swaps the panel's receive hook for a counter, and then use Handle
// to run the handler on the UI thread and see its result. The last test keeps the panel's own hook
// and checks the whole path.
constexpr int kBitStop = 20;
constexpr int kBitLimitYPlus = 5;

// A centred packet in mode 1 at scale 1; the second stick value set to `v2` (signed).
std::vector<uint8_t> Packet(int v2 = 0) {
    // Each stick value is a high and a low byte with 2048 as its centre. For v2 = 60 raw is 2108,
    // bytes 8 and 60; for -60 it is 1988, bytes 7 and 196.
    const int raw = v2 + 8 * 256;
    return {0, 0, 8, 0, static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw & 0xFF), 8, 0, 0x00, 0x81, 0, 0, 0, 0};
}

class Pendant : public JogFixture {
protected:
    void SetUp() override {
        JogFixture::SetUp();
        ASSERT_TRUE(pty_.Ok());
        ASSERT_TRUE(pty_.MapPort(2));
        COperatePanelDlg& p = g_operatePanel;
        // The panel is a global that outlives each test, so the port is closed before its number
        // and settings change.
        p.m_comm.SetPortOpen(false);
        ASSERT_TRUE(p.m_comm.SetCommPort(2));
        ASSERT_TRUE(p.m_comm.SetSettings("19200,n,8,1"));
        p.m_comm.SetRThreshold(1);
        // Clears what the last packet of an earlier test left, so a mode of 0 means that no packet
        // was taken yet.
        p.m_pendantState = PendantState{};
        p.m_segmentKind = 1;
        g_operatingMode = kOperatingNormal;
    }
    void TearDown() override {
        g_operatePanel.m_comm.SetPortOpen(false);
        // Puts the posting hook back. Manual's hook holds a pointer to this fixture, which is
        // about to be destroyed, so it must not stay in the global panel.
        g_operatePanel.m_comm.SetOnComm([] { ui::Post([] { g_operatePanel.OnCommPendant(); }); });
        JogFixture::TearDown();
    }
    // Holds back the panel's own handling, so the test calls the handler and sees its result.
    void Manual() {
        g_operatePanel.m_comm.SetOnComm([this] { ++arrivals_; });
        ASSERT_TRUE(g_operatePanel.m_comm.SetPortOpen(true));
    }
    int Handle(const std::vector<uint8_t>& bytes) {
        // The count is taken before the write; taken after it, a quick arrival would already be
        // included and the wait would time out.
        const int before = arrivals_.load();
        pty_.Write(bytes);
        EXPECT_TRUE(Eventually([&] { return arrivals_.load() > before; }));
        int result = 0;
        OnUi([&] { result = g_operatePanel.OnCommPendant(); });
        return result;
    }
    // Looks at X and Y only; a jog of another axis has to be counted separately.
    int MovingSegments() {
        int n = 0;
        for (const Frame& f : Frames())
            if (!f.command && (f.seg.group[kAxisX].count > 0 || f.seg.group[kAxisY].count > 0)) ++n;
        return n;
    }

    ScratchRegistry reg_{"pendant"};
    Pty pty_;
    // Atomic because the receive hook may count on another thread while the test waits.
    std::atomic<int> arrivals_{0};
};

TEST_F(Pendant, OnlyAFourteenBytePacketIsHandled) {
    Manual();
    int none = 0;
    OnUi([&] { none = g_operatePanel.OnCommPendant(); });
    EXPECT_EQ(none, -1);  // no receive event yet
    ClearFrames();
    auto p = Packet(60);
    // Thirteen and fifteen bytes are both refused. The good packet that follows is accepted, which
    // also shows that the refused bytes do not stay in front of it.
    const decltype(p) shorter(p.begin(), p.end() - 1);
    auto longer = p;
    longer.push_back(0);
    EXPECT_EQ(Handle(shorter), -1);
    EXPECT_EQ(Handle(longer), -1);
    EXPECT_EQ(g_operatePanel.m_pendantState.mode, 0);
    EXPECT_EQ(Steps(kAxisX), 0);
    EXPECT_EQ(Handle(Packet()), 1);  // centred: a packet, no jog
    EXPECT_EQ(g_operatePanel.m_pendantState.mode, 1);
    EXPECT_EQ(Steps(kAxisX), 0);
}

TEST_F(Pendant, SecondValueAloneJogsXWithYForOneBurst) {
    Manual();
    for (int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        ClearFrames();
        // Steps carries no direction, so the sign of the jog is checked through the change in
        // position.
        const int x0 = g_posX.load(), y0 = g_posY.load();
        ASSERT_EQ(Handle(Packet(60 * sign)), 1);
        EXPECT_GT(Steps(kAxisX), 0);
        EXPECT_EQ(Steps(kAxisY), Steps(kAxisX));  // never Y alone
        for (const Frame& f : Frames()) {
            if (!f.command) {
                EXPECT_EQ(f.seg.group[kAxisY].count, f.seg.group[kAxisX].count);
            }
        }
        EXPECT_EQ(MovingSegments(), 10);  // the jog ended by itself
        EXPECT_EQ(g_posX.load() - x0, sign * Steps(kAxisX));
        EXPECT_EQ(g_posY.load() - y0, sign * Steps(kAxisY));
        EXPECT_EQ(g_manualMoveBusy.load(), 0);
        EXPECT_EQ(g_machineReady.load(), 1);
    }
}

TEST_F(Pendant, JogEndsEarlyOnEscAndTheStopInputAndNeverStartsIntoTheLimitOrARun) {
    Manual();
    struct Case {
        const char* name;
        // at2 starts the condition in the middle of the jog; undo removes it, since a key or input
        // left on would stop the next case too.
        std::function<void()> at2, undo;
    } cases[] = {
        {"Esc", [] { ui::SetKeyState(ui::VK_ESCAPE, true); }, [] { ui::ClearKeyState(); }},
        {"stop input", [this] { SetInput(kBitStop, true); }, [this] { SetInput(kBitStop, false); Scan(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFrames();
        script_ = [&c](int n) {
            if (n == 2) c.at2();
        };
        ASSERT_EQ(Handle(Packet(60)), 1);
        // The script refers to the loop's c and must not outlive this round.
        script_ = nullptr;
        EXPECT_GT(MovingSegments(), 0);
        // A full burst has ten moving segments, so fewer than six proves that the condition cut it
        // short.
        EXPECT_LT(MovingSegments(), 6);
        c.undo();
    }
    // Y+ limit: the X-with-Y+ jog does not start.
    SetInput(kBitLimitYPlus, true);
    // The changed input takes effect only once it has been scanned.
    Scan(2);
    ClearFrames();
    // The result is still 1: the packet was read and only the jog was refused.
    ASSERT_EQ(Handle(Packet(60)), 1);
    EXPECT_EQ(MovingSegments(), 0);
    SetInput(kBitLimitYPlus, false);
    Scan(2);
    // While something else drives the card the packet is read but moves nothing.
    g_machineReady = 0;
    ClearFrames();
    ASSERT_EQ(Handle(Packet(60)), 1);
    EXPECT_EQ(MovingSegments(), 0);
    g_machineReady = 1;
}

TEST_F(Pendant, StickAndKeysReachTheirAxes) {
    Manual();
    struct Case {
        const char* name;
        int at, value;  // byte and value put into a centred mode-1 packet
        // A stick value needs two bytes, so 8 and 40 give 2088, which is 40 above the centre. A
        // key needs one, and its case simply writes the same byte twice. The keys in byte 9 are
        // added to the 0x81 that a centred packet already has there.
        int at2, value2;
        int axis;
    } cases[] = {
        {"key X+", 9, 0x81 | 0x40, 9, 0x81 | 0x40, kAxisX},
        {"key Y+", 8, 0x04, 8, 0x04, kAxisY},
        {"key Z-", 9, 0x81 | 0x08, 9, 0x81 | 0x08, kAxisZ},
        {"third value: Z", 6, 8, 7, 40, kAxisZ},
        {"mode 2, first value: A", 8, 0x01, 3, 40, kAxisA},
        {"mode 2, second value: B", 8, 0x01, 5, 40, kAxisB},
        {"mode 2, third value: C", 8, 0x01, 7, 40, kAxisC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFrames();
        auto p = Packet();
        p[c.at] = static_cast<uint8_t>(c.value);
        p[c.at2] = static_cast<uint8_t>(c.value2);
        ASSERT_EQ(Handle(p), 1);
        // The other axes are checked as well, so a packet that moved a second axis would fail.
        for (int a = kAxisX; a <= kAxisB; ++a) {
            if (a == c.axis)
                EXPECT_GT(Steps(a), 0) << a;
            else
                EXPECT_EQ(Steps(a), 0) << a;
        }
        // Counted here by the case's own axis, because MovingSegments would miss Z, A, B and C.
        int moving = 0;
        for (const Frame& f : Frames())
            if (!f.command && f.seg.group[c.axis].count > 0) ++moving;
        EXPECT_LE(moving, 10);
        g_pauseInputCount = -8000;
    }
}

TEST_F(Pendant, PacketsAtThePortReachTheHandlerOnTheUiThread) {
    ASSERT_TRUE(g_operatePanel.m_comm.SetPortOpen(true));  // the panel's own hook
    ClearFrames();
    pty_.Write(Packet(-60));
    // The handler's result is out of reach on this path, so the test waits for the ten segments of
    // a full burst instead.
    ASSERT_TRUE(Eventually([&] { return MovingSegments() == 10; }));
    OnUi([] {});  // the handler has returned
    EXPECT_EQ(Steps(kAxisY), Steps(kAxisX));
    // The stored value is the scaled one: -60 times 2 is -120.
    EXPECT_EQ(g_operatePanel.m_pendantState.value2, -120);  // jog speed 500: band x 2
}

}  // namespace
}  // namespace jogtest
