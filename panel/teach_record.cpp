// Teach-in recording: the end-point, pass-point and back buttons of teach mode, the arc/line
// toggle, the full-circle check, the segment radios and the teach step edits.
#include "panel/teach_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/options.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/tangential.h"
#include "core/segment_pipeline.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/dc.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/view.h"
#include "program/head_marker.h"

// Records points during teach-in and lets the operator step back through them. TeachPassPoint and
// TeachEndPoint fill g_teachTable at the block and record held in the panel members, and
// AdvanceTeachIndex keeps those members in step with the counts. An arc takes two presses, steered
// by g_teachArcPhase: first the pass point, then the end point, which CheckTeachArc accepts or
// turns back into straight points. Positions come from pulse counters, and the copies of those
// counters from the last press decide whether anything moved. The globals here are shared with the
// program writer and the drawing view.
double g_teachStartPosMm[6];
double g_positionMm[6];
std::atomic<int> g_galvoPrevPulses[2];
// 1 means that arcs lie in X and Y, 2 that they lie in Z and C. CheckTeachArc and the program
// writer both set it.
std::atomic<int> g_teachArcPlane{1};
// The plane of the last full circle: 0 for X/Y, 1 for X/Z, 2 for Y/Z.
std::atomic<int> g_teachCirclePlane{0};
std::atomic<int> g_firstPointAtStart{0};
// Entries 0 and 1 are the largest and smallest of Y and C, 2 and 3 those of X and Z, and 4 is the
// scale made from them.
std::atomic<float> g_teachCursor[5];
std::atomic<int> g_teachCommandBusy{0};
std::atomic<int> g_teachReturnAlongPath{0};
std::atomic<int> g_nodeQuestionOpen{0};

namespace {

constexpr int kPauseButton = 1047;
constexpr int kContinueButton = 1049;
constexpr int kBackButton = 1119;
constexpr int kReturnButton = 1050;
constexpr int kSlotContinue = 3, kSlotPause = 15, kSlotRun = 16;

double MmPerPulse(int axis) {
    // The order X, Y, Z, C, A, B must match g_teachPulses, since the same index is used for both.
    static std::atomic<double>* const kMm[6] = {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ,
                                                &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB};
    return kMm[axis]->load();
}

void TeachPositionMm(double out[6]) {
    for (int a = 0; a < 6; ++a) out[a] = g_teachPulses[a].load() * MmPerPulse(a);
}

// Compares whole pulses without a tolerance, so a single pulse on one axis counts as a move.
bool TeachMoved() {
    for (int a = 0; a < 6; ++a)
        if (g_teachPulses[a].load() != g_teachPrevPulses[a].load()) return true;
    return false;
}

bool GalvoMoved() {
    return g_galvoPulses[0].load() != g_galvoPrevPulses[0].load() ||
           g_galvoPulses[1].load() != g_galvoPrevPulses[1].load();
}

// Draws straight onto the pane instead of opening a box, so the operator is not held up. Without a
// pane nothing is shown.
void DrawRefusal(const char* text) {
    if (ui::View* pane = g_drawPane.load()) {
        ui::Dc dc = pane->GetDC();
        dc.TextOut(20, 200, text);
    }
}

void RedrawTeachView() {
    if (ui::View* pane = g_drawPane.load()) pane->Invalidate(true);
}

// Takes the point at record i of block b: position, kind and layer; the role fields follow.
TeachPoint& TakePoint(int b, int i, int kind) {
    TeachPoint& p = g_teachTable[b][i];
    double pos[6];
    TeachPositionMm(pos);
    p.X = pos[0];
    p.Y = pos[1];
    p.Z = pos[2];
    p.C = pos[3];
    p.A = pos[4];
    p.B = pos[5];
    p.kind = kind;
    p.layer = g_weldLayer.load();
    // The point joins the drawing extents as soon as it is taken; the scale is a separate step in
    // UpdateTeachScale.
    GrowTeachExtents(p);
    return p;
}

// Leaves the drawing view's copies in step with the members however the handler returns.
struct SyncAtExit {
    SyncAtExit() = default;
    SyncAtExit(const SyncAtExit&) = delete;
    SyncAtExit& operator=(const SyncAtExit&) = delete;
    // Runs on each return path, so handlers declare this guard first and early returns need no
    // sync of their own.
    ~SyncAtExit() { SyncTeachViewCopies(); }
};

// Differences below 0.001 become exactly 0, so tiny jitter does not tilt a line that is meant to
// run along an axis.
double Zeroed(double d) { return std::fabs(d) < 0.001 ? 0.0 : d; }

}  // namespace

// Sets the unused state: kind -2 and layer -1, with counts and last block at 0. A count of 0 still
// stands for record 0, because counts hold the index of the last record.
void EmptyTeachTable() {
    g_teachLastBlock = 0;
    for (auto& c : g_teachCounts) c = 0;
    for (auto& block : g_teachTable)
        for (int i = 0; i < kTeachRecordsPerBlock; ++i) {
            TeachPoint& p = block[i];
            p = TeachPoint{};
            p.kind = -2;
            p.layer = -1;
        }
}

void GrowTeachExtents(const TeachPoint& p) {
    auto grow = [](int maxI, int minI, double v) {
        if (v > g_teachCursor[maxI].load()) g_teachCursor[maxI] = static_cast<float>(v);
        if (v < g_teachCursor[minI].load()) g_teachCursor[minI] = static_cast<float>(v);
    };
    // X shares a range with Z and Y with C, matching the first and second coordinates of the two
    // arc planes, X/Y and Z/C.
    grow(2, 3, p.X);
    grow(2, 3, p.Z);
    grow(0, 1, p.Y);
    grow(0, 1, p.C);
}

void UpdateTeachScale() {
    // The added 1 keeps the divisor above zero when the extents are a single point. An X range of
    // 64 gives 325/65 = 5 and a Y range of 24 gives 325/25 = 13; the smaller, 5, is used so that
    // both fit.
    const double sx = 325.0 / (g_teachCursor[2].load() - g_teachCursor[3].load() + 1.0);
    const double sy = 325.0 / (g_teachCursor[0].load() - g_teachCursor[1].load() + 1.0);
    double s = std::min(sx, sy);
    if (s < 0.00001) s = 2;
    g_teachCursor[4] = static_cast<float>(s);
}

// Finds the centre as the crossing of the perpendicular bisectors of the first-to-second and
// second-to-third chords. For (0,0), (10,0) and (10,10) both right-hand sides are 50 and det is
// 100, so the centre is (5,5). On failure *cx and *cy stay as the caller set them, which the
// program writer relies on.
bool TeachCircleCentre(double x1, double y1, double x2, double y2, double x3, double y3, double* cx, double* cy) {
    const double ax = Zeroed(x2 - x1), ay = Zeroed(y2 - y1);
    const double bx = Zeroed(x3 - x2), by = Zeroed(y3 - y2);
    // ax·x + ay·y = ax·mx1 + ay·my1 and bx·x + by·y = bx·mx2 + by·my2.
    const double c1 = ax * (x1 + x2) / 2 + ay * (y1 + y2) / 2;
    const double c2 = bx * (x2 + x3) / 2 + by * (y2 + y3) / 2;
    const double det = ax * by - ay * bx;
    // Points on one line, or two that coincide, have no single centre: (0,0), (5,0), (10,0) give
    // det 0.
    if (std::fabs(det) < 1e-9) return false;
    *cx = (c1 * by - ay * c2) / det;
    *cy = (ax * c2 - c1 * bx) / det;
    return true;
}

// Returns true when the three records ending at `end` can stand as an arc. On a refusal it clears
// the arc marks of both end and pass point, so the writer treats them as straight points; callers
// may therefore ignore the result. It also sets the global arc plane, which a later program run
// uses.
bool CheckTeachArc(int block, int end, bool fullCircle) {
    // An index outside the table is turned away before a record is touched, so `reject`, which
    // writes to the table, is not used here.
    if (block < 0 || block >= kTeachBlocks || end < 0 || end >= kTeachBlockRecords) return false;
    TeachPoint& E = g_teachTable[block][end];
    auto reject = [&] {
        E.arcDir = 0;
        E.circleFlag = 0;
        if (end >= 1) {
            g_teachTable[block][end - 1].arcDir = 0;
            g_teachTable[block][end - 1].circleFlag = 0;
        }
        return false;
    };
    // The start and pass point must lie in this block; nothing before record 0 is read.
    if (end < 2) return reject();
    const TeachPoint& S = g_teachTable[block][end - 2];
    const TeachPoint& P = g_teachTable[block][end - 1];
    double u[3], v[3];  // the fit plane's first and second coordinates of S, P, E
    if (std::fabs(S.X - P.X) >= 0.01 || std::fabs(S.Y - P.Y) >= 0.01) {
        g_teachArcPlane = 1;
        // A pass point at another height means an arc in space, which the plane test below cannot
        // judge, so it is accepted without a check.
        if (!fullCircle && std::fabs(S.Z - P.Z) > 0.001) return true;  // a space arc
        int plane = 0;
        // A full circle may also stand upright, so the plane is chosen by which axis stays within
        // 0.2. Other arcs and galvo arcs keep plane 0.
        if (fullCircle && E.kind != 3) {
            if (std::fabs(P.Z - S.Z) <= 0.2 && std::fabs(E.Z - S.Z) <= 0.2) plane = 0;
            else if (std::fabs(P.Y - S.Y) <= 0.2 && std::fabs(E.Y - S.Y) <= 0.2) plane = 1;
            else plane = 2;
            g_teachCirclePlane = plane;
        }
        const TeachPoint* pts[3] = {&S, &P, &E};
        for (int k = 0; k < 3; ++k) {
            const TeachPoint& q = *pts[k];
            // Galvo arcs are checked by their mirror offsets, and the kind of the end point
            // decides this for all three points.
            if (E.kind == 3) {
                u[k] = q.galvoX;
                v[k] = q.galvoY;
            } else if (plane == 0) {
                u[k] = q.X;
                v[k] = q.Y;
            } else if (plane == 1) {
                u[k] = q.X;
                v[k] = q.Z;
            } else {
                u[k] = q.Y;
                v[k] = q.Z;
            }
        }
    } else {
        g_teachArcPlane = 2;
        u[0] = S.Z, v[0] = S.C, u[1] = P.Z, v[1] = P.C, u[2] = E.Z, v[2] = E.C;
    }
    double cx = 0, cy = 0;
    if (!TeachCircleCentre(u[0], v[0], u[1], v[1], u[2], v[2], &cx, &cy)) return reject();
    // A radius above 9000000 is a line for practical purposes, even though det was not quite zero.
    // It is measured to the start and to the end point.
    if (std::hypot(cx - u[0], cy - v[0]) > 9000000.0 || std::hypot(cx - u[2], cy - v[2]) > 9000000.0)
        return reject();
    return true;
}

void SyncTeachViewCopies() {
    const COperatePanelDlg& d = g_operatePanel;
    g_panelSegmentKind = d.m_segmentKind.load();
    g_panelArcMode = d.m_arcMode.load();
    g_panelRecordBlock = d.m_teachBlock.load();
    // The view is given the number of the record to come: with the last record at 0 it gets 1.
    g_panelRecordNumber = d.m_teachPoint.load() + 1;
}

void StoreCurrentPositionInTeachRecord() {
    TeachPositionMm(g_positionMm);
    if (g_teachEditMode.load() == 1) {
        const int node = g_operatePanel.m_nodeNumber.load();
        const int block = g_operatePanel.m_teachBlock.load();
        const int b = g_teachSelBlock.load(), i = g_teachSelPoint.load();
        // Nodes count from 1 and records from 0. With a count of 3 the nodes 1 to 4 pass, which
        // are records 0 to 3. The selected block and point are checked separately, because they
        // are the ones used to index the table.
        if (block >= 0 && block < kTeachBlocks && node > 0 && node < g_teachCounts[block].load() + 2 && b >= 0 &&
            b < kTeachBlocks && i >= 0 && i < kTeachBlockRecords) {
            TeachPoint& p = g_teachTable[b][i];
            p.X = g_positionMm[0];
            p.Y = g_positionMm[1];
            p.Z = g_positionMm[2];
            p.C = g_positionMm[3];
            p.A = g_positionMm[4];
            p.B = g_positionMm[5];
        }
    }
    // Done outside correction too, where no table record is changed.
    for (int a = 0; a < 6; ++a) g_lastTeachPosMm[a] = g_positionMm[a];
}

void ShowCorrectionHint() {
    // One box at a time: the inputs and keys that ask for it are read again inside its own loop,
    // and each box would open the next without end.
    static std::atomic<bool> open{false};
    // The language test has to come first. If the exchange ran first, a return because of the
    // language would leave `open` set, and the hint would stay blocked from then on.
    if (g_chineseUi.load() != 1 || open.exchange(true)) return;
    ui::MessageBox("请点击 “下一点” 逐点修正");
    open = false;
}

// True means that the caller must stop: in correction no points are added. The five buttons are
// disabled after the hint has been closed.
bool COperatePanelDlg::RefuseInCorrection() {
    if (g_teachEditMode.load() != 1) return false;
    ShowCorrectionHint();
    for (int id : {kRunButton, kBackButton, kPauseButton, kContinueButton, kReturnButton}) EnableItem(id, false);
    return true;
}

// Moves recording on by one record; false, after a message, when the last block is full.
bool COperatePanelDlg::AdvanceTeachIndex() {
    int b = m_teachBlock.load();
    const int i = m_teachPoint.load();
    if (i < kTeachRecordsPerBlock - 1) {
        m_teachPoint = i + 1;
        // The count is set to the index of the newest record, so it equals m_teachPoint and is one
        // less than the number of records.
        g_teachCounts[b] = i + 1;
        return true;
    }
    if (b >= kTeachBlocks - 1) {
        // A full table is never overwritten.
        ui::MessageBox(g_chineseUi.load() == 1 ? "示教点已满，请结束示教" : "Teach table full, please end teaching");
        return false;
    }
    // A full block is followed by record 0 of the next one, and the caller stores its point there.
    ++b;
    m_teachBlock = b;
    m_teachPoint = 0;
    g_teachCounts[b] = 0;
    // Raised and not lowered here, so that the writer reaches every block in use.
    if (g_teachLastBlock.load() < b) g_teachLastBlock = b;
    return true;
}

// Takes the present position as a point. Outside arc mode, or for kinds below 1, it adds one
// straight record if an axis moved. In arc mode the phase decides: 1 stores the pass point and
// moves to phase 2, 2 stores the end point and sets -1. The saved pulses are updated at the end,
// so the next press measures its movement from here.
void COperatePanelDlg::TeachEndPoint() {
    const SyncAtExit sync;
    if (RefuseInCorrection()) return;
    if (g_teachEndActive.load() == 0) {
        DrawRefusal("不能点终点        ");
        return;
    }
    EnableItem(kBackButton, true);
    OnLayerChanged();
    const int kind = m_segmentKind.load();
    if (kind < 1 || m_arcMode.load() == 0) {
        double pos[6];
        TeachPositionMm(pos);
        bool atStart = true;
        for (int a = 0; a < 6; ++a) atStart = atStart && std::fabs(pos[a] - g_teachStartPosMm[a]) <= 0.01;
        // A spot taken within 0.01 of the start on all six axes is remembered by this flag,
        // because without a move no record is made for it. The program writer then puts the laser
        // words at the head.
        if (atStart && kind == 0) g_firstPointAtStart = 1;
        const int b = m_teachBlock.load();
        if (!TeachMoved()) {
            // Pressing again without a move changes the kind of the point already taken and adds
            // no second record.
            if (m_teachPoint.load() > 0) g_teachTable[b][m_teachPoint.load()].kind = kind;
        } else {
            if (m_teachPoint.load() == 0) {
                TeachPoint& r0 = g_teachTable[b][0];
                // Record 0 is where teaching began. Kind -1 makes the writer treat it as a dry
                // move, 0 as a spot weld.
                r0.kind = g_firstPointAtStart.load() == 1 ? 0 : -1;
                r0.arcDir = 0;
                r0.circleFlag = 0;
                r0.layer = g_weldLayer.load();
            }
            if (AdvanceTeachIndex()) {
                TeachPoint& p = TakePoint(m_teachBlock.load(), m_teachPoint.load(), kind);
                p.circleFlag = 0;
                p.arcDir = 0;
                for (int a = 0; a < 6; ++a) g_positionMm[a] = g_lastTeachPosMm[a] = pos[a];
                SetFace(kSlotPause, kPauseButton, 302);
                g_teachEndActive = 1;
                RedrawTeachView();
            }
        }
    } else {
        const int phase = g_teachArcPhase.load();
        if (phase == 1) {
            EnableItem(kPauseButton, true);
            SetFace(kSlotRun, kRunButton, 299);
            g_teachStartAllowed = 0;
            SetFace(kSlotPause, kPauseButton, 302);
            g_teachEndActive = 1;
            SetFace(kSlotContinue, kContinueButton, 303);
            g_teachArcPointActive = 0;
            const int b = m_teachBlock.load();
            // The pass point gets arcDir 1, the mark by which the writer finds an arc; the circle
            // choice is stored with it.
            if (TeachMoved()) {
                m_teachPoint = m_teachPoint.load() + 1;
                g_teachCounts[b] = m_teachPoint.load();
                TeachPoint& p = TakePoint(b, m_teachPoint.load(), kind);
                p.arcDir = 1;
                p.circleFlag = static_cast<uint8_t>(m_fullCircle.load());
                UpdateData(false);
            }
            if (GalvoMoved()) {
                m_teachPoint = m_teachPoint.load() + 1;
                g_teachCounts[b] = m_teachPoint.load();
                TeachPoint& p = g_teachTable[b][m_teachPoint.load()];
                // Mirror pulses are converted with the factors at index 4 and 5, those of A and B.
                p.galvoX = g_galvoPulses[0].load() * MmPerPulse(4);
                p.galvoY = g_galvoPulses[1].load() * MmPerPulse(5);
                p.arcDir = 1;
                p.circleFlag = static_cast<uint8_t>(m_fullCircle.load());
                p.kind = kind;
                p.layer = g_weldLayer.load();
            }
            // The next press of the end button takes the end point.
            g_teachArcPhase = 2;
        } else if (phase == 2) {
            g_teachArcPhase = -1;
            EnableItem(kRunButton, true);
            EnableItem(kContinueButton, true);
            SetFace(kSlotRun, kRunButton, 300);
            g_teachStartAllowed = 1;
            SetFace(kSlotPause, kPauseButton, 301);
            // The end button is now refused and the pass button allowed, so the next arc again has
            // to start with its pass point.
            g_teachEndActive = 0;
            SetFace(kSlotContinue, kContinueButton, 304);
            g_teachArcPointActive = 1;
            // A galvo end point is accepted without a move of the axes, since the mirrors may have
            // done all the work. AdvanceTeachIndex comes last in the condition so that a press
            // without a move uses up no record.
            if ((kind == 3 || TeachMoved()) && AdvanceTeachIndex()) {
                const int b = m_teachBlock.load(), i = m_teachPoint.load();
                TeachPoint& e = TakePoint(b, i, kind);
                e.arcDir = 2;
                e.galvoX = g_galvoPulses[0].load() * MmPerPulse(4);
                e.galvoY = g_galvoPulses[1].load() * MmPerPulse(5);
                const auto full = static_cast<uint8_t>(m_fullCircle.load());
                e.circleFlag = full;
                // The writer reads the circle mark on the pass point, so a full-circle choice
                // changed between the two presses has to reach that record too.
                if (i >= 1) g_teachTable[b][i - 1].circleFlag = full;
                // The result is not needed: when the points form no arc, the call itself clears
                // the marks on both records.
                CheckTeachArc(b, i, full != 0);
                TeachPositionMm(g_positionMm);
                for (int a = 0; a < 6; ++a) g_lastTeachPosMm[a] = g_positionMm[a];
                if (full) ComputeHeadMarkerPos();
                RedrawTeachView();
                if (full) ComputeHeadMarkerPos();
            } else {
                return;  // nothing moved: the ending below is skipped too
            }
        }
    }
    // TeachMoved and GalvoMoved compare with these copies. Without the update, a second press at
    // the same place would count as a move.
    for (int a = 0; a < 6; ++a) g_teachPrevPulses[a] = g_teachPulses[a].load();
    for (int a = 0; a < 2; ++a) g_galvoPrevPulses[a] = g_galvoPulses[a].load();
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ", static_cast<double>(m_coefficientA.load()));
    if (ui::Control* c = FindDlgItem(1120)) c->SetWindowText(text);
    std::snprintf(text, sizeof text, "%3d ", m_teachPoint.load());
    if (ui::Control* c = FindDlgItem(1114)) c->SetWindowText(text);
}

// Prepares the state that leads TeachEndPoint into its pass-point branch: arc mode on, kind at
// least 1 and phase 1. Afterwards the pass button is blocked until the end point has been taken.
void COperatePanelDlg::TeachPassPoint() {
    const SyncAtExit sync;
    if (g_teachArcPointActive.load() != 1) {
        DrawRefusal("不能点圆弧经过点");
        return;
    }
    g_continueEvent.Reset();
    m_arcMode = 1;
    if (m_segmentKind.load() <= 0) m_segmentKind = 1;
    g_teachArcPhase = 1;
    SetFace(kSlotPause, kPauseButton, 302);
    // Has to be set before the call, because TeachEndPoint refuses to work while this is 0.
    g_teachEndActive = 1;
    TeachEndPoint();
    SetFace(kSlotContinue, kContinueButton, 303);
    g_teachArcPointActive = 0;
}

void COperatePanelDlg::TeachToggleArc() {
    const SyncAtExit sync;
    if (RefuseInCorrection()) return;
    m_arcMode = m_arcMode.load() == 1 ? 0 : 1;
    if (m_arcMode.load() == 0) {
        // A full circle makes no sense without arc mode, so the mark and its check box are cleared
        // together.
        m_fullCircle = 0;
        if (ui::Control* c = FindDlgItem(1449)) c->SetCheck(0);
    }
    SetPanelMode(2);
    // In arc mode the pass point comes first, so the end button is refused; in line mode it is the
    // other way round.
    if (m_arcMode.load() == 1) {
        EnableItem(kContinueButton, true);
        SetFace(kSlotPause, kPauseButton, 301);
        g_teachEndActive = 0;
        SetFace(kSlotContinue, kContinueButton, 304);
        g_teachArcPointActive = 1;
    } else {
        EnableItem(kPauseButton, true);
        SetFace(kSlotPause, kPauseButton, 302);
        g_teachEndActive = 1;
        SetFace(kSlotContinue, kContinueButton, 303);
        g_teachArcPointActive = 0;
    }
    if (m_segmentKind.load() <= 0) m_segmentKind = 1;
}

// Works as a switch. Turning it on also turns arc mode on, because a circle is recorded as a pass
// and an end point. The mark is set before TeachToggleArc, which clears it only when leaving arc
// mode.
void COperatePanelDlg::OnFullCircle() {
    const SyncAtExit sync;
    if (m_fullCircle.load() == 1) {
        m_fullCircle = 0;
        return;
    }
    m_fullCircle = 1;
    if (m_arcMode.load() == 0) TeachToggleArc();
    EnableItem(kContinueButton, true);
    // A circle needs a welding kind: in teach mode galvo dry run (4) becomes galvo (3) and dry run
    // (-1) becomes the default (1).
    if (m_segmentKind.load() == 4) OnSegGalvo();
    else if (m_segmentKind.load() == -1) OnSegDefault();
}

void COperatePanelDlg::CheckSegmentRadio(int id) {
    // Sets the whole group, so the radio chosen before is cleared in the same pass.
    for (int r : {1457, 1458, 1459, 1461})
        if (ui::Control* c = FindDlgItem(r)) c->SetCheck(r == id ? 1 : 0);
}

void COperatePanelDlg::OnSegDefault() {
    const SyncAtExit sync;
    if (g_operatingMode.load() != kOperatingTeach) return;
    m_segmentKind = 1;
    CheckSegmentRadio(1457);
    EnableItem(kRunButton, true);
    EnableItem(kPauseButton, true);
    SetFace(kSlotPause, kPauseButton, 302);
    g_teachEndActive = 1;
}

// Shared by dry run and spot weld, which are taken as single points: arc mode and the full-circle
// mark are dropped, and the pass button is blocked.
void COperatePanelDlg::SetPlainSegment(int kind, int radio) {
    const SyncAtExit sync;
    if (g_operatingMode.load() != kOperatingTeach) return;
    m_segmentKind = kind;
    if (m_arcMode.load() == 1) TeachToggleArc();
    CheckSegmentRadio(radio);
    EnableItem(kRunButton, true);
    SetFace(kSlotPause, kPauseButton, 301);
    g_teachEndActive = 0;
    SetFace(kSlotContinue, kContinueButton, 303);
    g_teachArcPointActive = 0;
    m_fullCircle = 0;
    if (ui::Control* c = FindDlgItem(1449)) c->SetCheck(0);
}

void COperatePanelDlg::OnSegDryRun() { SetPlainSegment(-1, 1458); }
void COperatePanelDlg::OnSegSpotWeld() { SetPlainSegment(0, 1459); }
void COperatePanelDlg::OnSegWeldCircle() {}

void COperatePanelDlg::OnSegGalvo() {
    const SyncAtExit sync;
    if (g_operatingMode.load() != kOperatingTeach) return;
    m_segmentKind = 3;
    EnableItem(kRunButton, true);
    EnableItem(kPauseButton, true);
}

void COperatePanelDlg::OnSegGalvoDryRun() {
    const SyncAtExit sync;
    if (g_operatingMode.load() != kOperatingTeach) return;
    m_segmentKind = 4;
    EnableItem(kRunButton, true);
    // Both the end and the pass button are disabled for this kind.
    EnableItem(kPauseButton, false);
    EnableItem(kContinueButton, false);
}

void COperatePanelDlg::OnTeachStepChanged(int axis) {
    // The edit's text has to reach m_teachSteps first, as the value is read from there below.
    UpdateData(true);
    g_panelEditFocus = 0;
    if (axis >= 0 && axis < 4) g_teachStep[axis] = m_teachSteps[axis].load();
}

void COperatePanelDlg::OnCoefficientAChanged() {
    UpdateData(true);
    g_panelEditFocus = 0;
    g_coefficientA = m_coefficientA.load();
}

// Steps back in one of two ways. In correction it undoes the jogs made at the selected node and
// stores the restored position. While recording it drives to the previous record and drops the
// current one. At record 0 it makes no move, so it does not cross into the block before.
void COperatePanelDlg::TeachBack() {
    const SyncAtExit sync;
    g_machineReady = 0;
    ui::Dc dc;
    ui::Dc* pdc = nullptr;
    if (ui::View* pane = g_drawPane.load()) {
        dc = pane->GetDC();
        pdc = &dc;
    }
    if (g_teachEditMode.load() == 1) {
        // Undo the jogs since the node was reached.
        double d[6];
        bool any = false;
        for (int a = 0; a < 6; ++a) {
            d[a] = -g_nodeMovePulses[a].load() * MmPerPulse(a);
            any = any || g_nodeMovePulses[a].load() != 0;
        }
        if (any) {
            ResetFeedOverride();
            ExecLinearMoveMultiAxis(pdc, d[0], d[1], d[2], d[4], d[5], d[3], 0, 0, 0.65 * g_rapidSpeed.load(), 3,
                                    nullptr, 1);
        }
        // The counters are put back first, because StoreCurrentPositionInTeachRecord works out the
        // position from them. The jog counters go to 0 so that a second press does not undo the
        // same distance again.
        for (int a = 0; a < 6; ++a) {
            g_teachPulses[a] -= g_nodeMovePulses[a].load();
            g_nodeMovePulses[a] = 0;
        }
        StoreCurrentPositionInTeachRecord();
    } else if (m_teachPoint.load() > 0) {
        const int b = m_teachBlock.load();
        const int i = m_teachPoint.load();
        TeachPoint& cur = g_teachTable[b][i];
        double pos[6];
        TeachPositionMm(pos);
        cur.X = pos[0], cur.Y = pos[1], cur.Z = pos[2], cur.C = pos[3], cur.A = pos[4], cur.B = pos[5];
        if (cur.arcDir == 0) {
            m_arcMode = 0;
            g_teachArcPhase = 0;
        } else if (cur.arcDir == 1) {
            m_arcMode = 1;
            g_teachArcPhase = 0;
        } else {
            m_arcMode = 1;
            g_teachArcPhase = 1;
        }
        const TeachPoint& prev = g_teachTable[b][i - 1];
        const double target[6] = {prev.X, prev.Y, prev.Z, prev.C, prev.A, prev.B};
        double d[6];
        for (int a = 0; a < 6; ++a) d[a] = target[a] - pos[a];
        ResetFeedOverride();
        ExecLinearMoveMultiAxis(pdc, d[0], d[1], d[2], d[4], d[5], d[3], 0, 0, 0.65 * g_rapidSpeed.load(), 3, nullptr,
                                1);
        // The record itself stays in the table but lies beyond the count lowered below, and the
        // next point overwrites it.
        m_teachPoint = i - 1;
        for (int a = 0; a < 6; ++a) {
            const double mm = MmPerPulse(a);
            // A factor of 0 gives 0 pulses instead of a division by zero. The quotient is cut to
            // whole pulses: 2.5 mm at 0.4 mm gives 6. The position is then worked out again from
            // the pulses as 2.4, so counter and position agree.
            const int pulses = mm > 0 ? static_cast<int>(target[a] / mm) : 0;
            g_teachPulses[a] = pulses;
            // Equal counters mean that nothing has moved yet, so pressing the end button at once
            // adds no record.
            g_teachPrevPulses[a] = pulses;
            g_positionMm[a] = g_lastTeachPosMm[a] = pulses * mm;
        }
        GrowTeachExtents(prev);
        UpdateTeachScale();
        g_teachCounts[b] = g_teachCounts[b].load() - 1;
        ComputeHeadMarkerPos();
        RedrawTeachView();
    }
    g_machineReady = 1;
}

void COperatePanelDlg::AddTeachHandlers() {
    AddCommand(1449, [this] { OnFullCircle(); });
    AddCommand(1457, [this] { OnSegDefault(); });
    AddCommand(1458, [this] { OnSegDryRun(); });
    AddCommand(1459, [this] { OnSegSpotWeld(); });
    AddCommand(1461, [this] { OnSegWeldCircle(); });
    AddCommand(1462, [this] { OnSegGalvo(); });
    AddCommand(1463, [this] { OnSegGalvoDryRun(); });
    AddCommand(1362, [this] { OnMoveToNode(); });
    // Controls 1115 to 1118 belong to step axes 0 to 3. The value is taken over when the edit
    // loses the focus and not at each key. `i` is captured by value because the loop variable is
    // gone when the handler runs.
    for (int i = 0; i < 4; ++i) AddNotify(1115 + i, ui::EN_KILLFOCUS, [this, i] { OnTeachStepChanged(i); });
    AddNotify(1120, ui::EN_KILLFOCUS, [this] { OnCoefficientAChanged(); });
    g_storePositionInTeachRecord = StoreCurrentPositionInTeachRecord;
}
