// The teach programming command: teach mode from the present position, or the open program
// loaded back into the teach table for point-by-point correction.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/axis_counters.h"
#include "core/geometry.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "panel/command_gate.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "panel/teach_program.h"
#include "panel/teach_record.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/draw_view.h"
#include "program/plot.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "programming/settings_dialogs.h"

namespace {

// Rebuilds teach table records from program rows and brings the panel into teach mode.
// RunTeachProgramCommand checks that a move is allowed, resets the teach state and writes the
// start position into record 0 of block 0; only then does it call LoadProgramIntoTeachTable, which
// copies that record into a first point lying at zero. The loader walks the rows once, carrying
// the coordinate mode, laser state, layer, marker and last position from row to row. The operating
// mode changes only at the very end, so an earlier return leaves it as it was.
constexpr double kPi = std::numbers::pi;

struct Word {
    char letter;
    double value;
};

// The words of a row in order: a letter and the number right after it (C locale).
std::vector<Word> Words(const char* text) {
    std::vector<Word> out;
    const char* end = text + std::strlen(text);
    for (const char* p = text; p < end; ++p) {
        const char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) continue;
        const char* q = p + 1;
        while (q < end && *q == ' ') ++q;
        const char* num = q;
        // std::from_chars accepts a minus but not a plus, so the plus has to be stepped over here.
        if (num < end && *num == '+') ++num;
        double v = 0;
        auto r = std::from_chars(num, end, v);
        if (r.ec == std::errc()) {
            out.push_back({static_cast<char>(c & ~0x20), v});
            // One short of the number's end, because the loop's ++p then lands on the first
            // character after it.
            p = r.ptr - 1;
        }
    }
    return out;
}

// Row i, up to `last`, holds the word outside its comments (a lone letter: some word of it).
bool Holds(int i, int last, const char* word) { return i <= last && rowscan::RowHolds(i, word); }

// A row counts as a point when it has an axis letter and no M anywhere. Only capitals are looked
// for, and an empty row is not a point.
bool IsPointLine(const char* t) {
    if (std::strchr(t, 'M')) return false;
    for (const char* p = t; *p; ++p)
        if (std::strchr("XYZCAB", *p)) return true;
    return false;
}

}  // namespace

// Fills g_teachTable from the program and returns the status, with the row at fault when the table
// is too small. Block 0 starts at index 0 because record 0 already holds the start position, so
// its first point goes to record 1. On an early return the records written so far remain in the
// table; the caller deals with them.
TeachLoadResult LoadProgramIntoTeachTable(int lastIndex) {
    TeachLoadResult res;
    bool incremental = false, laserOn = false, galvo = false, anyMove = false;
    double pos[6] = {0, 0, 0, 0, 0, 0};
    int layer = 1, marker = -2, block = 0, index = 0;
    // The closing return and "M02" stay unread; the store's blank end row does not count.
    int lastText = std::min(lastIndex, kMaxProgramLines - 1);
    while (lastText > 0 && g_programLines[lastText].text[0] == '\0') --lastText;
    // With the last text in row 12, rows 0 to 10 are read.
    const int readLast = lastText - 2;
    const int rowsEnd = lastIndex;       // look-ahead may read up to the last row
    g_teachLastBlock = 0;
    rowscan::CodeRow code;
    for (int row = 0; row <= readLast; ++row) {
        // The row's text without its comments, for the points; its words for the rest.
        rowscan::ReadCodeRow(row, code);
        const char* t = code.text;
        auto Has = [&code](const char* word) { return rowscan::Holds(code, word); };
        if (Has("G32") || Has("G07")) {
            res.status = TeachLoadResult::kAbandoned;
            return res;
        }
        // Such a row must be skipped here: the A in its text would otherwise make it a point line
        // and the number would be taken as an A axis value.
        if (code.Has(rowscan::kLABL) && (Has("A1") || Has("A2"))) {
            ++res.stationLabels;
            continue;
        }
        if (Has("G90")) incremental = false;
        if (Has("G91")) incremental = true;
        if (Has("G95")) galvo = true;
        if (Has("G96")) galvo = false;
        // M19 opens the next block. Index goes to -1, so the first point of this block lands in
        // record 0, unlike block 0, where that record is the start position.
        if (Has("M19")) {
            if (block + 1 >= kTeachBlocks) {
                res.status = TeachLoadResult::kTooLarge;
                res.line = row;
                return res;
            }
            ++block;
            g_teachLastBlock = block;
            g_teachCounts[block] = 0;
            index = -1;
            continue;
        }
        if (Has("M07")) {
            laserOn = true;
            const std::vector<Word> w = Words(t);
            bool hasP = false;
            for (const Word& x : w)
                if (x.letter == 'P') hasP = true;
            // N sets the layer only when the row also has a P; it is rounded and held to 1..5, so
            // N7 gives layer 5. Without P the previous layer stays in force.
            if (hasP)
                for (const Word& x : w)
                    if (x.letter == 'N') layer = std::clamp(static_cast<int>(std::lround(x.value)), 1, 5);
            // The marker tells the next point what kind of M07 came before it: 0 when M08 follows
            // at once, 1 when there is no P and a G row follows, 3 in galvo mode whatever follows,
            // -2 for none of these. It goes back to -2 once a point has been stored.
            if (Holds(row + 1, rowsEnd, "M08")) marker = 0;
            else if (!hasP && Holds(row + 1, rowsEnd, "G")) marker = 1;
            else marker = -2;
            if (galvo) marker = 3;
            continue;
        }
        if (Has("M08")) {
            laserOn = false;
            continue;
        }
        // Axis words in these rows are not travel, so they neither make a point nor change pos.
        if (Has("G92") || Has("G64")) continue;
        const bool g00 = Has("G00") || Has("G0");
        if (g00 && galvo) marker = 4;
        // Settles the kind of the start record, and only before the first point has been read: -1
        // when another G00 follows directly, otherwise 0.
        if (g00 && !anyMove && marker != -2 && laserOn) {
            g_teachTable[0][0].kind = Holds(row + 1, rowsEnd, "G00") ? -1 : 0;
        }
        if (!IsPointLine(t)) continue;

        const std::vector<Word> w = Words(t);
        const bool arc = Has("G02") || Has("G03");
        const bool space = Has("G12") || Has("G13");
        // To be called before put, which writes without a bounds check. An arc asks for both its
        // records at once, so it is never stored by half.
        auto need = [&](int records) {
            if (index + records >= kTeachBlockRecords) {
                res.status = TeachLoadResult::kTooLarge;
                res.line = row;
                return false;
            }
            return true;
        };
        // The kind from laser state and marker alone. It stands for rows with bare axis words; the
        // G codes handled below may replace it.
        int kind = laserOn ? (marker == 3 ? 3 : 1) : (marker == 4 ? 4 : 0);
        // Appends one record to the current block. g_teachCounts holds the index of the last
        // record, not the number of records: block 0 with its start and two points has a count of
        // 2.
        auto put = [&](const double p[6], int dir, int k) {
            ++index;
            TeachPoint& r = g_teachTable[block][index];
            r.X = p[0], r.Y = p[1], r.Z = p[2], r.C = p[3], r.A = p[4], r.B = p[5];
            r.kind = k;
            r.arcDir = dir;
            r.circleFlag = 0;
            r.layer = layer;
            g_teachCounts[block] = index;
            GrowTeachExtents(r);
            return &r;
        };
        anyMove = true;
        if (arc || space) {
            std::vector<Word> xs, ys, zs;
            double I = 0, J = 0;
            for (const Word& x : w) {
                if (x.letter == 'X') xs.push_back(x);
                if (x.letter == 'Y') ys.push_back(x);
                if (x.letter == 'Z') zs.push_back(x);
                if (x.letter == 'I') I = x.value;
                if (x.letter == 'J') J = x.value;
            }
            // The n-th word of an axis as an absolute coordinate; a missing word keeps the present
            // position. In incremental mode both pass and end point count from the row's start,
            // since pos moves only after both are stored. From X = 10, "X5 ... X8" gives 15 and
            // 18.
            auto coord = [&](const std::vector<Word>& v, size_t n, int axis) {
                if (v.size() <= n) return pos[axis];
                return incremental ? pos[axis] + v[n].value : v[n].value;
            };
            // An arc is stored as kind 1 even when the laser is off; only the galvo kind 3 is
            // kept.
            if (kind != 3) kind = 1;
            if (space && xs.size() >= 2) {
                if (!need(2)) return res;
                double p[6] = {coord(xs, 0, 0), coord(ys, 0, 1), coord(zs, 0, 2), pos[3], pos[4], pos[5]};
                double e[6] = {coord(xs, 1, 0), coord(ys, 1, 1), coord(zs, 1, 2), pos[3], pos[4], pos[5]};
                // An arc takes two records, arcDir 1 for the pass point and 2 for the end point.
                // Its start is the point stored before them.
                put(p, 1, kind);
                put(e, 2, kind);
                std::copy(e, e + 6, pos);
                marker = -2;
                continue;
            }
            if (arc && xs.size() >= 2 && ys.size() >= 2) {
                if (!need(2)) return res;
                double p[6] = {coord(xs, 0, 0), coord(ys, 0, 1), pos[2], pos[3], pos[4], pos[5]};
                double e[6] = {coord(xs, 1, 0), coord(ys, 1, 1), pos[2], pos[3], pos[4], pos[5]};
                put(p, 1, kind);
                put(e, 2, kind);
                std::copy(e, e + 6, pos);
                marker = -2;
                continue;
            }
            if (arc && (std::fabs(I) > 0.02 || std::fabs(J) > 0.02)) {
                if (!need(2)) return res;
                const double ex = coord(xs, 0, 0), ey = coord(ys, 0, 1);
                const double cx = pos[0] + I, cy = pos[1] + J;
                const double r = std::sqrt(I * I + J * J);
                // The angle from the centre to the start, hence the negated offsets.
                double a0 = VectorAngle(-I, -J);
                double a1 = VectorAngle(ex - cx, ey - cy);
                // Shifts one angle by a turn so that the sweep is positive for G03 and negative
                // otherwise. From (10, 0) with I-10 J0, G03 to (0, 10) sweeps from 0 to 90
                // degrees, and the pass point at half the sweep is (7.071, 7.071).
                if (Has("G03")) {
                    if (a1 <= a0) a0 -= 2 * kPi;
                } else if (a1 >= a0) {
                    a1 -= 2 * kPi;
                }
                double s = a1 - a0;
                if (std::fabs(s) < 0.001) s = 2 * kPi;
                const bool full = std::fabs(std::fabs(s) - 2 * kPi) < 0.001;
                // The end of a full circle coincides with its start, so three distinct points are
                // needed to define it. Pass and end point are put at 0.2 and 0.4 of the turn:
                // starting at angle 0 on radius 10, that is 72 degrees (3.090, 9.511) and 144
                // degrees (-8.090, 5.878).
                const double ap = a0 + (full ? 0.2 : 0.5) * s;
                double p[6] = {cx + r * std::cos(ap), cy + r * std::sin(ap), pos[2], pos[3], pos[4], pos[5]};
                double e[6] = {ex, ey, pos[2], pos[3], pos[4], pos[5]};
                if (full) {
                    const double ae = a0 + 0.4 * s;
                    e[0] = cx + r * std::cos(ae);
                    e[1] = cy + r * std::sin(ae);
                }
                const int startIndex = index;
                TeachPoint* pp = put(p, 1, kind);
                TeachPoint* ep = put(e, 2, kind);
                if (full) {
                    pp->circleFlag = ep->circleFlag = 1;
                    // The start belongs to the circle too and gets the flag. Right after M19 the
                    // index is -1 and the block has no start record to mark.
                    if (startIndex >= 0) g_teachTable[block][startIndex].circleFlag = 1;
                }
                pos[0] = ex;  // a full circle ends where it started
                pos[1] = ey;
                marker = -2;
                continue;
            }
            // No centre and no pass point: a straight point to its end.
        }
        if (!need(1)) return res;
        static const char kAxes[6] = {'X', 'Y', 'Z', 'C', 'A', 'B'};
        // Only the first word of each axis counts, and axes not named keep their value. The order
        // X Y Z C A B is that of pos and of the records put fills.
        for (int a = 0; a < 6; ++a)
            for (const Word& x : w)
                if (x.letter == kAxes[a]) {
                    pos[a] = incremental ? pos[a] + x.value : x.value;
                    break;
                }
        if (g00) {
            if (marker == 4) kind = 4;
            else if (marker == 0) kind = 0;
            else kind = -1;
            // Looks at what follows the rapid. Another G00 makes it -1; otherwise up to five rows
            // are searched, ending at the first with a G word. M07 directly followed by M08 gives
            // 0, M02 gives -1. So "G00 X10", "M07", "M08" stores kind 0.
            if (Holds(row + 1, rowsEnd, "G00")) {
                kind = -1;
            } else {
                for (int k = row + 1; k <= row + 5 && k <= rowsEnd; ++k) {
                    if (Holds(k, rowsEnd, "G")) break;
                    if (Holds(k, rowsEnd, "M07") && Holds(k + 1, rowsEnd, "M08")) kind = 0;
                    if (Holds(k, rowsEnd, "M02")) kind = -1;
                }
            }
        } else if (Has("G01") || Has("G1")) {
            if (kind != 3) kind = 1;
        }
        TeachPoint* r = put(pos, 0, kind);
        // A first point within 0.001 of zero on all six axes stands for the start position and
        // takes the coordinates of record 0. pos itself stays at zero, so later incremental rows
        // still count from the program's own origin.
        if (block == 0 && index == 1) {
            bool origin = true;
            for (int a = 0; a < 6; ++a) origin = origin && std::fabs(pos[a]) <= 0.001;
            if (origin) {
                const TeachPoint& s = g_teachTable[0][0];
                r->X = s.X, r->Y = s.Y, r->Z = s.Z, r->C = s.C, r->A = s.A, r->B = s.B;
            }
        }
        marker = -2;
    }
    return res;
}

void RunTeachProgramCommand() {
    COperatePanelDlg& panel = g_operatePanel;
    if (!MayMove(MoveCommand::kTeachIn)) return;
    if (g_machineReady.load() != 1 || g_motionBusy.load() == 1) return;
    g_teachEditMode = 0;
    // In absolute mode the counters mean nothing before homing, so the command stops here unless
    // g_programRewriteFlag is 1.
    if (g_absCoordMode.load() != 0 && g_homed.load() == 0 && g_programRewriteFlag.load() != 1) {
        ui::MessageBox(g_chineseUi.load() == 1 ? "开机或碰极限后请先回零" : "Home First");
        return;
    }
    if (g_operatingMode.load() == kOperatingTeach || g_teachCommandBusy.load() == 1) return;
    g_teachSessionFlag = 1;
    // Blocks a second start while this one is under way. Each return below has to clear it, or the
    // command would refuse from then on.
    g_teachCommandBusy = 1;
    g_teachTable[0][0].kind = -1;

    panel.m_segmentKind = 1;
    panel.m_teachPoint = 0;
    g_weldLayer = 1;
    g_lastWeldLayerWritten = 0;
    panel.m_layer = 1;
    panel.m_fullCircle = 0;
    panel.m_arcMode = 0;
    for (auto& c : g_teachCursor) c = 0;
    g_viewOffsetX = 20;
    g_viewOffsetY = 380;
    g_residueX = g_residueY = g_residueZ = g_residueC = g_residueA = g_residueB = 0;
    g_viewPanX = 0;
    g_viewPanY = 0;
    if (g_absCoordMode.load() == 0) {
        g_posX = 0;
        g_posY = 0;
        g_posZ = 0;
        g_posC = 0;
        for (int id : {1326, 1327, 1328, 1329}) SetCoordinateBarText(id, "0.0000 ");
    }
    panel.StopAndReset();

    for (auto& p : g_teachPulses) p = 0;
    for (auto& p : g_galvoPulses) p = 0;
    for (auto& p : g_galvoPrevPulses) p = 0;
    EmptyTeachTable();
    TeachPoint& r00 = g_teachTable[0][0];
    // In absolute mode record 0 becomes the present position, counter times equivalent: 1000
    // pulses at 0.01 mm give 10 mm. The arrays follow the table's axis order, with C before A and
    // B.
    if (g_absCoordMode.load() != 0) {
        const int counters[6] = {g_posX.load(), g_posY.load(), g_posZ.load(), g_posC.load(), g_posA.load(), g_posB.load()};
        static std::atomic<double>* const kMm[6] = {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ,
                                                    &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB};
        double mm[6];
        for (int a = 0; a < 6; ++a) {
            g_teachPulses[a] = counters[a];
            g_teachPrevPulses[a] = counters[a];
            mm[a] = counters[a] * kMm[a]->load();
        }
        r00.X = mm[0], r00.Y = mm[1], r00.Z = mm[2], r00.C = mm[3], r00.A = mm[4], r00.B = mm[5];
    } else {
        for (auto& p : g_teachPrevPulses) p = 0;
    }
    r00.kind = -1;
    const double start[6] = {r00.X, r00.Y, r00.Z, r00.C, r00.A, r00.B};
    // The target, the last taught position and the teach start begin equal, so the first
    // difference taken between them is zero. This needs record 0 to be filled already.
    for (int a = 0; a < 6; ++a) g_positionMm[a] = g_lastTeachPosMm[a] = g_teachStartPosMm[a] = start[a];
    g_firstPointAtStart = 0;

    TeachLoadResult loaded;
    const int last = g_lastLineIndex.load();
    // With a last row index of 4 or less nothing is loaded, and teaching begins from the start
    // record alone.
    if (last > 4) {
        loaded = LoadProgramIntoTeachTable(last);
        g_teachEditMode = 1;
        if (loaded.status != TeachLoadResult::kLoaded) {
            g_teachSessionFlag = 0;
            g_teachCommandBusy = 0;
            if (loaded.status == TeachLoadResult::kTooLarge) {
                // What was read stays out of use: teaching starts again from an empty table.
                EmptyTeachTable();
                g_teachEditMode = 0;
                char text[128];
                std::snprintf(text, sizeof text,
                              g_chineseUi.load() == 1 ? "第%d行: 程序太大, 不能示教修正" : "Line %d: program too large to correct",
                              EditorLineNumber(loaded.line));
                ui::MessageBox(text);
            }
            return;
        }
        UpdateTeachScale();
    }
    // The reset above zeroed this entry; 10 is the value used when nothing since has set it to at
    // least 0.1.
    if (g_teachCursor[4].load() < 0.1f) g_teachCursor[4] = 10;
    g_teachCommandBusy = 0;

    // Two or more station label rows end the command here, with the table loaded but teach mode
    // not entered. The message appears only in the Chinese interface and when g_programRewriteFlag
    // is not 1.
    if (loaded.stationLabels >= 2) {
        if (g_programRewriteFlag.load() != 1 && g_chineseUi.load() == 1) ui::MessageBox("双工位要求分开矫正");
        g_teachSessionFlag = 0;
        return;
    }
    g_operatingMode = kOperatingTeach;
    panel.SetPanelMode(2);
    if (ui::Control* c = panel.FindDlgItem(COperatePanelDlg::kRunButton)) c->SetFocus();
    panel.m_teachPoint = 0;
    panel.m_arcMode = 0;
    panel.m_nodeNumber = 0;
    panel.m_teachBlock = 0;
    g_teachSelBlock = 0;
    g_teachSelPoint = 0;
    // Goes before the redraw, so that the views paint from copies that match the new table and
    // selection.
    SyncTeachViewCopies();
    if (g_document) g_document->UpdateAllViews();
}
