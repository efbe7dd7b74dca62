// From the teach table to a program and back: the writer the end button runs, the weld layer
// codes it shares with the weld generators, and the loader of the teach command.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>

extern std::atomic<int> g_lastWeldLayerWritten;  // layer whose codes were written last; -1 none
extern std::atomic<int> g_weldCodesWritten;      // 1 once the writer wrote layer codes

// The three laser lines of a weld layer (kept within 1..5), unless `layer` was written last
// and `force` is 0.
void WriteWeldLayerCodes(int layer, FILE* file, int force);

// The program of the teach table (copies of the records: the table stays as taught), up to but
// not including "M02". `d` are the return distances, `turns` the C turns of the wrap return.
std::string TeachTableToProgram(const double d[6], int turns);

// Keeps the text of the file at `path` as "<path>.bak" (byte for byte, with the file's rights)
// before the end button replaces it with `newText`. `name` is the copy's file name, empty when
// there was nothing to keep (no file, or the same text); ok is false when the copy failed.
struct TeachBackup {
    bool ok = false;
    std::string name;
};
TeachBackup KeepTeachBackup(const std::string& path, const std::string& newText);

// Loads program rows 0..last-2 into the emptied teach table for correction.
struct TeachLoadResult {
    enum Status { kLoaded, kAbandoned, kTooLarge } status = kLoaded;
    int stationLabels = 0;  // lines with "A1" or "A2" and "LABL"
    int line = -1;          // the refused row (kTooLarge)
};
TeachLoadResult LoadProgramIntoTeachTable(int lastIndex);

// The teach programming command (the document's 32865).
void RunTeachProgramCommand();
