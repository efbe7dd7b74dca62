// The pace of the loops that wait for the operator while a run is paused: the card hears from
// them tens of times a second, not as fast as it can answer, and a lost card is asked again at
// its own pace meanwhile.
#pragma once

constexpr int kPausedPassMs = 20;  // ms, one pass of a paused run's wait

// Called once per pass: sleeps until `passMs` after the last pass of this thread (not at all
// when the last pass is longer ago, as after a jog), and asks a lost card again when due.
void PacePausedPass(int passMs = kPausedPassMs);
