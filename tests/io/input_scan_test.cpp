// Input debounce, logical inputs, the limit check and its banner, from replies of the recorder.
#include <gtest/gtest.h>

#include <cstring>

#include "core/axis_counters.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/state.h"
#include "platform/ui/app.h"
#include "platform/ui/dc.h"
#include "platform/ui/frame.h"
#include "platform/ui/view.h"
#include "tests/io/io_fixture.h"

using iotest::Kind;

namespace {

class InputScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        iotest::UseScratchLog();
        g_machineType = kMachineLaser;
        g_chineseUi = 0;
        g_outputWord = 0;
        g_laserOn = 0;
        g_cardHold = 0;
        for (auto& p : g_inputPolarity) p = 0;
        g_emergencyCount = 0;
        card.Settle();  // a fresh reply: the last test's inputs are gone
        ScanCardInputs();  // and counters that start from it
    }
    // One exchange, so that the scan sees the reply of the inputs set now.
    void Reply() { SendSegmentPacket(MakeStillSegment(1000)); }
    void ReplyAndScan() {
        Reply();
        ScanCardInputs();
    }
    // The limit check drawing on a view of its own, which `shown` then holds.
    int Check(double dX, double dY, double dZ, double dC = 0, double dA = 0, double dB = 0) {
        shown = ui::Surface(600, 300);
        ui::Dc dc(&shown);
        return CheckAxisLimits(&dc, dX, dY, dZ, dC, dA, dB);
    }
    // True when the last check drew exactly this banner.
    bool Shows(const char* text) {
        ui::Surface expected(600, 300);
        ui::Dc dc(&expected);
        ShowBigText(&dc, text);
        int w1, h1, w2, h2;
        return shown.Copy(&w1, &h1) == expected.Copy(&w2, &h2);
    }
    ui::Surface shown;
    iotest::Recorder card;
};

TEST_F(InputScanTest, InvertedLimitInputCountsWhileItsBitIsLow) {
    g_inputPolarity[kLimitXMinus] = 1;
    ReplyAndScan();
    ReplyAndScan();
    EXPECT_EQ(g_limitXMinusCount.load(), 2);
    card.SetInput(9, 0, true);
    ReplyAndScan();
    EXPECT_EQ(g_limitXMinusCount.load(), 0);
    EXPECT_EQ(g_limitXPlusCount.load(), 0);
}

TEST_F(InputScanTest, EmergencyInTwoRepliesBlocksEveryMoveWithCode4) {
    g_outputWord = 0x000C;
    g_laserOn = 1;
    card.SetInput(6, 7, true);
    Reply();
    EXPECT_EQ(Check(0, 0, 0), 0);  // the first reply only switches the laser off
    EXPECT_EQ(g_outputWord.load(), 0x0008);
    EXPECT_EQ(g_laserOn.load(), 0);
    EXPECT_EQ(g_emergencyCount.load(), 1);
    EXPECT_EQ(card.CountKind(Kind::kCommand), 0u);

    Reply();
    EXPECT_EQ(Check(0, 0, 0), 1);
    EXPECT_EQ(g_outputWord.load(), 0);  // the gas too, though the laser flag was already clear
    EXPECT_EQ(g_limitCode.load(), kLimitCodeEmergency);
    EXPECT_EQ(g_limitStopped.load(), 1);
    EXPECT_EQ(g_bigTextShown.load(), 1);
    EXPECT_STREQ(g_textBuf, "Emergency");
    EXPECT_TRUE(Shows("Emergency"));
    const auto frames = card.Frames();
    ASSERT_EQ(frames.back().kind, Kind::kCommand);
    EXPECT_EQ(frames.back().raw[5], kCardStop);  // the card was stopped
}

TEST_F(InputScanTest, EachLimitBlocksOnlyTheMotionTowardIt) {
    struct Case {
        const char* name;
        int byte, bit;
        double d[6];
        int code;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"X-", 9, 0, {-1, 0, 0, 0, 0, 0}, kLimitCodeXMinus, "X- limit", "X轴负极限或X伺服报警"},
        {"X+", 9, 2, {1, 0, 0, 0, 0, 0}, kLimitCodeXPlus, "X + limit", "X轴正极限"},
        {"Y-", 9, 3, {0, -1, 0, 0, 0, 0}, kLimitCodeYMinus, "Y- limit", "Y轴负极限或Y伺服报警"},
        {"Y+", 9, 5, {0, 1, 0, 0, 0, 0}, kLimitCodeYPlus, "Y+ limit", "Y轴正极限"},
        {"Z-", 9, 6, {0, 0, -1, 0, 0, 0}, kLimitCodeZMinus, "Z- limit", "Z轴负极限或Z伺服报警"},
        {"Z+", 8, 0, {0, 0, 1, 0, 0, 0}, kLimitCodeZPlus, "Z+ limit", "Z轴正极限"},
        // The C limits have codes of their own, apart from Z-.
        {"C-", 8, 1, {0, 0, 0, -1, 0, 0}, kLimitCodeCMinus, "C- limit", "C轴负极限或C伺服报警"},
        {"C+", 8, 3, {0, 0, 0, 1, 0, 0}, kLimitCodeCPlus, "C+ limit", "C轴正极限"},
        {"A-", 8, 4, {0, 0, 0, 0, -1, 0}, kLimitCodeAMinus, "A- Limit", "A-极限"},
        {"B+", 7, 1, {0, 0, 0, 0, 0, 1}, kLimitCodeBPlus, "B Limit", "B+极限"},
    };
    for (const Case& c : cases) {
        for (int chinese : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (chinese ? " zh" : " en"));
            g_chineseUi = chinese;
            g_cardHold = 1;  // the held card lets the opposite motion out
            card.ClearInputs();
            card.SetInput(c.byte, c.bit, true);
            ReplyAndScan();  // A and B need a count above 1
            Reply();
            double away[6];
            for (int i = 0; i < 6; ++i) away[i] = -c.d[i];
            g_limitCode = 0;
            EXPECT_EQ(Check(away[0], away[1], away[2], away[3], away[4], away[5]), 0);
            EXPECT_EQ(Check(c.d[0], c.d[1], c.d[2], c.d[3], c.d[4], c.d[5]), 1);
            EXPECT_EQ(g_limitCode.load(), c.code);
            EXPECT_TRUE(Shows(chinese ? c.chinese : c.english));
            card.ClearInputs();
            ReplyAndScan();
        }
    }
}

TEST_F(InputScanTest, ZPlusTogetherWithZMinusIsNoZPlusLimit) {
    card.SetInput(8, 0, true);  // Z+
    card.SetInput(9, 6, true);  // Z-
    Reply();
    EXPECT_EQ(Check(0, 0, 1), 0);
    EXPECT_EQ(Check(0, 0, -1), 1);
    EXPECT_EQ(g_limitCode.load(), kLimitCodeZMinus);
}

TEST_F(InputScanTest, ActiveXLimitBlocksAMoveWithoutXUnlessTheCardIsHeld) {
    card.SetInput(9, 0, true);
    card.SetInput(9, 2, true);
    Reply();
    g_cardHold = 1;
    EXPECT_EQ(Check(0, 1, 0), 0);
    EXPECT_EQ(Check(0, 1, 0), 0);
    g_cardHold = 0;
    g_limitCode = 0;
    EXPECT_EQ(Check(0, 1, 0), 1);  // counts above 1: banner only
    EXPECT_TRUE(Shows("X Limit"));
    EXPECT_EQ(g_limitCode.load(), 0);
    EXPECT_EQ(card.CountKind(Kind::kCommand), 0u);
}

TEST_F(InputScanTest, ZPlusIsAStopInputOnTheNonLaserTypes) {
    g_machineType = kMachinePlasma;
    card.SetInput(8, 0, true);
    card.SetInput(9, 6, true);  // Z- too, so no Z+ limit row applies
    Reply();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Check(1, 0, 0), 0);
    EXPECT_EQ(Check(1, 0, 0), 1);
    EXPECT_EQ(g_limitCode.load(), kLimitCodeZPlus);
    EXPECT_TRUE(Shows("Stop"));
}

TEST_F(InputScanTest, StartInputPausesARunningMoveAndBlocksPausingWhenIdle) {
    card.SetInput(7, 3, true);
    Reply();
    g_motionBusy = 1;
    g_manualOpsAllowed = 0;
    ScanCardInputs();
    ScanCardInputs();
    EXPECT_EQ(g_pauseInputCount.load(), 2);
    EXPECT_EQ(g_startInputCount.load(), 2);
    EXPECT_EQ(g_pauseOrStartCount.load(), 2);

    g_motionBusy = 0;
    ScanCardInputs();
    EXPECT_EQ(g_pauseInputCount.load(), -50000);

    card.ClearInputs();
    ReplyAndScan();
    EXPECT_EQ(g_startInputCount.load(), 0);
    EXPECT_EQ(g_pauseInputCount.load(), 0);
}

TEST_F(InputScanTest, HandwheelSelectAndLogicalInputs) {
    card.SetInput(6, 3, true);  // select X
    card.SetInput(7, 6, true);  // select B
    card.SetInput(7, 1, true);  // B+ limit, source of IN11
    ReplyAndScan();
    ReplyAndScan();
    EXPECT_EQ(g_handwheelAxis.load(), 1);
    EXPECT_EQ(g_logicalInputs[1].load(), 2);
    EXPECT_EQ(g_logicalInputs[6].load(), 2);
    EXPECT_EQ(g_logicalInputs[11].load(), 2);
    EXPECT_EQ(g_footPedalCount.load(), 2);

    g_logicalInputs[6] = -1;  // the runner waits for a release
    ReplyAndScan();
    EXPECT_EQ(g_logicalInputs[6].load(), -1);

    g_inputPolarity[kLimitBPlus] = 1;  // an inverted source leaves IN11 as it is
    card.ClearInputs();
    ReplyAndScan();
    EXPECT_EQ(g_logicalInputs[11].load(), 3);
    EXPECT_EQ(g_logicalInputs[6].load(), 0);
    EXPECT_EQ(g_handwheelAxis.load(), 0);
}

TEST_F(InputScanTest, BannerIsDrawnInRedOnTheGivenView) {
    ui::Surface surface(400, 300);
    ui::Dc dc(&surface);
    ShowBigText(&dc, "Emergency");
    EXPECT_EQ(g_bigTextShown.load(), 1);
    int red = 0;
    for (int y = 110; y < 200; ++y)
        for (int x = 30; x < 400; ++x) red += surface.Pixel(x, y) == 0xFF0000;
    EXPECT_GT(red, 100);
}

TEST_F(InputScanTest, EmergencyBannerGoesOnTheFramesDrawingView) {
    ui::Frame frame;
    ui::View editor;
    ui::View drawing;
    ui::App app;
    app.Start([&] {
        frame.Create("Orvex");
        frame.SetSplitter(&editor, &drawing, 200);
    });
    // The first paint of the new views runs now, so it cannot erase the banner drawn below.
    ui::Invoke([&] {
        editor.UpdateWindow();
        drawing.UpdateWindow();
    });
    auto reds = [](ui::View& v) {
        int w = 0, h = 0, n = 0;
        for (uint32_t p : v.GetSurface().Copy(&w, &h)) n += p == 0xFF0000;
        return n;
    };
    g_bigTextShown = 0;
    card.SetInput(6, 7, true);
    ReplyAndScan();  // the scan draws it without being asked to check a move
    EXPECT_GT(reds(drawing), 100);
    EXPECT_EQ(reds(editor), 0);
    EXPECT_EQ(g_bigTextShown.load(), 1);
    ui::Invoke([&] { frame.DestroyWindow(); });
    app.Quit();
    app.Wait();
}

}  // namespace
