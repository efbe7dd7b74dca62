// The busbar and thread welding command: points taught by moving X from the dialog, the program
// of whole pitch turns to each point, and the return to the start.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "panel/panel_state.h"
#include "platform/ui/frame.h"
#include "program/document.h"
#include "program/report.h"
#include "program/store.h"
#include "programming/generator_dialogs.h"
#include "programming/generator_programs.h"
#include "programming/generators.h"
#include "runner/runner.h"

std::atomic<float> g_threadPointPos[4] = {};  // mm, P1..P4 as taught
std::atomic<int> g_threadPointIndex{0};       // 0 at the start point, k at point k

namespace {

constexpr int kPointEdits[4] = {1311, 1312, 1313, 1314};

// The runner reset and one X move on the drawing pane, as the teach moves do. The reset takes
// the machine for the move; it is handed back as it was found, or the document would refuse the
// program this dialog makes and the panel would not run it.
void MoveX(double dx) {
    ui::Dc dc;
    ui::Dc* pdc = nullptr;
    if (ui::View* pane = g_drawPane.load()) {
        dc = pane->GetDC();
        pdc = &dc;
    }
    const int busy = g_motionBusy.load(), ready = g_machineReady.load(), manual = g_manualOpsAllowed.load();
    RunPartProgram(pdc, g_runMode.load(), -10, nullptr, 1);
    double v = std::min(1200.0, static_cast<double>(g_rapidSpeed.load()));
    if (v < g_workFeed.load()) v = g_workFeed.load();
    ExecLinearMove(pdc, dx, 0, 0, 0, v, g_runMode.load(), nullptr, 1);
    g_manualOpsAllowed = manual;
    g_motionBusy = busy;
    g_machineReady = ready;
}

void Redraw() {
    if (ui::Frame* frame = ui::MainFrame()) {
        frame->Invalidate(true);
        frame->UpdateWindow();
    }
}

CardSegment JogSegment(int period, int steps, int word) {
    CardSegment s{};
    s.axis[0] = {period, steps, 0};
    for (int a = 1; a < kCardAxes; ++a) s.axis[a] = {1000, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = word;
    s.timed = 0;
    return s;
}

}  // namespace

CThreadWeldDlg::CThreadWeldDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1188, [this] { OnStartPoint(); });
    AddCommand(1189, [this] { OnNextPoint(); });
    AddCommand(1187, [this] { OnJogXPlus(); });
    AddCommand(1185, [this] { OnJogXMinus(); });
    AddCommand(1110, [this] { m_fast = !m_fast; });
    AddNotify(1310, ui::EN_CHANGE, [this] { OnChangePitch(); });
    for (int id : kPointEdits) AddNotify(id, ui::EN_CHANGE, [this, id] { OnChangePoint(id); });
}

void CThreadWeldDlg::DoDataExchange(ui::DataExchange& dx) {
    // The pitch divides the turns and the length is the weld's end; a point at 0 is no point.
    // Past the longest length no table reaches the weld, nor a point.
    ui::DDX_Text(dx, 1310, m_pitch);
    ui::DDV_AtLeast(dx, m_pitch, kLeastThreadPitch);
    ui::DDV_AtMost(dx, m_pitch, kLongestLengthMm);
    ui::DDX_Text(dx, 1306, m_total);
    ui::DDV_Positive(dx, m_total);
    // The weld runs a tenth of a pitch past the length, and its turns (360 a pitch, 36 more at the
    // end) are written as Y: both stay within the reach a program may take.
    const double pitch = m_pitch;
    ui::DDV_AtMost(dx, m_total, std::min(kLongestLengthMm - 0.1 * pitch, (kLongestLengthMm - 36) * pitch / 360));
    for (auto [id, member] : {std::pair{1311, &m_l1}, {1312, &m_l2}, {1313, &m_l3}, {1314, &m_l4}}) {
        ui::DDX_Text(dx, id, *member);
        ui::DDV_NotNegative(dx, *member);
        ui::DDV_AtMost(dx, *member, kLongestLengthMm);
    }
    ui::DDX_Check(dx, 1110, m_fast);
}

bool CThreadWeldDlg::OnInitDialog() {
    const float l[4] = {m_l1, m_l2, m_l3, m_l4};
    for (int k = 0; k < 4; ++k) g_threadPointPos[k] = l[k];
    g_threadPointIndex = 0;
    return ui::Dialog::OnInitDialog();
}

// A field is read as it is typed into, and refuses nothing there: an emptied field or a lone "-"
// is a number on its way. A value the field takes acts at once; OK refuses the rest.
void CThreadWeldDlg::OnChangePitch() {
    float v = 0;
    if (!ui::ReadsAs(GetDlgItemText(1310), v) || !(v >= kLeastThreadPitch && v <= kLongestLengthMm)) return;
    m_pitch = v;
    g_threadPitch = v;
}

void CThreadWeldDlg::OnChangePoint(int id) {
    float* const l[4] = {&m_l1, &m_l2, &m_l3, &m_l4};
    float v = 0;
    if (!ui::ReadsAs(GetDlgItemText(id), v) || !(v >= 0 && v <= kLongestLengthMm)) return;
    for (int k = 0; k < 4; ++k)
        if (kPointEdits[k] == id) {
            *l[k] = v;
            g_threadPointPos[k] = v;
        }
}

void CThreadWeldDlg::OnStartPoint() { g_threadPointIndex = 0; }

void CThreadWeldDlg::OnNextPoint() {
    const int k = ++g_threadPointIndex;
    const float l[4] = {m_l1, m_l2, m_l3, m_l4};
    double d = 0;
    if (k >= 1 && k <= 4) {
        if (l[k - 1] > 0.01f) d = l[k - 1] - (k > 1 ? g_threadPointPos[k - 2].load() : 0.0f);
        GetDlgItem(kPointEdits[k - 1]).EnableWindow(false);
    }
    MoveX(d);
    Redraw();
}

void CThreadWeldDlg::OnJogXPlus() { Jog(true); }
void CThreadWeldDlg::OnJogXMinus() { Jog(false); }

void CThreadWeldDlg::Jog(bool plus) {
    // These segments go straight to the card, past the executors' checks: an emergency stop or
    // the limit ahead refuses the click here.
    if (g_emergencyCount.load() > 0) return;
    if ((plus ? g_limitXPlusCount : g_limitXMinusCount).load() > 0) return;
    const int word = plus ? (g_outputWord.fetch_or(0x0100) | 0x0100) : (g_outputWord.fetch_and(~0x0100) & ~0x0100);
    SendSegmentPacket(JogSegment(25000, 2, word));
    if (m_fast) {
        SendSegmentPacket(JogSegment(10000, 16, word));
        SendSegmentPacket(JogSegment(25000, 2, word));
    }
    const int k = g_threadPointIndex.load();
    if (k >= 1 && k <= 4) {
        const float mm = g_stepEqX.load() * (m_fast ? 0.02f : 0.002f);
        g_threadPointPos[k - 1] = g_threadPointPos[k - 1].load() + (plus ? mm : -mm);
    }
}

void CThreadWeldDlg::OnOK() {
    if (!UpdateData(true)) return;
    float g = g_threadPointPos[0].load();
    for (int k = 1; k < 4; ++k) g = std::max(g, g_threadPointPos[k].load());
    MoveX(-static_cast<double>(g) - 0.5);
    MoveX(0.5);
    Redraw();
    EndDialog(ui::IDOK);
}

void OnBusbarWeldProgram() {
    CThreadWeldDlg dlg(ui::MainFrame());
    dlg.m_pitch = g_threadPitch;
    dlg.m_l1 = g_screwParams[0];
    dlg.m_total = g_threadTotalLength;
    dlg.m_l2 = g_screwParams[1];
    dlg.m_l3 = g_screwParams[2];
    dlg.m_l4 = g_screwParams[3];
    if (g_threadPitch.load() < kLeastThreadPitch) g_threadPitch = 1.0f;
    const std::string path = GeneratedFilePath("temp.n");
    if (dlg.DoModal() == ui::IDOK) {
        g_threadPitch = dlg.m_pitch;
        g_threadTotalLength = dlg.m_total;
        const float l[4] = {dlg.m_l1, dlg.m_l2, dlg.m_l3, dlg.m_l4};
        float p[4];
        for (int k = 0; k < 4; ++k) {
            g_screwParams[k] = l[k];
            p[k] = g_threadPointPos[k].load();
        }
        const std::string program = BuildBusbarProgram(g_threadPitch.load(), g_threadTotalLength.load(), l, p);
        if (WriteGeneratedProgram(path, program, true)) OpenGeneratedProgram(path);
        if (!WriteScrew(g_screwPath)) prog::ShowMessage("Can not open file 'Screw.dat'");
    }
    if (!g_document) return;
    g_document->OnNewDocument();
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
    // A refused open leaves the document empty: saving it then would empty "temp.n".
    if (g_document->OnOpenDocument(g_programPath)) g_document->OnSaveDocument(g_programPath);
    if (ui::Frame* frame = ui::MainFrame()) frame->SetWindowText("temp.n");
    g_document->UpdateAllViews();
    FocusPanelRun();
}
