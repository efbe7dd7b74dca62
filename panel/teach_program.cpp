// The end of teaching: the return to the start point, the teach table written as the program
// "temp" (or the corrected program under its own name), and its opening as the document.
#include "panel/teach_program.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/card_link.h"
#include "core/geometry.h"
#include "core/log.h"
#include "core/options.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "panel/teach_record.h"
#include "platform/sys/files.h"
#include "platform/ui/app.h"
#include "platform/ui/dc.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/view.h"
#include "program/document.h"
#include "program/row_scan.h"
#include "program/store.h"

// Turns the recorded teach points into G-code text and makes that text the open program. TeachEnd
// drives the sequence: it moves the axes back to the first record, has TeachTableToProgram build
// the text in memory, keeps a copy of a corrected file, replaces the file and opens it in the
// document. The builder walks the blocks record by record and carries the last position, the laser
// state and the last arc direction along, so what one record writes depends on those before it.
// The two counters here are shared with WriteWeldLayerCodes: one spares repeated layer codes, the
// other tells TeachEnd that codes were written.
std::atomic<int> g_lastWeldLayerWritten{-1};
std::atomic<int> g_weldCodesWritten{0};

namespace {

using namespace std::chrono_literals;

// Layers outside 1..5 are pulled to the nearest end, so 0 gives 1 and 9 gives 5; the result less
// one is a usable index into the layer tables.
int ClampLayer(int layer) { return layer < 1 ? 1 : (layer > 5 ? 5 : layer); }

// The axis order is X, Y, Z, C, A, B, with C before A and B. Arrays of six in this code use the
// same order, and `a` must be 0..5 because nothing checks it.
double Coord(const TeachPoint& p, int a) {
    const double v[6] = {p.X, p.Y, p.Z, p.C, p.A, p.B};
    return v[a];
}

// One axis that is off by 0.001 or more is enough. Smaller differences count as the same place, so
// rounding noise produces no extra moves.
bool Differs(const TeachPoint& p, const double last[6]) {
    for (int a = 0; a < 6; ++a)
        if (std::fabs(Coord(p, a) - last[a]) >= 0.001) return true;
    return false;
}

void SetLast(double last[6], const TeachPoint& p) {
    for (int a = 0; a < 6; ++a) last[a] = Coord(p, a);
}

// A program being written into memory; fputs and fprintf as to a file.
class Out {
public:
    // open_memstream keeps buf_ and size_ up to date through the pointers given here, but their
    // values hold only after a flush or close.
    Out() { f_ = open_memstream(&buf_, &size_); }
    // The stream is closed before the buffer is freed, because closing can still write to it. The
    // buffer belongs to this object once the stream has made it.
    ~Out() {
        if (f_) std::fclose(f_);
        std::free(buf_);
    }
    // A copy would close the same stream and free the same buffer a second time.
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;
    FILE* f() const { return f_; }
    std::string Take() {
        // Without the flush, buf_ and size_ could lag behind what was printed and the end of the
        // program would be cut off.
        std::fflush(f_);
        return std::string(buf_, size_);
    }

private:
    char* buf_ = nullptr;
    size_t size_ = 0;
    FILE* f_ = nullptr;
};

void LaserOffWords(FILE* f) {
    // The count is limited to the size of the word table, so a bad setting cannot make the loop
    // read past it.
    const int n = std::clamp(g_laserOffWordCount.load(), 0, kLaserWords);
    for (int i = 0; i < n; ++i) std::fprintf(f, "%s\n", g_laserOffWords[i]);
}

// Layer codes are forced here: after the laser was off they must be written again even when the
// layer has not changed. A call with force 0 for the same layer directly afterwards then writes
// nothing.
void LaserOnBlock(FILE* f, int layer) {
    WriteLaserOnBlock(f);
    WriteWeldLayerCodes(layer, f, 1);
}

// Z, C, A and B words: written when not 0 or when the last point's was not 0.
void OptionalAxes(FILE* f, const TeachPoint& r, const double last[6]) {
    static const char kName[6] = {'X', 'Y', 'Z', 'C', 'A', 'B'};
    // X and Y are left out because the callers print them first. A return to zero has to be
    // printed: with the last C at 90 and the new one at 0, the line gets C0.0000, since an omitted
    // word would leave the axis at 90.
    for (int a = 2; a < 6; ++a) {
        const double v = Coord(r, a);
        if (std::fabs(v) >= 0.001 || last[a] != 0) std::fprintf(f, " %c%.4f", kName[a], v);
    }
}

// The sign gives the turning direction: positive is counter-clockwise. For (10,0) and (10,10) it
// is 10*10 - 0*10 = 100, which the arc code writes as G03.
double Cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

}  // namespace

void WriteWeldLayerCodes(int layer, FILE* file, int force) {
    // The comparison uses the layer as passed, before clamping, and the same unclamped value is
    // stored below.
    if (layer == g_lastWeldLayerWritten.load() && force == 0) return;
    // Station 1 selects the second row of the layer tables and the R suffix; any other value
    // selects the first row and L. Layer 2 on station 0 reads slot 1 and prints N2 with L.
    const int station = g_laserStation.load() == 1 ? 1 : 0;
    const int slot = ClampLayer(layer) - 1;
    std::fprintf(file, "M07 F%.2f Z%.2f P%.2f N%1d%s", static_cast<double>(g_layerPwmFreq[station][slot]),
                 static_cast<double>(g_layerPwmDuty[station][slot]), static_cast<double>(g_layerDaPower[station][slot]),
                 slot + 1, station == 1 ? " R\n" : " L\n");
    std::fputs("M07\n", file);
    std::fprintf(file, "F%.1f\n", static_cast<double>(g_layerSpeed[station][slot]));
    g_lastWeldLayerWritten = layer;
    // TeachEnd clears this before it builds the text and later reads it as one of the signs that
    // there is a program worth opening.
    g_weldCodesWritten = 1;
}

std::string TeachTableToProgram(const double d[6], int turns) {
    Out out;
    FILE* f = out.f();
    std::fputs("G90\nG64\n", f);
    const int rows = std::clamp(g_outMLineCount, 0, kOutMRows);
    // The head of the M-code rows is copied up to the first row that holds M07; from there on the
    // writer produces the laser codes itself.
    for (int r = 0; r < rows && !rowscan::TextHolds(g_outMLines[r], "M07"); ++r) std::fprintf(f, "%s\n", g_outMLines[r]);

    const int lastBlock = std::clamp(g_teachLastBlock.load(), 0, kTeachBlocks - 1);
    // The writer zeroes and reorders on copies: the table keeps what was taught.
    std::vector<std::vector<TeachPoint>> blocks(lastBlock + 1);
    std::vector<int> counts(lastBlock + 1);
    for (int b = 0; b <= lastBlock; ++b) {
        // A count is the index of the block's last record, not the number of records. A count of 3
        // therefore copies four records, 0 to 3, which is why the end pointer has one added.
        counts[b] = std::clamp(g_teachCounts[b].load(), 0, kTeachBlockRecords - 1);
        blocks[b].assign(g_teachTable[b], g_teachTable[b] + counts[b] + 1);
    }
    TeachPoint& r00 = blocks[0][0];
    r00.layer = ClampLayer(r00.layer);
    // A spot weld at the very start needs no move, so its laser on and off words are written here,
    // ahead of the loop. The G00 branch below leaves out a spot at the start position for the same
    // reason.
    if (r00.kind == 0 || g_firstPointAtStart.load() == 1) {
        LaserOnBlock(f, r00.layer);
        LaserOffWords(f);
    }
    // The mark counts for one program; TeachEndPoint sets it again when a spot is taken at the
    // start.
    g_firstPointAtStart = 0;

    bool laserOn = false;
    int seq = 0;
    // The position before the first record is taken as zero on all axes, so a first record at zero
    // writes no move.
    double last[6] = {0, 0, 0, 0, 0, 0};
    // Galvo points are stored as offsets. This base turns them into positions and moves on with
    // each G00 that is written: base X 100 and offset 2.5 give X102.5000.
    double dryX = r00.X, dryY = r00.Y;
    // Kept across records, so an arc whose cross product is exactly zero takes the direction of
    // the arc before it.
    bool ccw = true;
    bool lastClosesCircle = false;
    const bool absMode = g_absCoordMode.load() != 0;
    const bool editMode = g_teachEditMode.load() == 1;

    for (int b = 0; b <= lastBlock; ++b) {
        if (b > 0) std::fputs("M09\n", f);
        std::vector<TeachPoint>& blk = blocks[b];
        int n = counts[b];
        // When correcting with absolute coordinates, the last record of a block is not written. A
        // block with count 0 then has n = -1 and its loop does not run at all.
        if (editMode && absMode) n -= 1;
        for (int i = 0; i <= n; ++i) {
            TeachPoint& R = blk[i];
            R.layer = ClampLayer(R.layer);
            // A dry move must not start with the laser on, so the off words go out before the G00
            // of this record.
            if (R.kind < 0 && laserOn) {
                LaserOffWords(f);
                laserOn = false;
            }
            // The laser comes on once at the start of a run of weld records and stays on through
            // the following ones. The position test keeps it off for a weld record that repeats
            // the last point.
            if ((R.kind == 1 || R.kind == 3) && !laserOn && Differs(R, last)) {
                LaserOnBlock(f, R.layer);
                laserOn = true;
            }
            // A pass point needs its start before it and its end after it in this block.
            const bool arc = R.arcDir == 1 && i >= 1 && i + 1 <= n;
            // Straight records end here with `continue`. A pass point that lacks a start or an end
            // within the block also takes this branch and becomes an ordinary point.
            if (!arc) {
                // In plane 2 the work is done by Z and C, so X and Y are written as 0. This
                // changes the copies made above and not the taught table.
                if (g_teachArcPlane.load() == 2) R.X = R.Y = 0;
                if (Differs(R, last)) {
                    if (R.kind == 1 || R.kind == 3) {
                        // Writes codes if the layer changed within a running weld. Right after
                        // LaserOnBlock it writes nothing, because that call has just stored this
                        // layer.
                        WriteWeldLayerCodes(R.layer, f, 0);
                        std::fprintf(f, "N%d G01", ++seq);
                        if (R.kind == 3) {
                            std::fprintf(f, " X%.4f Y%.4f", dryX + R.galvoX, dryY + R.galvoY);
                            for (int a = 4; a < 6; ++a)
                                if (std::fabs(Coord(R, a)) >= 0.001 || last[a] != 0)
                                    std::fprintf(f, " %c%.4f", a == 4 ? 'A' : 'B', Coord(R, a));
                        } else {
                            std::fprintf(f, " X%.4f Y%.4f", R.X, R.Y);
                            OptionalAxes(f, R, last);
                        }
                        std::fputs("\n", f);
                    } else {
                        // Reached with the laser on after a spot or weld record followed by
                        // another spot: the laser goes off before the rapid move.
                        if (laserOn) {
                            LaserOffWords(f);
                            laserOn = false;
                        }
                        std::fprintf(f, "G00 X%.4f Y%.4f", R.X, R.Y);
                        OptionalAxes(f, R, last);
                        std::fputs("\n", f);
                        dryX = R.X;
                        dryY = R.Y;
                        if (R.kind == 0) {
                            bool offStart = false;
                            // A spot away from the start position turns the laser on after its
                            // G00. The off words follow when the next non-weld record moves on, or
                            // after the loop if this was the last record.
                            for (int a = 0; a < 6; ++a)
                                offStart = offStart || std::fabs(Coord(R, a) - g_teachStartPosMm[a]) >= 0.001;
                            if (offStart) {
                                LaserOnBlock(f, R.layer);
                                laserOn = true;
                            }
                        }
                    }
                }
                SetLast(last, R);
                lastClosesCircle = false;
                continue;
            }
            WriteWeldLayerCodes(R.layer, f, 0);
            // The arc line covers both pass and end point, so the index steps onto the end point
            // here and the loop's own step goes on behind it. With the pass point at 4, i becomes
            // 5 and S, P and E are records 3, 4 and 5.
            ++i;
            TeachPoint& S = blk[i - 2];
            TeachPoint& P = blk[i - 1];
            TeachPoint& E = blk[i];
            if (g_teachArcPlane.load() == 2)
                for (TeachPoint* q : {&S, &P, &E}) q->X = q->Y = 0;
            if (P.circleFlag == 1) {
                const bool xy = std::fabs(E.X - P.X) >= 0.001 || std::fabs(E.Y - P.Y) >= 0.001;
                if (xy && g_teachArcPlane.load() == 1) {
                    const bool galvo = P.kind == 3;
                    int plane = 0;
                    if (!galvo) {
                        // The plane is the one whose third axis stays within 0.2 of the start at
                        // both other points: 0 is X/Y, 1 is X/Z, and 2 is Y/Z as the remaining
                        // case. Z values of 10, 10.1 and 9.9 give plane 0. CheckTeachArc uses the
                        // same limits.
                        if (std::fabs(P.Z - S.Z) <= 0.2 && std::fabs(E.Z - S.Z) <= 0.2) plane = 0;
                        else if (std::fabs(P.Y - S.Y) <= 0.2 && std::fabs(E.Y - S.Y) <= 0.2) plane = 1;
                        else plane = 2;
                        g_teachCirclePlane = plane;
                    }
                    auto u = [&](const TeachPoint& q) {
                        return galvo ? dryX + q.galvoX : (plane == 2 ? q.Y : q.X);
                    };
                    auto v = [&](const TeachPoint& q) {
                        return galvo ? dryY + q.galvoY : (plane == 0 ? q.Y : q.Z);
                    };
                    // The centre is preset to the start because TeachCircleCentre leaves it
                    // untouched when the points lie on one line.
                    double cx = u(S), cy = v(S);
                    TeachCircleCentre(u(S), v(S), u(P), v(P), u(E), v(E), &cx, &cy);
                    // Start (0,0), pass (10,0) and end (10,10) give 100, so G03. The centre is
                    // (5,5) and the line carries I5.0000 J5.0000, as offsets from the start.
                    const double c = Cross(u(P) - u(S), v(P) - v(S), u(E) - u(S), v(E) - v(S));
                    if (c > 0) ccw = true;
                    else if (c < 0) ccw = false;
                    std::fputs(ccw ? "G03 " : "G02 ", f);
                    if (galvo) {
                        // A full circle ends where it began, so the target written is the start
                        // point and the third point serves to find centre and direction.
                        std::fprintf(f, "X%.4f Y%.4f I%.4f J%.4f\n", u(S), v(S), cx - u(S), cy - v(S));
                    } else if (plane == 0 && std::fabs(E.Z - S.Z) > 0.01) {
                        std::fprintf(f, "X%.4f Y%.4f I%.4f J%.4f Z%.4f\n", E.X, E.Y, cx - S.X, cy - S.Y, E.Z - S.Z);
                    } else if (plane == 0) {
                        std::fprintf(f, "X%.4f Y%.4f I%.4f J%.4f\n", S.X, S.Y, cx - S.X, cy - S.Y);
                    } else if (plane == 1) {
                        std::fprintf(f, "X%.4f Z%.4f I%.4f K%.4f\n", S.X, S.Z, cx - S.X, cy - S.Z);
                    } else {
                        std::fprintf(f, "Y%.4f Z%.4f J%.4f K%.4f\n", S.Y, S.Z, cx - S.Y, cy - S.Z);
                    }
                } else if (!xy) {
                    // Pass and end share X and Y, so the circle lies in Z and C. The global plane
                    // is changed as well, and later records of this run see it and have their X
                    // and Y set to 0.
                    g_teachArcPlane = 2;
                    double cx = S.Z, cy = S.C;
                    TeachCircleCentre(S.Z, S.C, P.Z, P.C, E.Z, E.C, &cx, &cy);
                    const double c = Cross(P.Z - S.Z, P.C - S.C, E.Z - S.Z, E.C - S.C);
                    if (c > 0) ccw = true;
                    else if (c < 0) ccw = false;
                    std::fprintf(f, "%sZ%.4f C%.4f I%.4f J%.4f\n", ccw ? "G03 " : "G02 ", S.Z, S.C, cx - S.Z, cy - S.C);
                }
                // After a closed circle the last position is the start point S, not the third
                // point taught.
                SetLast(last, S);
                lastClosesCircle = true;
                continue;
            }
            const bool apart = std::fabs(E.X - P.X) >= 0.02 || std::fabs(E.Y - P.Y) >= 0.02;
            if (apart && g_teachArcPlane.load() == 1) {
                // The direction comes from the galvo offsets when both points are galvo points,
                // and from X and Y when the end is not one. With only the end as a galvo point,
                // the previous direction is kept.
                const bool galvoE = E.kind == 3, galvoP = P.kind == 3;
                if (galvoE && galvoP) {
                    const double c = Cross(P.galvoX - S.galvoX, P.galvoY - S.galvoY, E.galvoX - S.galvoX,
                                           E.galvoY - S.galvoY);
                    if (c > 0) ccw = true;
                    else if (c < 0) ccw = false;
                } else if (!galvoE) {
                    const double c = Cross(P.X - S.X, P.Y - S.Y, E.X - S.X, E.Y - S.Y);
                    if (c > 0) ccw = true;
                    else if (c < 0) ccw = false;
                }
                // A height difference above 0.01 makes this an arc in space, written as G12 or G13
                // with X, Y and Z of both the pass and the end point. A flat arc gets G02 or G03
                // with X and Y.
                if (std::fabs(E.Z - P.Z) > 0.01 || std::fabs(E.Z - S.Z) > 0.01) {
                    std::fprintf(f, "%sX%.4f Y%.4f Z%.4f X%.4f Y%.4f Z%.4f\n", ccw ? "G13 " : "G12 ", P.X, P.Y, P.Z, E.X,
                                 E.Y, E.Z);
                } else if (galvoE) {
                    std::fprintf(f, "%sX%.4f Y%.4f X%.4f Y%.4f\n", ccw ? "G03 " : "G02 ", dryX + P.galvoX,
                                 dryY + P.galvoY, dryX + E.galvoX, dryY + E.galvoY);
                } else {
                    std::fprintf(f, "%sX%.4f Y%.4f X%.4f Y%.4f\n", ccw ? "G03 " : "G02 ", P.X, P.Y, E.X, E.Y);
                }
            } else if (!apart) {
                // Without a distance of 0.02 in X or Y between pass and end, the arc is taken in Z
                // and C, and the plane stays 2 for the records that follow.
                g_teachArcPlane = 2;
                const double c = Cross(P.Z - S.Z, P.C - S.C, E.Z - S.Z, E.C - S.C);
                if (c > 0) ccw = true;
                else if (c < 0) ccw = false;
                std::fprintf(f, "%sZ%.4f C%.4f Z%.4f C%.4f\n", ccw ? "G03 " : "G02 ", P.Z, P.C, E.Z, E.C);
            }
            SetLast(last, E);
            lastClosesCircle = false;
        }
    }
    // The last weld or spot has no later record to turn the laser off.
    if (laserOn) LaserOffWords(f);

    bool tailHasG00 = false;
    int m08 = -1;
    // The first row holding M08 marks the start of the tail. Rows behind it that hold an M or a G
    // are copied, and a G00 among them replaces the return line of the relative mode below.
    for (int r = 0; r < rows; ++r)
        if (rowscan::TextHolds(g_outMLines[r], "M08")) {
            m08 = r;
            break;
        }
    if (m08 >= 0)
        for (int r = m08 + 1; r < rows; ++r)
            if (rowscan::TextHolds(g_outMLines[r], "M") || rowscan::TextHolds(g_outMLines[r], "G")) {
                std::fprintf(f, "%s\n", g_outMLines[r]);
                tailHasG00 = tailHasG00 || rowscan::TextHolds(g_outMLines[r], "G00");
            }
    if (absMode) {
        if (!lastClosesCircle) {
            if (g_teachReturnAlongPath.load() == 1) {
                std::fprintf(f, "G00 X%.4f Y%.4f Z%.4f C%.4f A%.4f B%.4f\n", d[0], d[1], d[2], d[3], d[4], d[5]);
            } else if (Differs(g_teachTable[0][0], last)) {
                // Taken from the table and not from the copies, whose X and Y may have been set to
                // 0 for plane 2.
                const TeachPoint& s = g_teachTable[0][0];
                std::fprintf(f, "G00 X%.4f Y%.4f Z%.4f C%.4f A%.4f B%.4f\n", s.X, s.Y, s.Z, s.C, s.A, s.B);
            }
        }
    } else if (!tailHasG00) {
        // C returns to the nearest full turn and not to zero: with turns at -2 the line reads
        // C720, which is where TeachEnd's shortened C move stops.
        std::fprintf(f, "G00 X0 Y0 Z0 C%-4d A0 B0\n", -turns * 360);
    }
    return out.Take();
}

TeachBackup KeepTeachBackup(const std::string& path, const std::string& newText) {
    TeachBackup result;
    const std::string mapped = sys::MapPath(path);
    // The name is set before anything can fail, so that the caller's message can say which copy
    // was not kept. It is cleared below when no copy is needed.
    result.name = FileNamePart(mapped) + ".bak";
    const auto old = sys::ReadFile(mapped);
    // Nothing to keep: no file yet, one that the program leaves as it is, or a read-only one,
    // which the end button does not replace.
    if (!old || *old == newText || sys::IsReadOnly(mapped)) {
        result.ok = true;
        result.name.clear();
        return result;
    }
    const std::string backup = mapped + ".bak";
    struct stat st {};
    // Both failures return with ok still false, which tells TeachEnd not to overwrite the program.
    if (::stat(mapped.c_str(), &st) != 0 || !sys::ReplaceFile(backup, *old)) return result;
    // The copy has the rights of the file it keeps, read-only bit included.
    result.ok = ::chmod(backup.c_str(), st.st_mode & 07777) == 0;
    return result;
}

// Ends teaching in a fixed order: return distances first, then the moves, then the text, which
// needs the same distances and turns. The old file is copied before it is replaced, and the
// document opens the result last. If the copy or the replacement fails, the panel goes to mode 1
// and the document is not opened.
void COperatePanelDlg::TeachEnd() {
    g_weldCodesWritten = 0;
    if (ui::Control* c = FindDlgItem(1449)) c->SetCheck(0);
    g_machineReady = 0;
    g_teachSessionFlag = 0;
    static std::atomic<double>* const kMm[6] = {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ,
                                                &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB};
    const TeachPoint& start = g_teachTable[0][0];
    const double startPos[6] = {start.X, start.Y, start.Z, start.C, start.A, start.B};
    double d[6];
    // The distance still to go from the present position to the first record: a start at X 10 and
    // a present X of 25 give -15.
    for (int a = 0; a < 6; ++a) d[a] = startPos[a] - g_teachPulses[a].load() * kMm[a]->load();
    ResetFeedOverride();

    int turns = 0;
    if (g_cAxisWrapReturn.load() == 1) {
        // Whole C turns are dropped so that the axis takes the short way. From C 700 back to 0, d
        // is -700: one turn is removed, leaving -340, which is below -180 and becomes 20 with
        // turns at -2. The axis goes on to 720, a full turn equal to 0.
        turns = static_cast<int>(d[3] / 360.0);
        d[3] -= 360.0 * turns;
        if (d[3] > 180) {
            d[3] -= 360;
            ++turns;
        } else if (d[3] < -180) {
            d[3] += 360;
            --turns;
        }
    }

    g_runMode = kRunResetOnly;
    g_lookAheadArmed = 0;
    ui::Dc dc;
    // Stays null without a drawing pane, and the moves below get that null. Otherwise it points at
    // `dc`, which therefore has to live until the moves are done.
    ui::Dc* pdc = nullptr;
    if (ui::View* pane = g_drawPane.load()) {
        dc = pane->GetDC();
        pdc = &dc;
    }
    const double rapid = g_rapidSpeed.load(), feed = g_workFeed.load();
    if (g_teachReturnAlongPath.load() == 1) {
        // Runs the taught path backwards, from the last record of the last block down, by the
        // differences between neighbours in X, Y, Z and C. The A and B distances follow in one
        // move afterwards.
        for (int b = std::clamp(g_teachLastBlock.load(), 0, kTeachBlocks - 1); b >= 0; --b)
            for (int i = std::min(g_teachCounts[b].load(), kTeachBlockRecords - 1); i >= 1; --i) {
                const TeachPoint& p = g_teachTable[b][i];
                const TeachPoint& q = g_teachTable[b][i - 1];
                ExecLinearMove(pdc, q.X - p.X, q.Y - p.Y, q.Z - p.Z, q.C - p.C, 0.75 * rapid, g_runMode.load(), nullptr, 1);
            }
        ExecLinearMoveMultiAxis(pdc, 0, 0, 0, d[4], d[5], 0, 0, 0, 0.7 * rapid, 3, nullptr, 1);
    } else {
        const int order = g_teachReturnOrder.load();
        // Moves the axes other than `first` together; -1 matches no axis, so all six move. Note
        // the argument order: C, index 3, is passed after A and B.
        auto rest = [&](int first) {
            double r[6];
            for (int a = 0; a < 6; ++a) r[a] = a == first ? 0 : d[a];
            ExecLinearMoveMultiAxis(pdc, r[0], r[1], r[2], r[4], r[5], r[3], 0, 0, 0.65 * rapid, 3, nullptr, 1);
        };
        auto alone = [&](int axis, double speed) {
            double r[6] = {0, 0, 0, 0, 0, 0};
            r[axis] = d[axis];
            ExecLinearMoveMultiAxis(pdc, r[0], r[1], r[2], r[4], r[5], r[3], 0, 0, speed, 3, nullptr, 1);
        };
        if (order == 0) {
            rest(-1);
        } else if (order >= 1 && order <= 4) {
            // Orders 1 to 4 send X, Y, Z or C home alone before the rest. Z goes at 0.7 of the
            // feed, the others at 0.8. Order 0 moves all at once, and any other value makes no
            // move.
            const int first = order == 1 ? 0 : order == 2 ? 1 : order == 3 ? 2 : 3;
            alone(first, order == 3 ? 0.7 * feed : 0.8 * feed);
            rest(first);
        }
    }
    std::this_thread::sleep_for(1ms);
    SendSegment(MakeIdleSegment(g_outputWord.load()));

    const bool editMode = g_teachEditMode.load() == 1;
    if (!editMode) std::snprintf(g_programPath, sizeof g_programPath, "%s", "temp");
    const std::string path = g_programPath;
    // Built before the backup, because KeepTeachBackup compares this text, M02 included, with the
    // old file.
    std::string text = TeachTableToProgram(d, turns);
    text += "M02\n";
    // A corrected program replaces the operator's own file: its text before is kept beside it.
    std::string kept;
    if (editMode) {
        const TeachBackup backup = KeepTeachBackup(path, text);
        if (!backup.ok) {
            char msg[600];
            std::snprintf(msg, sizeof msg,
                          g_chineseUi.load() == 1 ? "无法保存原程序的备份 %s，程序未改写" : "Cannot keep the program as %s; it was not rewritten",
                          backup.name.c_str());
            ui::MessageBox(msg);
            SetPanelMode(1);
            return;
        }
        kept = backup.name;
    }
    // The program replaces the file whole or not at all: a read-only file stays as it was, and
    // the message names the file refused (the operator's own program when correcting).
    if (!sys::ReplaceFile(path, text)) {
        const std::string name = FileNamePart(path);
        ui::MessageBox(g_chineseUi.load() == 1 ? name + "为只读文件，请删除"
                                               : "File " + name + " is read only, Please cancel it");
        SetPanelMode(1);
        return;
    }
    g_readCompanionOnOpen = 0;
    if (m_teachPoint.load() > 0 || g_teachCounts[0].load() > 0 || g_weldCodesWritten.load() == 1) {
        if (COrvexDoc* doc = g_document) {
            doc->OnOpenDocument(path.c_str());
            doc->OnSaveDocument(path.c_str());
            doc->UpdateAllViews();
        }
    }
    g_readCompanionOnOpen = 1;
    if (!kept.empty()) {
        char status[600];
        std::snprintf(status, sizeof status,
                      g_chineseUi.load() == 1 ? "原程序已保存为 %s" : "The program before teaching is kept as %s",
                      kept.c_str());
        // After the end button's own stop, which clears the pane.
        ui::Post([text = std::string(status)] { SetStatusText(0, text.c_str()); });
    }
    if (!WriteScrew("Screw.dat")) ui::MessageBox("Can not open file 'Screw.dat'");
    // With no layer on record, the next program writes its first layer codes even if it starts
    // with the same layer.
    g_lastWeldLayerWritten = -1;
    m_layer = 1;
    if (ui::Control* c = FindDlgItem(1121)) c->SetWindowText("1");
    SetPanelMode(1);
}
