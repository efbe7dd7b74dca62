// Cut start and end sequences by machine type (pre-emission, preheat, pierce, wire lead, dot
// sequence, laser-on delay, arc start; delayed and early laser-off), the gas preflow, and the
// oxy-fuel dwell of a stopped cut. All waits are timed blocks on the card that watch the stop,
// pause and continue events and the emergency input.
#pragma once
#include <atomic>
#include <cstdint>

// --- state of the sequences ---
extern std::atomic<uint8_t> g_preheatDone;        // the oxy-fuel preheat ran in this run
extern std::atomic<uint8_t> g_wireLeadPending;    // the next cut start runs the wire lead
extern std::atomic<float> g_currentWireFeedSpeed; // mm/s, wire feed of the current layer (runner)
extern std::atomic<uint8_t> g_cutStartedForward;  // a cut started while running forward
extern std::atomic<uint8_t> g_tangentRestart;     // set by every cut start for the tangential axis
extern std::atomic<uint8_t> g_g09Active;          // G09 with L above 0.02 seen; every cut end clears it
extern std::atomic<uint8_t> g_cutInProgress;      // from a forward cut start to the next forward cut end
extern std::atomic<uint8_t> g_cutEndSeen;         // a cut end ran
extern std::atomic<int> g_laserOnDelayCount;      // blocks of the laser-on delay, for the executors
extern std::atomic<int> g_pausedOutputWord;       // OutputWord kept while a pause holds the cut start
extern std::atomic<int> g_waitAbortRequest;       // 1: a waiting loop is to give up (the runner sets it)
extern std::atomic<int> g_weldCloseArmed;        // 1 from a cut start until its contour's closing overlap ran
extern double g_cutDisplacement[6];               // mm since the cut start, X..B (executors)
extern double g_cutSumX, g_cutSumY;               // mm, the runner's travel since the cut start

// What the sequences read of the layers above the core: the running program's rows and the
// executors' move state. The runner installs it (SetCutSequenceContext) before it runs a
// program; until then the sequences see an empty program, a forward run and a corner
// severity of 0, and set no speed.
struct CutSequenceContext {
    const char* (*rowText)(int row) = nullptr;   // a program row; null or "" outside the program
    // A row's text holds the word outside its comments, as the run reads it (a lone letter: some
    // word of that letter); rowscan::TextHolds.
    bool (*textHolds)(const char* text, const char* word) = nullptr;
    int (*currentRow)() = nullptr;               // g_currentLine
    int (*lineNumber)(int row) = nullptr;        // the line the editor shows for a row (1-based)
    int (*runDirection)() = nullptr;             // g_runDirection: +1 forward, -1 backwards
    double (*cornerSeverity)() = nullptr;        // g_cornerSeverity of the coming corner
    void (*setCurrentSpeed)(double rate) = nullptr;  // g_currentSpeed := rate (pulses/s)
    void (*clearMovesSinceCutStart)() = nullptr;     // g_movesSinceCutStart := 0
};
void SetCutSequenceContext(const CutSequenceContext& context);

// Message boxes of the sequences (a layer out of range) go through this; tests replace it.
// The default is the window model's message box.
extern void (*g_cutMessageBox)(const char* text);

// 0 when the cut may begin, 1 when a stop ended the sequence or the layer selection is outside
// the tables (then the run is aborted with a message naming the line). Nothing in dry run and
// simulation.
int StartCutSequence();
// 0 normally, 1 when a stop ended it. Nothing in dry run and simulation.
int EndCutSequence();
// Gas on and its preflow delay; 0 normally, 1 when a stop ended it.
int GasPreflow();
// Oxy-fuel only: the laser-off lead dwell of a stopped cut.
void OxyStopDwell();
// Plasma's counterpart: nothing.
void NoOpPlasmaStop();
