// The main window: reads the machine configuration, opens and probes the card link, builds the
// toolbar, the two dialog bars, the status bar and the editor/drawing split, and runs the two
// frame timers (toolbar mirror, banner, operating time, run clock; panel creation).
#pragma once
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/frame.h"

// The class of both dialog bars: yellow text on blue controls over a light plate.
class CColorDialogBar : public ui::DialogBar {
public:
    CColorDialogBar();
    bool OnEraseBkgnd(ui::Dc& dc) override;

    ui::COLORREF m_textColor;  // red 255, green 255, blue 0
    ui::COLORREF m_backColor;  // blue 255
};

extern CColorDialogBar g_positionBar;  // dialog 190, the coordinate bar, docked right
extern CColorDialogBar g_leftBar;      // dialog 287, docked left

extern std::atomic<int> g_bigTextShown;         // a limit or alarm banner is drawn on the drawing view
extern std::atomic<int> g_mainWindowIconic;     // the main window is minimised
extern std::atomic<int> g_jogMoved;             // a jog is under way: the frame timer stands still
extern std::atomic<long long> g_frameStartTime; // s since the epoch, when the frame was created
extern std::atomic<long long> g_runStartTime;   // s since the epoch, set at a run start
extern std::atomic<int> g_runClockOn;           // the run clock shows the elapsed run time
extern std::atomic<int> g_runClockStopped;      // the run clock stands still
extern std::atomic<int> g_runElapsedSec;        // s, as last shown
extern std::atomic<int> g_runElapsedMin;        // min, as last shown
extern std::atomic<int> g_runElapsedHours;      // h, as last shown (above 9 stored as 0)

// What the frame builds from other subsystems, given by the application's document template:
// the two splitter views, the empty new document and the operation panel.
struct FrameParts {
    std::function<std::unique_ptr<ui::View>(ui::Window* parent)> createEditView;  // row 0
    std::function<std::unique_ptr<ui::View>(ui::Window* parent)> createDrawView;  // row 1
    std::function<ui::Dialog*(ui::Window* parent)> createPanel;  // dialog 131, a global object
    std::function<bool()> queryClose;  // the document's save question; false keeps the window
    // Starts a run on the panel in g_runMode from row 0; clearRunnerFlag also clears the panel's
    // runner flag first.
    std::function<void(bool clearRunnerFlag)> startPanelRun;
    // True while a run holds the panel (started, paused or held): a run command then leaves
    // every run setting alone.
    std::function<bool()> runInProgress;
    // False when the machine's state offers no run now; it then says why. Null: always offered.
    std::function<bool()> mayStartRun;
};

// Set by a termination signal: the close that follows asks nothing, so the program ends.
extern std::atomic<int> g_closeWithoutQuestion;

// Reads the current directory into g_workFolder and prints it; on failure prints
// "_getcwd error" to standard error and leaves the folder unchanged.
void GetWorkDir();
// Sends the two all-off segments with which the card drops every output (output word 0); the
// frame's destructor does this, and so does an exit that cannot wait for the frame. Any thread.
void SwitchCardOutputsOff();

// Language file: 1 (Chinese) unless its first line holds "G" or "g". Sets g_chineseUi.
int ReadLanguageSetting();

// Machine type and resource library name for a language and machine name.
struct MachineChoice {
    int type;
    const char* library;
};
MachineChoice ChooseMachineType(int chineseUi, const char* machineName);

class CMainFrame : public ui::Frame {
public:
    // Reads "Options.dat", the language and machine-name files, and opens and probes the card.
    // UI thread.
    explicit CMainFrame(FrameParts parts);
    ~CMainFrame() override;

    // Builds the window: toolbar, bars, status bar, splitter, timers. 0, or -1 on failure.
    int OnCreate();
    bool OnCreateClient();
    void OnTimer(int id) override;
    void OnClose() override;
    void OnKeyDown(int vk, int flags) override { (void)vk; (void)flags; }

    void ShowNetConnectedBox();

    // Run commands: whole program (F4), dry run, frame check, simulation.
    void OnRunProgram();
    void OnDryRun();
    void OnBorderCheck();
    void OnSimulate();
    bool RunInProgress() const;
    // The run commands ask the machine's state first: one it does not offer says why.
    bool MayStartRun() const;

    // The resource library chosen for the language and machine type. Our own resources serve
    // in every case (nothing is loaded from the system's search path).
    const std::string& ResourceLibraryName() const { return m_resourceLibrary; }
    ui::Dialog* OperatePanel() const { return m_panel; }

    // Toggle counters of the toolbar's output buttons, advanced by their commands.
    int m_toggleLaser = 1;
    int m_toggleGas = 0;
    int m_toggleShutter = 1;
    int m_toggleCamera = 1;
    int m_toggleM50 = 1;
    int m_toggleFollower = 0;

    void OnSize(int width, int height) override;
    // The title as the document gives it; while no card answers, the title says so after it.
    void SetWindowText(std::string_view text) override;
    // The status bar's card pane and the title follow whether a card answers. UI thread.
    void ShowCardPresence();

private:
    void PlacePanel();
    void MirrorOutputWord();
    void ClearLimitBanner();
    void CountOperatingTime();
    void ShowRunClock();

    struct ToggleButton {
        int command;
        int imageOn;   // shown while the state is 1
        int imageOff;  // shown while the state is 0
        int state;     // remembered state; -1 unknown
    };

    FrameParts m_parts;
    std::unique_ptr<ui::View> m_editView;
    std::unique_ptr<ui::View> m_drawView;
    std::string m_resourceLibrary;
    ui::Dialog* m_panel = nullptr;
    int m_passCounter = 0;
    long long m_lastCountedMinute = 0;
    int m_teachImageShown = -1;
    std::string m_title = "Orvex";  // the title without the card's note
    int m_cardShown = -1;           // g_cardPresent as the status bar and the title show it
    ToggleButton m_laserButton{32868, 164, 165, 0};
    ToggleButton m_gasButton{32869, 167, 168, 1};
    ToggleButton m_shutterButton{32870, 163, 162, 0};
    ToggleButton m_m50Button{32841, 218, 219, 0};
    ToggleButton m_followerButton{32835, 231, 230, 0};
};

extern CMainFrame* g_mainFrame;
