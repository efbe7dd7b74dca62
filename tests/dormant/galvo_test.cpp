/*
 * Drives the galvo mapper against an in-process card and compares the pulses the card has kept
 * with targets given in millimetres. The scale of 0.001 mm per pulse makes 1 mm equal 1000 pulses
 * on both axes. Link state and scale are global, so the fixture sets them before each of its
 * tests.
 */
#include "programming/galvo_mapper.h"

#include <gtest/gtest.h>

#include "core/card_link.h"
#include "core/options.h"
#include "tests/link/link_fixture.h"
#include "tools/cardsim/inprocess.h"

namespace {

class Galvo : public ::testing::Test {
 protected:
  void SetUp() override {
    linktest::ResetLinkState();
    g_mmPerPulseX = 0.001;
    g_mmPerPulseY = 0.001;
  }
  // A running net sum over all moves, not the size of the last one.
  long long KeptA() { return sim_.card().Kept().pulses[kAxisA]; }
  long long KeptB() { return sim_.card().Kept().pulses[kAxisB]; }
  cardsim::InProcessCard sim_;
};

TEST_F(Galvo, NeutralStepSendsThePlainDifference) {
  CGalvoMapper g;
  g.StepTo(100, 1.5, 100, -2.0);
  EXPECT_EQ(KeptA(), 1500);
  EXPECT_EQ(KeptB(), -2000);
  // The target is absolute: going from 1.5 to 1.0 sends -500 pulses, which brings the sum from
  // 1500 to 1000, and the unchanged axis keeps its sum.
  g.StepTo(100, 1.0, 100, -2.0);
  EXPECT_EQ(KeptA(), 1000);
  EXPECT_EQ(KeptB(), -2000);
  EXPECT_NEAR(g.currentX, 1.0, 1e-9);
  EXPECT_NEAR(g.currentY, -2.0, 1e-9);
}

TEST_F(Galvo, TargetBeyondTheHalfFieldLeavesThePositionClamped) {
  CGalvoMapper g;
  g.fieldSize = 100;
  // The field reaches 50 to either side. Only the remembered position is clamped; the card still
  // gets the full 80 and -70 mm.
  g.StepTo(100, 80, 100, -70);
  EXPECT_DOUBLE_EQ(g.currentX, 50);
  EXPECT_DOUBLE_EQ(g.currentY, -50);
  // Long steps reach the card whole, in pieces under its per-segment limit.
  EXPECT_EQ(KeptA(), 80000);
  EXPECT_EQ(KeptB(), -70000);
}

TEST_F(Galvo, CorrectionChain) {
  CGalvoMapper g;
  g.offsetX = 1;
  g.offsetY = 2;
  g.SetRotation(90);
  g.StepTo(100, 3, 100, 2);  // (3 + 1, 2 - 2) rotated a quarter turn: (0, 4)
  // The tolerance is a little over one pulse, 0.001 mm, as positions may be off by the rounding to
  // whole pulses.
  EXPECT_NEAR(g.currentX, 0, 0.0015);
  EXPECT_NEAR(g.currentY, 4, 0.0015);

  CGalvoMapper e;
  e.fieldSize = 40;
  e.sX1 = 1;
  e.sX2 = 2;
  e.StepTo(100, 15, 100, 0);  // past H/2 = 10: 15 x 2 - (2 - 1) x 10
  EXPECT_NEAR(e.currentX, 20, 0.0015);
  EXPECT_EQ(e.ToggleInvertX(), 1);
  e.raw = 1;
  e.StepTo(100, 5, 100, 0);  // mirrored, inside H/2
  EXPECT_NEAR(e.currentX, -5, 0.0015);
}

TEST_F(Galvo, LineMovesStepAndEndOnTheTarget) {
  CGalvoMapper g;
  g.lineStep2 = 0.25;
  const size_t before = sim_.card().FrameCount();
  g.MoveTo(1, 0);
  EXPECT_EQ(sim_.card().FrameCount() - before, 4u);  // 0.25, 0.5, 0.75, then 1
  EXPECT_EQ(KeptA(), 1000);
  EXPECT_DOUBLE_EQ(g.lastTargetX, 1);
  g.lineSpeed1 = 0.1;  // at the gate: no move
  g.StepAlongLine1(5, 5);
  EXPECT_DOUBLE_EQ(g.lastTargetX, 1);
  EXPECT_EQ(KeptA(), 1000);
  g.homeX = 0;
  // Going home from 1 mm takes back the 1000 pulses, so the net sum returns to 0.
  g.ReturnHome();
  EXPECT_EQ(KeptA(), 0);
}

// Adding 0.5 and truncating would turn -2.5 into -2, so the negative cases matter here.
TEST(GalvoRounding, HalvesGoAwayFromZero) {
  EXPECT_EQ(NearestIntHalfAway(2.5), 3);
  EXPECT_EQ(NearestIntHalfAway(-2.5), -3);
  EXPECT_EQ(NearestIntHalfAway(2.4), 2);
  EXPECT_EQ(NearestIntHalfAway(-2.6), -3);
}

}  // namespace
