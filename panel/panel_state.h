// Values of the operation panel that the runner and the executors read and write: input
// latches, piece counting, the repeat count, the skew alignment offsets and the homing flags.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/outputs.h"
#include "program/checker.h"

namespace ui {
class View;
}  // namespace ui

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

// --- run control: the latch, the hold and the hand-over between the panel and the run thread ---
extern std::atomic<uint8_t> g_runLatch;        // 1 from a run's start until the end-of-run reset
extern std::atomic<int> g_panelHwnd;           // the panel's window handle; WM_RUN_FINISHED goes there
extern std::atomic<int> g_keyJogStopFlag;      // 1 stops the keyboard jog loop
extern std::atomic<int> g_panelDestroyed;      // the panel window is gone
// The runner's mark that it counted this repetition's piece itself.
inline std::atomic<int>& g_pieceCountedByRunner = g_pieceCounted;
// Set while the oxy-fuel cut start waits: a stop then only signals the start to end itself.
inline std::atomic<uint8_t>& g_keepOutputsOnStop = g_cutStarting;
// The checker's mark of a jump label: such a program is never run backwards.
inline std::atomic<unsigned char>& g_programHasLabels = g_programCallsSubprogram;

// --- panel options and teach button states ---
inline std::atomic<int>& g_panelCard = g_selectedCard;  // card of the panel's moves, 1 or 2
extern std::atomic<int> g_panelEditFocus;      // 1 while a number edit of the panel has the focus
extern std::atomic<int> g_jogSlowMode;         // mirror of check 1203
extern std::atomic<int> g_jogMode;             // 1 continuous jog, 2 single step
extern std::atomic<int> g_jogRateX;            // pulses/s, X jog rate
extern std::atomic<int> g_jogRateZ;            // pulses/s, Z jog rate
extern std::atomic<int> g_weldLayer;           // weld layer of edit 1121, 1..5
extern std::atomic<int> g_teachSessionFlag;    // 1 while a teach session owns the machine
extern std::atomic<int> g_teachStartAllowed;   // the start-point button may take a point
extern std::atomic<int> g_teachEndActive;      // the end-point button is active
extern std::atomic<int> g_teachArcPointActive; // the arc pass point button is active
extern std::atomic<int> g_teachArcPhase;       // -1 before an arc's first point
extern std::atomic<ui::View*> g_drawPane;      // the drawing view, splitter pane (1,0)

extern std::atomic<uint8_t> g_homingPending;   // 1 while homing runs (soft-limit pre-check skipped)
extern std::atomic<int> g_homeAxisSelect[6];   // 1: the axis homes (X Y Z C A B)

// Control ids of the panel that the runner writes.
constexpr int kPanelRunButton = 1007;
constexpr int kPanelPieceCount = 1244;
constexpr int kPanelTotalCount = 1245;
constexpr int kPanelRepeatCombo = 1282;

// Seconds into the current operating minute, counted from the frame's start.
int OperatingSecondsInMinute();

// Writes a panel control's text when the panel exists; nothing otherwise. Any thread.
void SetPanelText(int id, const char* text);
// Enables a panel control when the panel exists. Any thread.
void EnablePanelControl(int id, bool enable);
