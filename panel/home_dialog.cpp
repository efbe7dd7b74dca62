// The homing dialog and its command.
#include "panel/home_dialog.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/input_scan.h"
#include "core/state.h"
#include "panel/command_gate.h"
#include "panel/homing.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/checker.h"
#include "program/store.h"

namespace {

// Lets the operator choose the axes, order and park point of a homing, then runs it on a worker
// thread while the dialog stands. The choices go at once into shared globals, which the homing
// reads; the dialog's members mirror them for the controls. OnHomingCommand opens the modal dialog
// after its checks, OnInitDialog sets the starting choices, and OnHome fills the offsets and
// starts the thread. The thread posts a close when it ends. OnCancel signals a homing still under
// way and waits for g_homingDone, and the destructor joins the thread.
constexpr int kX = 0, kY = 1, kZ = 2, kC = 3, kA = 4, kB = 5;

// The number after a word's first character, in the C locale.
float WordValue(const std::string& w) { return w.size() > 1 ? std::strtof(w.c_str() + 1, nullptr) : 0.0f; }

// An index outside 0 to 4 falls through to B, here and in PosOf, so callers must keep to 0 to 5.
double MmPerPulse(int axis) {
    switch (axis) {
    case kX: return g_mmPerPulseX.load();
    case kY: return g_mmPerPulseY.load();
    case kZ: return g_mmPerPulseZ.load();
    case kC: return g_mmPerPulseC.load();
    case kA: return g_mmPerPulseA.load();
    default: return g_mmPerPulseB.load();
    }
}

int PosOf(int axis) {
    switch (axis) {
    case kX: return g_posX.load();
    case kY: return g_posY.load();
    case kZ: return g_posZ.load();
    case kC: return g_posC.load();
    case kA: return g_posA.load();
    default: return g_posB.load();
    }
}

}  // namespace

// The caller fills offsets beforehand: entries 4 and 5 (A and B) are not written here. If both
// examined rows qualify, the second replaces the first.
void ScanG10Offsets(float offsets[6]) {
    int examined = 0;
    const int last = g_lastLineIndex.load();
    // With last = 2 only row 0 is read, with last = 3 rows 0 and 1; below 2 nothing is.
    for (int i = 0; last >= 2 && i < last - 1 && examined < 2; ++i) {
        // A copy of the row with a blank before every letter, split into words: the program's
        // own spaced rows and word slots belong to the runner and the preview.
        const char* text = g_programLines[i].text;
        std::string spaced;
        for (const char* p = text; *p; ++p) {
            if (std::isalpha(static_cast<unsigned char>(*p))) spaced.push_back(' ');
            spaced.push_back(*p);
        }
        // Skipped before the count, so such rows do not use up the two that are examined.
        if (spaced.find_first_of(";(:%") != std::string::npos) continue;
        std::vector<std::string> words;
        std::string cur;
        for (char ch : spaced) {
            if (ch == ' ' || ch == ',' || ch == '\t') {
                if (!cur.empty()) words.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(ch);
            }
        }
        if (!cur.empty()) words.push_back(cur);
        if (words.empty()) continue;
        // A row counts whether or not it is a G10: after two rows of other codes, a G10 in the
        // third is not reached.
        ++examined;
        if (words[0].compare(0, 3, "G10") != 0) continue;
        size_t next = words.size() > 1 && words[1][0] == 'R' ? 2 : 1;
        float found[4] = {};
        static const char kLetters[4] = {'X', 'Y', 'Z', 'C'};
        for (int k = 0; k < 4; ++k) {
            // The letter is only tested for presence; the value is taken by position, so the words
            // must stand in X, Y, Z, C order. "G10 R1 X5 Z-2" starts at word 2: X takes 5, Y is
            // passed over without using up a word, Z takes -2, which gives {5, 0, -2, 0}.
            if (std::strchr(text, kLetters[k]) == nullptr) continue;
            if (next < words.size()) found[k] = WordValue(words[next]);
            ++next;
        }
        // The four values are taken over together, so an axis the row does not name becomes 0
        // instead of keeping the caller's value. A row with only X0.05 changes nothing.
        bool significant = false;
        for (float f : found) significant = significant || std::fabs(f) >= 0.1f;
        if (significant)
            for (int k = 0; k < 4; ++k) offsets[k] = found[k];
    }
}

CHomeDlg::CHomeDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1335, [this] { OnToggleX(); });
    AddCommand(1336, [this] { OnToggleY(); });
    AddCommand(1337, [this] { OnToggleZ(); });
    AddCommand(1338, [this] { OnToggleC(); });
    AddCommand(1339, [this] { OnToggleA(); });
    AddCommand(1340, [this] { OnToggleB(); });
    AddCommand(1403, [this] { OnParkMachineZero(); });
    AddCommand(1404, [this] { OnParkOffsetPoint(); });
    AddCommand(1406, [this] { OnOrderAll(); });
    AddCommand(1407, [this] { OnOrderZFirst(); });
    AddCommand(1408, [this] { OnOrderXFirst(); });
    AddCommand(1409, [this] { OnOrderYFirst(); });
    AddCommand(1410, [this] { OnOrderCFirst(); });
    AddCommand(1129, [this] { OnHome(); });
    AddCommand(1405, [this] { OnSetCurrentAsOffset(); });
}

CHomeDlg::~CHomeDlg() {
    Unregister();  // first: a close the thread posts from now on finds no window
    // Destroying a std::thread that is still joinable ends the process, so the join must come
    // before the members go.
    JoinThread();
}

void CHomeDlg::JoinThread() {
    if (m_thread.joinable()) m_thread.join();
}

bool CHomeDlg::OnInitDialog() {
    m_brush = ui::RGB(240, 255, 255);
    SetBackColor(m_brush);
    g_homingRunning = 0;
    m_homingSpeed = static_cast<int>(g_homingSpeed.load());
    g_homingSpeedInt = m_homingSpeed;
    g_homeParkChoice = 1;
    m_parkChoice = 1;
    // C, Z, Y, X: an axis that does not home loses its box and its "first" radio.
    struct AxisControls {
        int axis;
        int* member;
        int check;
        int order;
        int firstRadio;
    };
    // The order numbers are those of SetOrder and of the homing's first-axis table: 1 Z, 2 X, 3 Y,
    // 4 C.
    const AxisControls axes[] = {
        {kC, &m_homeC, 1338, 4, 1410},
        {kZ, &m_homeZ, 1337, 1, 1407},
        {kY, &m_homeY, 1336, 3, 1409},
        {kX, &m_homeX, 1335, 2, 1408},
    };
    for (const AxisControls& a : axes) {
        if (g_homingDir[a.axis].load() == 0) {
            GetDlgItem(a.check).EnableWindow(false);
            *a.member = 0;
            // An order that starts with an axis without a homing direction falls back to 0, all
            // together. This needs m_homingOrder set before DoModal.
            if (m_homingOrder == a.order) {
                m_homingOrder = 0;
                g_homingOrder = 0;
            }
            GetDlgItem(a.firstRadio).EnableWindow(false);
        } else {
            *a.member = 1;
        }
    }
    for (auto [axis, member, check] : {std::tuple{kA, &m_homeA, 1339}, std::tuple{kB, &m_homeB, 1340}}) {
        if (g_homingDir[axis].load() == 0) {
            GetDlgItem(check).EnableWindow(false);
            *member = 0;
        } else {
            *member = 1;
        }
    }
    // The homing reads this array, not the members, so both must start out equal; Toggle then
    // keeps them in step.
    g_homeAxisSelect[kX] = m_homeX;
    g_homeAxisSelect[kY] = m_homeY;
    g_homeAxisSelect[kZ] = m_homeZ;
    g_homeAxisSelect[kC] = m_homeC;
    g_homeAxisSelect[kA] = m_homeA;
    g_homeAxisSelect[kB] = m_homeB;
    UpdateData(false);
    return true;
}

void CHomeDlg::DoDataExchange(ui::DataExchange& dx) {
    ui::DDX_Text(dx, 1149, m_homingSpeed);
    ui::DDV_Positive(dx, m_homingSpeed);
    ui::DDX_Check(dx, 1338, m_homeC);
    ui::DDX_Check(dx, 1335, m_homeX);
    ui::DDX_Check(dx, 1336, m_homeY);
    ui::DDX_Check(dx, 1337, m_homeZ);
    // A radio group exchanges the index of the chosen button: 0 is 1403, 1 is 1404. In the same
    // way 1406 to 1410 give the order 0 to 4.
    ui::DDX_Radio(dx, 1403, m_parkChoice);
    ui::DDX_Check(dx, 1339, m_homeA);
    ui::DDX_Check(dx, 1340, m_homeB);
    ui::DDX_Radio(dx, 1406, m_homingOrder);
}

void CHomeDlg::OnOK() { ui::Dialog::OnOK(); }

void CHomeDlg::Toggle(int& member, int axis) {
    member = member == 0 ? 1 : 0;
    g_homeAxisSelect[axis] = member;
}

void CHomeDlg::OnToggleX() { Toggle(m_homeX, kX); }
void CHomeDlg::OnToggleY() { Toggle(m_homeY, kY); }
void CHomeDlg::OnToggleZ() { Toggle(m_homeZ, kZ); }
void CHomeDlg::OnToggleC() { Toggle(m_homeC, kC); }
void CHomeDlg::OnToggleA() { Toggle(m_homeA, kA); }
void CHomeDlg::OnToggleB() { Toggle(m_homeB, kB); }

void CHomeDlg::OnParkMachineZero() {
    g_homeParkChoice = 0;
    m_parkChoice = 0;
}

void CHomeDlg::OnParkOffsetPoint() {
    g_homeParkChoice = 1;
    m_parkChoice = 1;
}

void CHomeDlg::SetOrder(int order) {
    m_homingOrder = order;
    g_homingOrder = order;
}

void CHomeDlg::OnOrderAll() { SetOrder(0); }
void CHomeDlg::OnOrderZFirst() { SetOrder(1); }
void CHomeDlg::OnOrderXFirst() { SetOrder(2); }
void CHomeDlg::OnOrderYFirst() { SetOrder(3); }
void CHomeDlg::OnOrderCFirst() { SetOrder(4); }

// The thread stays joinable after its function has returned, until the destructor joins it, so a
// second press does nothing even once the homing has ended.
void CHomeDlg::OnHome() {
    // One homing per dialog: the thread closes the dialog when it ends.
    if (g_homingRunning.load() == 1 || m_thread.joinable()) return;
    LookForCard(kLookForCardMs);
    float offsets[6];
    for (int a = 0; a < 6; ++a) offsets[a] = g_homeOffset[a].load();
    ScanG10Offsets(offsets);
    // The homing takes its shortcut, with no search when the zero switches are already made, only
    // if X, Y, Z and C here are all below 0.01.
    for (int a = 0; a < 6; ++a) g_homingG10Offsets[a] = offsets[a];
    // A G14 park point left standing would take precedence over the offset point when the homing
    // parks.
    for (float& v : g_g14Park) v = 0.0f;
    // The homing's segments carry this word to the card, so the bits must be cleared before the
    // thread starts.
    g_outputWord.fetch_and(~(0x0004 | 0x0008));  // laser and gas off
    g_homingCancelled = 0;
    // The thread gets the window handle, not the object, and reaches the dialog only by posting to
    // it.
    m_thread = std::thread(HomingThreadProc, GetSafeHwnd());
}

void CHomeDlg::OnSetCurrentAsOffset() {
    for (int a = 0; a < 6; ++a) {
        // Pulses times millimetres per pulse: 12500 pulses at 0.004 give 50.
        const float v = static_cast<float>(PosOf(a) * MmPerPulse(a));
        g_homeOffset[a] = v;
        g_homingG10Offsets[a] = v;
    }
    WriteOptions();
}

void CHomeDlg::OnKeyDown(int vk, int flags) {
    (void)flags;
    if (vk == ui::VK_ESCAPE && g_homingRunning.load() == 1) g_homingStopEvent.Set();
}

void CHomeDlg::OnCancel() {
    if (g_homed.load() == 0) {
        // A homing under way stops on its own thread, which ramps down over what the card
        // queues; a stop from here would halt the axes at full speed first.
        if (g_homingDone.load() != 0) StopCard();
        // The homing looks at this event only every few cycles; the cancel flag set below is read
        // in each poll.
        g_homingStopEvent.Set();
    }
    g_homingCancelled = 1;
    g_homingRunning = 0;
    g_homingActive = 0;
    g_homingPending = 0;
    // The box stands until the homing thread has come to its end.
    while (g_homingDone.load() == 0) {
        // Once the box is dismissed the thread gets up to 200 ms (100 waits of 2 ms) to finish
        // before the box comes up again.
        ui::MessageBox("Cancel");
        for (int i = 0; i < 100 && g_homingDone.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ui::Dialog::OnCancel();
    WriteOptions();
}

void OnHomingCommand() {
    if (!MayMove(MoveCommand::kHoming)) return;
    if (g_machineReady.load() != 1 || g_motionBusy.load() != 0) return;
    g_homingActive = 1;
    CHomeDlg dlg(ui::MainFrame());
    dlg.m_homingSpeed = static_cast<int>(g_homingSpeed.load());
    // Must precede DoModal, since OnInitDialog checks this order against the axes that can home.
    dlg.m_homingOrder = g_homingOrder.load();
    dlg.DoModal();
}

void AddHomingCommands(ui::CommandTarget& target) { target.AddCommand(32785, [] { OnHomingCommand(); }); }
