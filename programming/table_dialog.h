// The manual table-operation dialog (template 134): ramped jogs of X, Y, Z and C, one worker
// thread per jog, a start point to return to, the skew of a sheet edge from two jogged points
// and the move to the camera's alignment mark. Nothing opens it yet.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/sys/event.h"
#include "platform/ui/dialog.h"

// The eight jogs, in the order of their buttons.
enum class ManualJog : int { kXPlus, kXMinus, kYPlus, kYMinus, kZPlus, kZMinus, kCPlus, kCMinus };

// Loop slots of the jogs: X+, X-, Y+, Y-, Z+ and C+ (shared), Z- and C- (shared).
constexpr int kManualJogSlots = 6;
constexpr int kManualJogSegments = 500000;  // a jog brakes by itself after this many segments

// --- state shared by the dialog and its jog threads ---
extern std::atomic<int> g_manualJogSpeed;            // speed units (mm/s or mm/min)
extern std::atomic<int> g_manualJogMaxRate;          // pulses/s, rate limit of the X and Y jogs
extern std::atomic<int> g_manualJogMaxRateZC;        // pulses/s, rate limit of the Z and C jogs
extern std::atomic<int> g_manualJogRate;             // pulses/s, rate of the running jog
extern std::atomic<float> g_manualJogStepMm;         // mm, single-step distance
extern std::atomic<int> g_manualJogContinuous;       // 0 single step, 1 continuous
extern sys::AutoResetEvent g_manualJogStopEvent;     // the table stop asks the running jog to brake
extern std::atomic<int> g_manualJogLoopIndex[kManualJogSlots];  // segments; 500,000 ends the loop
extern std::atomic<uint8_t> g_manualJogProcess;      // 1 while the process box is set
extern std::atomic<uint8_t> g_manualJogFinished;     // 0 from a start, 1 once the jog thread ended
extern std::atomic<uint8_t> g_manualJogStarted;      // set by a start, cleared by the table stop

// Pulses per second of a speed on an axis of `stepEq` micrometres per pulse, truncated: 0 when
// the equivalent is 0.001 or less.
int ManualJogRateOf(double speed, double stepEq);

// One jog, run to its end on the calling thread: the ramp, the single step or the continuous
// run, braking on Esc, the stop event or the loop's end, the own limit, the hold while leaving
// the opposite limit, the emergency stop. The caller owns g_manualMoveBusy; the jog clears it
// last, after the position fields and the process outputs.
void ManualJogThread(ManualJog jog);

class CManualMoveDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 134;

    explicit CManualMoveDlg(ui::Window* parent = nullptr);
    // Stops and waits for a running jog: no thread outlives the dialog.
    ~CManualMoveDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnCancel() override;
    bool PreTranslateMessage(ui::Message& msg) override;
    void OnScroll(int controlId, int pos) override;
    intptr_t OnUser(int msg, intptr_t wparam, intptr_t lparam) override;

    // Starts one jog on its own thread, unless another jog or move holds g_manualMoveBusy or the
    // axis has no scale. True when the thread was started.
    bool StartManualJog(ManualJog jog);
    // Ends the running jog and waits for it, then gives the buttons back.
    void OnTableStop();
    void OnKeyboardMove();
    void OnStartPoint();
    void OnReturnToStartPoint();
    void OnReturnToCutStart();
    void OnMoveToSecondMark();
    void OnComputeDeflection();
    void OnSpeedKillFocus();
    void OnStepDistanceChange();
    void OnModeSingle();
    void OnModeContinuous();
    void OnProcessBox();

    // True while a jog thread of this dialog has not ended.
    bool JogRunning() const { return m_jogRunning.load(); }

    double m_skewDeg = 0;   // degrees, edit 1152
    int m_mode = -1;        // radios 1133 (single step), 1049 (continuous)
    int m_speed = 0;        // speed units, edit 1160
    float m_stepMm = 0;     // mm, edit 1179
    int m_process = 0;      // check 1369

private:
    void WaitForJog();
    void EnableJogButtons(bool enable);
    // Takes g_manualMoveBusy for a move of the dialog's own; false when something holds it.
    static bool TakeBusy();
    void ReturnBy(double dX, double dY, double dZ);

    std::thread m_jogThread;
    std::atomic<bool> m_jogRunning{false};
    bool m_keyboardLoop = false;
};
