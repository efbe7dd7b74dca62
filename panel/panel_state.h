// Values of the operation panel that the runner and the executors read and write: input
// latches, piece counting, the repeat count, the skew alignment offsets and the homing flags.
#pragma once
#include <atomic>
#include <cstdint>

// Latched presses of the logical inputs IN1..IN17 (slot 0 unused); the panel's timer sets a
// pressed input's latch to 5. Every run sets IN1's and IN2's to -100.
constexpr int kInputLatches = 18;
extern std::atomic<int> g_inputLatch[kInputLatches];
extern std::atomic<int> g_lastStartInput;      // 1 or 2: the start input that began the cycle

extern std::atomic<int> g_repeatCount;         // runs per start; 999999 endless
extern std::atomic<int> g_pieceCounted;        // 1: the run counted its piece itself

extern std::atomic<double> g_alignOffsetX;     // mm, camera alignment offset left by the skew alignment
extern std::atomic<double> g_alignOffsetY;     // mm
extern std::atomic<int> g_runDirectionRequest; // +1 after continue, -1 after back, 0 none
extern std::atomic<int> g_selectedCard;        // card chosen on the panel; 1 at load
extern std::atomic<int> g_overridePercent;     // percent behind the override edit (1113)

extern std::atomic<uint8_t> g_homingPending;   // 1 while homing runs (soft-limit pre-check skipped)
extern std::atomic<int> g_homeAxisSelect[6];   // 1: the axis homes (X Y Z C A B)

// Control ids of the panel that the runner writes.
constexpr int kPanelRunButton = 1007;
constexpr int kPanelPieceCount = 1244;
constexpr int kPanelTotalCount = 1245;

// Writes a panel control's text when the panel exists; nothing otherwise. Any thread.
void SetPanelText(int id, const char* text);
// Enables a panel control when the panel exists. Any thread.
void EnablePanelControl(int id, bool enable);
