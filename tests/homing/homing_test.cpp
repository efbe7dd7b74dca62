// Homing against the card model: the dialog, the phases the card sees, the park move, cancel,
// the shortcut with the switches made, limits, the emergency input and the G10 offsets.
#include "tests/homing/homing_fixture.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace homingtest {
namespace {

using lintest::Frame;

// Splits the X steps into the phases: the search (minus), the leave (plus), the slow approach
// (minus) and what follows.
struct Phases {
    std::vector<int> search, leave, approach, after;
};
Phases SplitPhases(const std::vector<int>& steps) {
    Phases p;
    size_t i = 0;
    while (i < steps.size() && steps[i] < 0) p.search.push_back(steps[i++]);
    while (i < steps.size() && steps[i] > 0) p.leave.push_back(steps[i++]);
    while (i < steps.size() && steps[i] < 0) p.approach.push_back(steps[i++]);
    while (i < steps.size()) p.after.push_back(steps[i++]);
    return p;
}

TEST_F(HomingFixture, DialogDisablesTheAxesThatDoNotHome) {
    g_homingOrder = 2;  // X first, but X does not home
    g_homingDir[kAxisA] = 1;
    OpenHomingDialog();
    ui::Dialog* d = Dialog();
    ASSERT_NE(d, nullptr);
    ui::Invoke([&] {
        for (int id : {1335, 1336, 1337, 1338, 1340}) EXPECT_FALSE(d->GetDlgItem(id).IsWindowEnabled()) << id;
        EXPECT_TRUE(d->GetDlgItem(1339).IsWindowEnabled());
        for (int id : {1407, 1408, 1409, 1410}) EXPECT_FALSE(d->GetDlgItem(id).IsWindowEnabled()) << id;
        EXPECT_EQ(d->GetDlgItem(1404).GetCheck(), 1);  // the offset point is preselected
        EXPECT_EQ(d->GetDlgItem(1406).GetCheck(), 1);
    });
    EXPECT_EQ(g_homingOrder.load(), 0);
    EXPECT_EQ(g_homeAxisSelect[kAxisA].load(), 1);
    EXPECT_EQ(g_homeAxisSelect[kAxisX].load(), 0);
    Click(2);
    ASSERT_TRUE(DialogClosed());
    EXPECT_TRUE(Boxes().empty());  // no homing ran: no "Cancel"
    EXPECT_TRUE(fs::exists(dir_ / "Options.dat"));
}

TEST_F(HomingFixture, CommandRefusedWhileTheMachineIsBusy) {
    g_motionBusy = 1;
    bool ran = false;
    ui::Invoke([&] {
        OnHomingCommand();
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(Dialog(), nullptr);
    EXPECT_EQ(g_homingActive.load(), 0);
}

// X homes at the minus side onto a switch at -20.000 mm; then the offset point of 5 mm.
TEST_F(HomingFixture, FromTheDialogSearchLeaveApproachThenPark) {
    g_homingDir[kAxisX] = -1;
    g_homeOffset[kAxisX] = 5.0f;
    SetSwitch(kInX0, -20000, 1000);
    OpenHomingDialog();
    Click(1129);
    ASSERT_TRUE(DialogClosed());

    const Phases p = SplitPhases(XSteps(Frames()));
    ASSERT_FALSE(p.search.empty());
    const int searched = -std::accumulate(p.search.begin(), p.search.end(), 0);
    EXPECT_GE(searched, 19000);  // up to the switch's edge, not through it
    EXPECT_LT(searched, 21000);
    ASSERT_GT(p.leave.size(), 30u);
    for (int s : p.leave) EXPECT_EQ(s, 20);
    ASSERT_FALSE(p.approach.empty());
    for (int s : p.approach) EXPECT_EQ(s, -1);
    EXPECT_EQ(std::accumulate(p.after.begin(), p.after.end(), 0), 5000);  // the park move, exactly

    // The display counted down during the search and ends at the new zero.
    const auto texts = BarTexts(kCoordBarFirstId);
    ASSERT_GT(texts.size(), 3u);
    EXPECT_LT(std::stod(texts[texts.size() / 4]), 0.0);
    EXPECT_EQ(texts.back(), "0.0000 ");
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_homed.load(), 1);
    EXPECT_EQ(g_homingDone.load(), 1);
    EXPECT_EQ(g_machineReady.load(), 1);
    EXPECT_TRUE(fs::exists(dir_ / "positions.dat"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(HomingFixture, MachineZeroOnALaserNeitherParksNorWritesPositions) {
    g_homingDir[kAxisX] = -1;
    g_homeOffset[kAxisX] = 5.0f;
    SetSwitch(kInX0, -2000, 500);
    OpenHomingDialog();
    Click(1403);
    Click(1129);
    ASSERT_TRUE(DialogClosed());
    const Phases p = SplitPhases(XSteps(Frames()));
    EXPECT_FALSE(p.approach.empty());
    EXPECT_TRUE(p.after.empty());
    EXPECT_FALSE(fs::exists(dir_ / "positions.dat"));
    EXPECT_EQ(g_homed.load(), 1);
}

TEST_F(HomingFixture, CancelMidwayStopsTheCardAndDoesNotCountAsHomed) {
    g_homed = 1;  // an earlier homing: the cancel must still stop this one
    g_homingDir[kAxisX] = -1;
    SetSwitch(kInX0, -100000000, 10);  // never reached
    OpenHomingDialog();
    Click(1129);
    ASSERT_TRUE(Eventually([&] { return XSteps(Frames()).size() > 50; }));
    Click(2);
    ASSERT_TRUE(DialogClosed());
    EXPECT_EQ(g_homed.load(), 0);
    EXPECT_NE(g_posX.load(), 0);  // the counter keeps where the card took the axis
    const auto boxes = Boxes();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Cancel"), boxes.end());
    const auto frames = Frames();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.command && f.code == 1; }));
    EXPECT_EQ(g_homingDone.load(), 1);
    EXPECT_EQ(g_homingActive.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);
}

TEST_F(HomingFixture, SwitchesAlreadyMadeMoveAwayThenEndAtOnce) {
    g_homingDir[kAxisX] = -1;
    g_homingDir[kAxisY] = -1;
    const uint8_t inputs[4] = {0, 0, 0, (1 << kInX0) | (1 << kInY0)};
    card().SetInputs(inputs);
    g_posX = 777;
    RunHoming(1, 1);
    const auto x = XSteps(Frames(), kAxisX);
    EXPECT_EQ(std::accumulate(x.begin(), x.end(), 0), 4100);
    const auto y = XSteps(Frames(), kAxisY);
    EXPECT_EQ(std::accumulate(y.begin(), y.end(), 0), 4100);
    for (int s : x) EXPECT_GT(s, 0);  // away from the homing side only
    EXPECT_EQ(g_homed.load(), 1);
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(BarTexts(kCoordBarFirstId).back(), "0.0000 ");
    EXPECT_EQ(BarTexts(kCoordBarFirstId + 1).back(), "0.0000 ");
}

TEST_F(HomingFixture, AnAxisAtItsLimitStopsThereUnhomedAndTheOthersGoOn) {
    g_homingDir[kAxisX] = -1;
    g_homingDir[kAxisY] = -1;
    SetSwitch(kInXMinus, -6000, 1000);  // X meets its minus limit at -5 mm
    SetSwitch(kInY0, -9000, 1000);      // Y finds its switch at -8 mm
    RunHoming(1, 1);
    const auto frames = Frames();
    long long x = 0, y = 0, xMin = 0, yMin = 0;
    for (const Frame& f : frames) {
        if (f.command) continue;
        x += (f.word & 0x0100) ? f.count[0] : -f.count[0];
        y += (f.word & 0x0200) ? f.count[1] : -f.count[1];
        xMin = std::min(xMin, x);
        yMin = std::min(yMin, y);
    }
    EXPECT_GT(xMin, -5500);
    EXPECT_LE(xMin, -5000);
    EXPECT_LE(yMin, -8000);
    // A limit is no machine zero: nothing counts as homed or is zeroed, and the operator is told.
    EXPECT_EQ(g_homed.load(), 0);
    EXPECT_NE(g_posX.load(), 0);
    const auto boxes = Boxes();
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [](const std::string& b) {
        return b.rfind("X轴回零失败", 0) == 0 || b.rfind("X axis not homed", 0) == 0;
    })) << (boxes.empty() ? "" : boxes.back());
}

TEST_F(HomingFixture, ARampStepAtTheIntLimitHomesWithoutOverflow) {
    // What a step equivalent just above its floor gives: X searches first, Y with the others.
    g_homingOrder = 2;
    g_homingDir[kAxisX] = -1;
    g_homingDir[kAxisY] = -1;
    g_accelStepX = std::numeric_limits<int>::max();
    SetSwitch(kInX0, -9000, 1000);
    SetSwitch(kInY0, -9000, 1000);
    RunHoming(1, 1);
    EXPECT_EQ(g_homed.load(), 1);
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_posY.load(), 0);
}

TEST_F(HomingFixture, EmergencyAtTheStartEndsAtOnceUnhomed) {
    g_homingDir[kAxisX] = -1;
    const uint8_t inputs[4] = {0x80, 0, 0, 0};  // bit 31: the emergency stop
    card().SetInputs(inputs);
    g_posX = 1234;
    RunHoming(1, 1);
    EXPECT_TRUE(XSteps(Frames()).empty());
    EXPECT_EQ(g_homed.load(), 0);
    EXPECT_EQ(g_posX.load(), 1234);
}

TEST_F(HomingFixture, EmergencyDuringTheSearchStopsTheCardUnhomed) {
    g_homingDir[kAxisX] = -1;
    card().SetFrameHook([this](size_t count, const uint8_t*) {
        if (count == 100) {
            const uint8_t inputs[4] = {0x80, 0, 0, 0};
            card().SetInputs(inputs);
        }
    });
    RunHoming(1, 1);
    card().SetFrameHook(nullptr);
    EXPECT_EQ(g_homed.load(), 0);
    EXPECT_LT(g_posX.load(), 0);
    const auto frames = Frames();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.command && f.code == 1; }));
}

TEST_F(HomingFixture, G10LineOffsetsAndTheirFallback) {
    struct Case {
        std::vector<const char*> rows;
        float x, y, z, c;
    };
    const Case cases[] = {
        {{"G10 X5 Y3", "G01 X1", "G01 X2", "M02"}, 5, 3, 0, 0},
        {{"G10 R2 Z7 C1.5", "G01 X1", "G01 X2", "M02"}, 0, 0, 7, 1.5f},
        {{"(NOTE)", "G10 X9", "G01 X1", "G01 X2", "M02"}, 9, 0, 0, 0},  // a comment does not count
        {{"G92", "G01 X1", "G10 X9", "G01 X2", "M02"}, 1, 2, 3, 4},     // two lines examined before it
        {{"G10 X0.05 Y0.01", "G01 X1", "G01 X2", "M02"}, 1, 2, 3, 4},  // all small: the offset point
        {{"G10 X5", "M02"}, 1, 2, 3, 4},                                // too short a program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0]);
        int i = 0;
        for (const char* r : c.rows) SetProgramRow(i++, r);
        g_lastLineIndex = i - 1;
        const std::string spacedBefore = g_spacedLines[0].text;
        float offsets[6] = {1, 2, 3, 4, 5, 6};
        ScanG10Offsets(offsets);
        EXPECT_FLOAT_EQ(offsets[0], c.x);
        EXPECT_FLOAT_EQ(offsets[1], c.y);
        EXPECT_FLOAT_EQ(offsets[2], c.z);
        EXPECT_FLOAT_EQ(offsets[3], c.c);
        EXPECT_FLOAT_EQ(offsets[4], 5);
        EXPECT_EQ(std::string(g_spacedLines[0].text), spacedBefore);  // the program's own copy stays
    }
}

TEST(CardSwitches, FollowTheKeptPulses) {
    cardsim::Card card;
    card.SetMode(cardsim::Mode::kFast);
    card.SetSwitch(kInX0, -100, 10);
    auto send = [&](int xCount, bool plus) {
        CardSegmentFrame f;
        f.group[0].period = 1000;
        f.group[0].count = static_cast<uint16_t>(xCount);
        f.word = plus ? 0x0100 : 0;
        uint8_t frame[kFrameBytes], reply[kReplyBytes];
        f.Encode(frame);
        card.Answer(frame, kFrameBytes, reply);
        return (reply[9] >> kInX0) & 1;
    };
    EXPECT_EQ(send(89, false), 0);
    EXPECT_EQ(send(1, false), 1);   // -90: inside the window
    EXPECT_EQ(send(20, false), 1);  // -110
    EXPECT_EQ(send(1, false), 0);   // -111: past it
    EXPECT_EQ(send(11, true), 1);   // back to -100
}

}  // namespace
}  // namespace homingtest
