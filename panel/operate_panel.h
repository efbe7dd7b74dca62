// The operation panel: the modeless dialog at the right edge from which the operator runs,
// pauses, continues, steps back and stops programs, sets the override and the repeat count and
// reads the piece counters.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "panel/pendant_packet.h"
#include "platform/sys/serial.h"
#include "platform/ui/dialog.h"

namespace ui {
class Dc;
class View;
}  // namespace ui

// Posted by the run thread to the panel once its run is over.
constexpr int WM_RUN_FINISHED = ui::WM_USER + 6;

// The panel's run call of the runner; tests put a stand-in here. Null restores RunPartProgram.
using ProgramRunner = int (*)(ui::Dc* dc, int mode, int startLine, ui::Window* programEdit, int card);
void SetProgramRunner(ProgramRunner runner);

// A card that did not answer at start-up is looked for again before the machine moves (a run, a
// homing, a jog) and by the idle poll: one that answers is taken up (see SeekCard). Never while a
// run holds the panel: a run that began without the card must not move it halfway. `waitMs` as
// SeekCard's. True when a card is present.
bool LookForCard(int waitMs);
constexpr int kLookForCardMs = 300;  // ms a command that moves the machine waits for the card

class COperatePanelDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 131;
    static constexpr int kRunButton = 1007;
    static constexpr int kFaceSlots = 21;

    COperatePanelDlg();
    ~COperatePanelDlg() override;

    // Builds the window as a modeless child of the frame. UI thread.
    bool CreatePanel(ui::Window* frame);
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    // The end-of-run reset (Esc on the panel, and every end of a run).
    void OnCancel() override;
    void OnClose() override;
    void OnDestroy() override;
    // Ends the run thread (stop and start events, then a join) before the window goes.
    void DestroyWindow() override;
    void OnTimer(int id) override;
    void OnKeyDown(int vk, int flags) override;
    void OnScroll(int controlId, int pos) override;
    intptr_t OnUser(int msg, intptr_t wparam, intptr_t lparam) override;

    // Starts a run in g_runMode from the caller's g_runStartLine; true when a run thread was
    // started. Returns at once; the run thread does the work. UI thread.
    bool OnRun();
    void OnRunFinished();
    // Clears the status text and hands the machine back (ready, no manual move).
    void OnStop();
    void StopAndReset();
    void StopAndHold();
    // 回起点 (the button, F12, the return input): at rest a run back to where the last run
    // started; in a pause (any move's, and the retrace's wait) the held run ends and that run
    // follows once its thread is gone (g_returnAfterRun); so too in a retrace that moves.
    void OnReturnToStart();
    // A run walks back (回退) and moves: no pause holds it.
    static bool RetraceMoves();
    // The end button; outside teach-in also the idle reset that every program load runs.
    void OnEnd();

    // Shows the controls of the run layout (1) or the teach layout (any other mode).
    void SetPanelMode(int mode);

    // Run steering: they only signal the run events and set the hand-over flags; the executor
    // that holds the move acts on them at its next poll. Any thread.
    void OnPause();
    // The buttons of a held run: 回退, 继续 and 回起点 offered, 运行 and 暂停 not (a pause, a
    // retrace waiting at a cut's start).
    void ShowHeldFaces();
    // The pause itself, as the pause button gives it in a run (also for a lost card, in the
    // teach layout too, where the button means something else).
    void PauseRun();
    void OnContinue();
    int OnBefore();

    // Small handlers of the panel's controls.
    void OnSpeedDown();
    void OnSpeedUp();
    void OnOverrideSlider();
    void OnOverrideKillFocus();
    // Shows the override that runs: the runner and the jogs reset it, the executors' keys step it.
    void ShowRunningOverride();
    void OnRepeatSelChange();
    void OnRepeatEditChange();
    void OnClearCounter();
    void OnDwellKillFocus();
    void OnSlowJogCheck();
    void OnDaHoldCheck();
    void OnCardSelChange();
    void OnLayerChanged();
    void OnNodeKillFocus();
    void OnEditSetFocus();

    // The idle poll of the card and the machine inputs (jogs by input, handwheel, start input).
    void MonitorExternalInputs();
    // Keys and presses on the panel: teach keys, jog speed, jog mode, press-and-hold jogs.
    bool PreTranslateMessage(ui::Message& msg) override;

    // Jogs by button and key; they block the UI thread until the button or key is let go or
    // the single step is done.
    void JogXPlus(int type);
    void JogXMinus(int type);
    void JogYPlus(int type, int axis);
    void JogYMinus(int type, int axis);
    void JogZPlus(int type);
    void JogZMinus(int type);
    void JogCPlus(int type);
    void JogCMinus(int type);
    void JogUPlus(int type, int axis);
    void JogUMinus(int type, int axis);
    // The keyboard jog loop for the key-down of `vk` (a repeat of a held key when `repeat`): 0
    // while keyboard jogging is off, else 1.
    int JogByKey(int vk, bool repeat);
    // Jog mode radios 1414..1419 and the step edits 1181..1184, 1180.
    void OnJogContinuous();
    void OnJogStep1();
    void OnJogStep2();
    void OnJogStep3();
    void OnJogStep4();
    void OnJogStep5();
    void OnJogStepEdit(int slot);  // slot 1..5 as the radios

    // A communication event of the pendant's port m_comm: 1 when a 14-byte packet was read and
    // acted on (run or pause, segment kind, one jog burst, one key jog), -1 otherwise. UI thread.
    int OnCommPendant();

    // Teach-in entries that the keys and presses call; teach-in recording fills them.
    void OnSegDefault();
    void OnSegDryRun();
    void OnSegSpotWeld();
    void OnSegWeldCircle();
    void OnFullCircle();
    void OnMoveToNode();
    void OnSegGalvo();
    void OnSegGalvoDryRun();
    // Teach step edits 1115..1118 (axis 0..3) and the coefficient edit 1120.
    void OnTeachStepChanged(int axis);
    void OnCoefficientAChanged();
    // Teach halves of the run buttons (teach_record.cpp) and of the end button (teach_program.cpp).
    void TeachEndPoint();
    void TeachPassPoint();
    void TeachToggleArc();
    void TeachBack();
    void TeachEnd();
    // Workpiece skew alignment (skew.cpp): 起点 1188, 转角 1153, 返回 1189, focus loss of 1152.
    void OnSkewStartPoint();
    void OnSkewAngle();
    void OnSkewReturn();
    void OnSkewAngleEdited();

    // True while a run thread exists that has not yet been joined.
    bool RunThreadAlive() const { return m_threadLive.load(); }

    // Members in the order of the class; those a run thread also reads or writes are atomic.
    float m_teachFeed = 0;                    // mm/min, g_workFeed at initialisation
    std::atomic<int> m_lastFace{0};           // bitmap most recently put on a button
    std::atomic<uint8_t> m_runnerFlag{0};     // cleared by the run commands and by the runner
    std::atomic<int> m_runnerValue{0};        // read by the runner and by end of teaching
    std::atomic<int> m_runnerSwitch{0};       // the runner compares it with 1
    std::atomic<int> m_faces[kFaceSlots] = {};  // bitmap of each face slot
    std::atomic<int> m_overridePercent{0};    // percent, edit 1113
    std::atomic<int> m_jogSpeed{0};           // mm/min, edit 1169
    std::atomic<int> m_pieceCount{0};         // pieces, edit 1244
    std::atomic<int> m_totalCount{0};         // pieces, edit 1245
    std::atomic<float> m_dwellTime{0};        // s, edit 1325
    std::atomic<int> m_slowJog{0};            // check 1203
    std::atomic<float> m_jogStep{0};          // mm, edit 1180
    std::atomic<float> m_skewAngle{0};        // degrees, edit 1152
    std::atomic<int> m_jogRadio{-1};          // radios 1414..1419: 0 continuous, 1..5 single step
    std::atomic<float> m_stepPresets[4] = {};  // mm, edits 1181..1184
    std::atomic<int> m_nodeNumber{0};         // edit 1114
    std::atomic<float> m_teachSteps[4] = {};  // mm, edits 1115..1118 (X, Y, Z, C)
    std::atomic<float> m_coefficientA{0};     // edit 1120 (hidden)
    std::atomic<int> m_layer{1};              // weld layer 1..5, edit 1121
    std::atomic<int> m_arcMode{0};            // teach recording: 1 arcs, 0 lines
    std::atomic<int> m_segmentKind{1};        // teach segment type of radios 1457..1463
    std::atomic<int> m_teachBlock{0};         // current teach block
    std::atomic<int> m_teachPoint{0};         // current record within the block
    std::atomic<int> m_fullCircle{0};         // check 1449
    sys::SerialPort m_comm;                  // the hand pendant's port; nothing opens it yet
    sys::SerialPort m_comm2;                 // the laser power supply's port, set up by its panel
    PendantState m_pendantState;             // the pendant handler's scale, mode, values, last packet
    ui::Window* m_editPane = nullptr;        // the program editor, splitter pane (0,0)
    ui::COLORREF m_backBrush = 0;            // RGB(207, 217, 231), the controls' background

private:
    // Registers the jog radios and step edits (called by the constructor).
    void AddJogHandlers();
    // Registers the teach controls and the jogs' teach hook (called by the constructor).
    void AddTeachHandlers();
    // In correction mode: the message and the run buttons disabled; true then.
    bool RefuseInCorrection();
    // Moves recording on by one record; false when the table is full.
    bool AdvanceTeachIndex();
    void CheckSegmentRadio(int id);
    void SetPlainSegment(int kind, int radio);
    void AddSkewHandlers();
    // Loads a face into its slot and puts it on the button.
    void SetFace(int slot, int id, int bitmap);
    // The run and pause lamps of a panel where nothing runs (a refused program).
    void ShowNothingRuns();
    void EnableItem(int id, bool enable);
    void ShowItems(std::initializer_list<int> ids, bool show);
    void OnCtlColor();
    void RunThreadProc(ui::View* drawPane);
    int AbortEnding(ui::Dc* dc);
    void PostRunFinished();
    void StartReturnToStart();
    // Waits for a run thread that has ended its work; one still running is asked to stop.
    void JoinRunThread(bool stop);

    std::thread m_runThread;
    std::mutex m_threadMutex;                  // guards m_runThread between the UI thread and the destructor
    std::atomic<bool> m_threadLive{false};     // set before the thread starts, cleared as it returns
    std::atomic<bool> m_threadInRun{false};    // the thread is inside its repetitions (moves may run)
    std::atomic<bool> m_threadFinishing{false};  // between the last repetition and the finishing message
    bool m_initializing = false;               // OnInitDialog is running: no run is started
    std::atomic<bool> m_closing{false};        // the run thread is being ended: no run is started
};

// Laser and gas by the foot pedal (pin-18 option), while no program motion proceeds.
void FootPedalLaser();
// Toggles the output bit of an M-code pair (3/4, 5/6, 9/10, 77/79, 60/65, 91/92, 50/55) in
// g_outputWord; any other code, the laser's included, changes nothing.
void ToggleOutputForCode(int code);

// "请点击 “下一点” 逐点修正" in the Chinese interface; nothing while that box is already open.
void ShowCorrectionHint();

// --- state of the run buttons ---
extern std::atomic<int> g_continueFaceActive;  // 1 while continue shows its active face
extern std::atomic<int> g_moveRampState;       // ramp state of the held move (0 after a pause)
extern std::atomic<int> g_pausedByPanel;       // the run was held by OnPause
extern std::atomic<int> g_pedalLaserActive;    // the foot pedal switched the laser on
extern std::atomic<int> g_laserToolbarState;   // 7 laser on, 8 off (toolbar face)
extern std::atomic<int> g_gasToolbarState;     // 9 gas on, 10 off (toolbar face)

extern COperatePanelDlg g_operatePanel;

// Repeat counts of the rows of combo 1282.
constexpr int kRepeatRows = 30;
extern const int kRepeatRowValues[kRepeatRows];

// The decimal number at the start of a text, read in the C locale and held at the int range;
// 0 when there is none.
int LeadingRepeatCount(const char* text);
