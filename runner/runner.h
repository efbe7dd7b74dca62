// The part-program runner: one call runs the loaded program once (one piece) in a run mode, on
// the calling thread, from its reset through the mode's start sequence and the line loop to
// the one end-of-run sequence that gives the machine back.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/curve_path.h"
#include "motion/linear_move.h"  // the run state kept with the executors

namespace ui {
class Dc;
class Window;
}  // namespace ui

// --- run position and modal state ---
extern std::atomic<int> g_runStartLine;        // row a run starts or resumes from (0-based)
extern std::atomic<double> g_coordRotation;    // radians, applied to program X/Y; 0 after a load
extern std::atomic<int> g_lineWordCount;       // words of the current line in g_lineWords
extern std::atomic<int> g_subprogramDepth;     // nested L calls; 0 at loop start

// --- scale factors the move words multiply into programmed travel ---
extern std::atomic<double> g_axisScaleX;       // factor (25.4 after G20)
extern std::atomic<double> g_axisScaleY;       // factor
extern std::atomic<double> g_axisScaleZ;       // factor
extern std::atomic<double> g_axisScaleC;       // factor
extern std::atomic<float> g_g51Scale;          // factor of the last G51; 1.0 at run start

// --- travel and lead distances ---
extern double g_programTravel[6];              // mm (degrees for C, A), summed over the run
extern double g_returnDelta[6];                // mm back to the start point, X Y Z C A B
extern double g_m08LeadDistance;               // mm before a move's end to switch the laser off
extern double g_m92LeadDistance;               // mm before a move's end to act on the shutter
extern double g_m08LeadAngle;                  // rad, the same on the current arc
extern double g_m92LeadAngle;                  // rad
extern double g_overlapPoint[4];               // mm (degrees for C): X Y Z C of the weld overlap
extern std::atomic<int> g_overlapPulsesZ;      // Z pulses of the weld overlap

// --- set-up words ---
extern std::atomic<uint8_t> g_chordArcMode;    // 1: plane arcs run as chords (G09 L)
extern double g_chordLength;                   // mm, G09 L
extern double g_chordOnLength;                 // mm, G09 D (laser on per chord)
extern double g_chordOnFraction;               // D / L
extern std::atomic<int> g_g10PassCount;        // G10 passes since its last action
extern double g_tangentStartX, g_tangentStartY;  // mm, the G11 vector
extern std::atomic<int> g_tangentStartPulsesY; // Y pulses of the G11 vector
extern double g_tangentVectorAngle;            // rad, direction of the G11 vector

// --- where the run started: a work offset word moves the head to its zero and counts from there ---
extern std::atomic<double> g_runOriginShift[6];  // mm, the counters' zero seen from where the run started
extern std::atomic<int> g_runStartWcs;           // 54..59 in force when the run started
extern std::atomic<float> g_runStartWcsOffset[6];  // that offset's origin, as g_activeWcsOffset held it

// --- the run's outcome ---
extern std::atomic<int> g_programRanToEnd;     // 1 once the run reached its end word (0 at each run's start)

// --- values the executors read or keep and the runner drives (the executors own them once
// they declare them) ---
extern std::atomic<int> g_cutStartCount;       // cut starts in this run

// The values of one RunPartProgram call that all its word handlers share; a nested call has its
// own.
struct RunState {
    double point[6] = {};       // mm (degrees for C, A): programmed point X Y Z C A B, absolute
    double feed = 0;            // speed units, current programmed feed
    double rotation = 0;        // rad, g_coordRotation at entry (G68/G69 change it)
    int64_t seamStepPulses = 0; // X pulses, half the seam fine-tune value
    char weldPath[128] = {};    // working folder + "\weld.txt" (never opened)
    char shujuPath[128] = {};   // working folder + "\shuju.txt" (L10 circle centres)
    double returnSpeed = 0;     // speed units, 0.8 x rapid, whole
    uint8_t tangentialMode = 0; // 1 after G11 for the rest of the run
    // The move, dwell and circle words (runner/words.h).
    uint8_t feedGiven = 0;      // 1 once any F word was read in this run
    uint8_t lineFlag = 1;       // line-text argument of the executors: 0 in the back-run
    uint8_t motionSeen = 1;     // 1 at entry and after every move word
    double lastExtra[4] = {};   // mm, last absolute U, V, W, H of the extra-axis word
    double radius = 0;          // mm, the radius slot of the arc and circle words
    curvepath::SmoothedRun g07;  // the open G07 run: its points in mm on the axes from its start
    double rampPeriod = 0, rampFreq = 0, rampOnTime = 0;  // ticks, Hz, ticks: G04 laser ramp
    double rampPeriodStep = 0, rampFreqStep = 0, rampOnStep = 0;  // the same, per 5 ms cycle
    // Cutter compensation (runner/comp.h).
    int compSlot = 0;           // window slot the next element fills
    int compCount = 0;          // elements read since G41/G42 (net -1 each walking back)
    double compCarry[2] = {};   // mm, X Y travel of a short reversing line carried on
    uint8_t compEndAhead = 0;   // 1: an arc took its end offset for the G40 on the next line
    struct P02 {
        float a = 0;
        int f = 10;
        float w = 3.0f;
    } p02, p02Saved;            // values of P01/P02 and the copies P01 keeps
};

// Runs the program in `mode` (a RunMode) from its first line, or in mode 4 the line
// `startLine`, and blocks until it ends. 0 when it ran to its end, had nothing to run, was a
// reset only (`startLine` -10: g_machineReady 0 and g_motionBusy 1 stay, the caller owns the
// machine) or, in mode 200, reached its line; 1 when refused (soft limits) or aborted, or when
// g_stopRequested was 1 at its end. `programEdit` may be null; `card` goes unchanged to every
// executor and direction setter.
int RunPartProgram(ui::Dc* dc, int mode, int startLine, ui::Window* programEdit, int card);
// A pause's wait, on each pass: the editor marks the row of the newest segment the card kept
// (the row the head stopped on, as after a stop), not the row the sender reached. Marks once
// for each place the pause leaves the head and the sender; only in a run that marks its rows.
void MarkPausedHeadRow();

// Adds one piece to both counters, clears g_pieceCounted and shows them in the panel.
void IncrementPartCounters();
