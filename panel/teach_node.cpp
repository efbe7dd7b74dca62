// Move to node: in correction mode each press of 移至节点 moves the head to the next recorded
// point and selects it for the jogs and the layer edit.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/geometry.h"
#include "core/options.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/tangential.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "panel/teach_record.h"
#include "platform/ui/dc.h"
#include "platform/ui/view.h"

namespace {

// Steps the head through the records of the selected teach block, one press at a time.
// m_nodeNumber holds the node the next press will go to, while g_teachSelBlock and g_teachSelPoint
// hold the one the head was last sent to. Each move is the difference between the node and
// g_lastTeachPosMm, which is then set to the node for the next press. A press past the last record
// asks whether to go on correcting, which starts again at record 0, or to return to teaching after
// the last point. g_machineReady is 0 throughout and is set back on each way out.
constexpr int kPauseButton = 1047;
constexpr int kContinueButton = 1049;
constexpr int kBackButton = 1119;
constexpr int kReturnButton = 1050;

double MmPerPulse(int axis) {
    static std::atomic<double>* const kMm[6] = {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ,
                                                &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB};
    return kMm[axis]->load();
}

// Rounds to the nearest pulse: 10.004 mm at 0.01 mm gives 1000. An equivalent of 0 yields 0
// instead of a division by zero.
int NearestPulses(double mm, int axis) {
    const double per = MmPerPulse(axis);
    return per > 0 ? static_cast<int>(std::lround(mm / per)) : 0;
}

// This index order, X Y Z C A B, is shared by the position, pulse and equivalent arrays used here.
void Coords(const TeachPoint& p, double out[6]) {
    out[0] = p.X, out[1] = p.Y, out[2] = p.Z, out[3] = p.C, out[4] = p.A, out[5] = p.B;
}

}  // namespace

// Holds the speed between 120 and 65 % of the rapid speed. The floor is applied last and wins: a
// rapid speed of 6000 caps at 3900, but one of 100 gives 120, not 65.
void ClampTeachRapidSpeed() {
    const float cap = static_cast<float>(0.65 * g_rapidSpeed.load());
    float v = g_teachRapidSpeed.load();
    if (v > cap) v = cap;
    if (v < 120.0f) v = 120.0f;
    g_teachRapidSpeed = v;
}

void COperatePanelDlg::OnMoveToNode() {
    if (g_teachEditMode.load() != 1) return;
    // The destructor updates the view copies on each return from here on, after the table and
    // selection have changed.
    struct Sync {
        Sync() = default;
        Sync(const Sync&) = delete;
        Sync& operator=(const Sync&) = delete;
        ~Sync() { SyncTeachViewCopies(); }
    } const sync;
    g_machineReady = 0;
    ui::Dc dc;
    ui::Dc* pdc = nullptr;
    if (ui::View* pane = g_drawPane.load()) {
        dc = pane->GetDC();
        pdc = &dc;
    }
    const int b = std::clamp(m_teachBlock.load(), 0, kTeachBlocks - 1);
    // Two below the table size, so that count + 1, the number meaning "past the last node", is
    // still a valid record index further down.
    const int count = std::clamp(g_teachCounts[b].load(), 0, kTeachBlockRecords - 2);
    // A typed node number never reaches outside the table.
    int n = std::clamp(m_nodeNumber.load(), 0, count + 1);
    // A head already within 0.01 of record 0 on each axis would not move, so the press goes
    // straight to node 1.
    if (n == 0) {
        double start[6];
        Coords(g_teachTable[b][0], start);
        bool there = true;
        for (int a = 0; a < 6; ++a) there = there && std::fabs(g_lastTeachPosMm[a] - start[a]) <= 0.01;
        if (there) n = 1;
    }
    ClampTeachRapidSpeed();
    if (n <= count) {
        double node[6];
        Coords(g_teachTable[b][n], node);
        double d[6];
        for (int a = 0; a < 6; ++a) {
            g_positionMm[a] = node[a];
            d[a] = node[a] - g_lastTeachPosMm[a];
        }
        ResetFeedOverride();
        // The move takes its axes as X Y Z A B C, while d is in table order; hence d[4], d[5],
        // d[3].
        ExecLinearMoveMultiAxis(pdc, d[0], d[1], d[2], d[4], d[5], d[3], 0, 0, g_teachRapidSpeed.load(), 3, nullptr,
                                g_panelCard.load());
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        for (int a = 0; a < 6; ++a) {
            g_lastTeachPosMm[a] = node[a];
            // Pulses come from the node's absolute position, not from summed differences, so
            // rounding errors do not build up from node to node.
            g_teachPulses[a] = NearestPulses(node[a], a);
        }
        g_teachSelBlock = b;
        g_teachSelPoint = n;
    }
    if (ui::View* pane = g_drawPane.load()) pane->Invalidate(true);
    for (auto& p : g_nodeMovePulses) p = 0;

    if (n > count) {
        // The question box can let another press in while it is open; that press ends here instead
        // of opening a second box.
        if (g_nodeQuestionOpen.load() == 1) {
            g_machineReady = 1;
            return;
        }
        g_nodeQuestionOpen = 1;
        const bool correct = ConfirmBox("是: 修正程序 / 否: 继续示教编程");
        g_nodeQuestionOpen = 0;
        if (!correct) {
            m_segmentKind = 1;
            g_teachEditMode = 0;
            // Back from count + 1 to the last record. Target, last position and both pulse arrays
            // are set to it, so teaching goes on from there with no difference left over.
            n = n - 1;
            for (int id : {kRunButton, kBackButton, kPauseButton, kContinueButton, kReturnButton}) EnableItem(id, true);
            if (ui::Control* c = FindDlgItem(1362)) {
                c->ShowWindow(ui::SW_HIDE);
                c->EnableWindow(false);
            }
            ShowItems({1114}, false);
            for (int id : {1449, 1457, 1458, 1459, 1461, 1462, 1463}) EnableItem(id, true);
            double node[6];
            Coords(g_teachTable[b][n], node);
            for (int a = 0; a < 6; ++a) {
                g_positionMm[a] = g_lastTeachPosMm[a] = node[a];
                g_teachPulses[a] = NearestPulses(node[a], a);
                g_teachPrevPulses[a] = g_teachPulses[a].load();
            }
            m_teachPoint = n;
            g_machineReady = 1;
            return;
        }
        const int sb = g_teachSelBlock.load(), sp = g_teachSelPoint.load();
        // Before the round starts again, the selected record takes the current target position,
        // provided the selection lies inside the table.
        if (sb >= 0 && sb < kTeachBlocks && sp >= 0 && sp < kTeachBlockRecords) {
            TeachPoint& p = g_teachTable[sb][sp];
            p.X = g_positionMm[0], p.Y = g_positionMm[1], p.Z = g_positionMm[2];
            p.C = g_positionMm[3], p.A = g_positionMm[4], p.B = g_positionMm[5];
        }
        EnableItem(kBackButton, false);
        if (ui::Control* c = FindDlgItem(1362)) {
            c->ShowWindow(ui::SW_SHOW);
            c->EnableWindow(true);
        }
        ShowItems({1114}, true);
        n = 0;
    } else {
        n = n + 1;
    }
    m_nodeNumber = n;
    char text[16];
    std::snprintf(text, sizeof text, "%3d ", n);
    if (ui::Control* c = FindDlgItem(1114)) c->SetWindowText(text);
    const int rec = std::min(n, kTeachBlockRecords - 1);
    // The layer shown is that of record n, where the next press goes. A value outside 1..5 is
    // corrected in the table too, so an unset 0 becomes 1.
    const int layer = std::clamp(g_teachTable[b][rec].layer, 1, 5);
    g_teachTable[b][rec].layer = layer;
    m_layer = layer;
    std::snprintf(text, sizeof text, "%1d ", layer);
    if (ui::Control* c = FindDlgItem(1121)) c->SetWindowText(text);
    m_teachPoint = n;

    // n is 1 here only after a press that went to record 0 of block 0. In relative mode that place
    // becomes the origin: counters, last position and record are zeroed. In absolute mode the
    // record and the last position take the target's coordinates.
    if (b == 0 && n == 1) {
        TeachPoint& s = g_teachTable[0][0];
        if (g_absCoordMode.load() == 0) {
            for (auto* c : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB}) *c = 0;
            for (double& v : g_lastTeachPosMm) v = 0;
            s.X = s.Y = s.Z = s.C = s.A = s.B = 0;
        } else {
            s.X = g_positionMm[0], s.Y = g_positionMm[1], s.Z = g_positionMm[2];
            s.C = g_positionMm[3], s.A = g_positionMm[4], s.B = g_positionMm[5];
            for (int a = 0; a < 6; ++a) g_lastTeachPosMm[a] = g_positionMm[a];
        }
    }
    // Twenty segments, each carrying the current output word, go out at least 2 ms apart before
    // the machine is reported ready again, which takes 40 ms or more.
    for (int k = 0; k < 20; ++k) {
        CardSegment s{};
        const int periods[6] = {222, 1000, 1000, 1000, 2000, 100};
        for (int a = 0; a < 6; ++a) s.axis[a] = {periods[a], 0, 0};
        s.idle[0] = s.idle[1] = {2, 0, 0};
        s.word = g_outputWord.load();
        SendSegment(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    g_machineReady = 1;
}
