// Machine-state settings files: the output words of each M-code ("IOport.dat"), work offsets
// ("positions.dat"), operating time and piece counts ("times.dat"), input polarities
// ("IOportstate.dat"), and soft limits with the positions saved at the last exit
// ("softlimit.dat"); their readers and writers.
#pragma once
#include <atomic>
#include <string>

// --- paths; "IOport.dat", "positions.dat" and "times.dat" are formed with the early settings
// (start-up empties the last two again when "IOport.dat" is missing), the last three only after
// "times.dat" has been read (empty while start-up stopped before) ---
extern std::string g_ioPortPath;        // "IOport.dat"
extern std::string g_positionsPath;     // "positions.dat"
extern std::string g_timesPath;         // "times.dat"
extern std::string g_squareCirclePath;  // "squre_cir.dat" (read by the generators)
extern std::string g_ioPortStatePath;   // "IOportstate.dat"
extern std::string g_softLimitPath;     // "softlimit.dat"

// "IOport.dat", "positions.dat", "times.dat".
void FormMachineStatePaths(const std::string& workFolder);
// "squre_cir.dat", "IOportstate.dat", "softlimit.dat": formed after "times.dat" has been read.
void FormLateMachineStatePaths(const std::string& workFolder);

// --- "IOport.dat" ---
constexpr int kIoPortRowChars = 40;       // 39 characters and the NUL
constexpr int kIoPortDirChars = 4;        // 3 characters and the NUL
constexpr int kIoPortLineChars = 64;      // longer lines are cut here
constexpr int kIoPortLinesExamined = 31;
// Output words of each M-code, indexed by the code's number (row 7 is M07); rows 0..2, 17 and
// 30 are never filled.
extern char g_ioPortRows[100][kIoPortRowChars];
// "RIGHT", "LEFT", "UP", "DOWN", "START", "STOP": kept, not used.
extern char g_ioPortDirRows[6][kIoPortDirChars];

// --- "positions.dat", mm and degrees; X, Y, Z, C, A, B ---
extern float g_workOffsetG54[6];
extern float g_workOffsetG55[6];
extern float g_workOffsetG56[6];
extern float g_workOffsetG57[6];
extern float g_workOffsetG58[6];
extern float g_workOffsetG59[6];
extern float g_storedMachinePos[6];
// The run thread moves it at a work offset word while the window draws the preview from it.
extern std::atomic<float> g_activeWcsOffset[6];
extern std::string g_positionsTextLine;   // line 9, one word written back unchanged

// --- "times.dat" ---
extern std::atomic<int> g_operatingHours;     // h
extern std::atomic<int> g_operatingMinutes;   // min
extern std::atomic<int> g_pieceCount;         // pieces
extern std::atomic<int> g_totalCount;         // pieces
extern std::atomic<float> g_timesF5;          // s, pause between pieces
extern std::atomic<int> g_pieceIncrement;     // 1 or 2
extern std::atomic<int> g_currentWcs;         // 54..59

// --- "IOportstate.dat" ---
// X-, X0, X+, Y-, Y0, Y+, Z-, Z0, Z+, C-, C0, C+, A-, A0, A+, B-, B0, B+; 1 = active when 0.
extern std::atomic<int> g_inputPolarity[18];
extern int g_ioPortStateExtra[2];             // kept for dialog 146

// --- "softlimit.dat" ---
extern std::atomic<int> g_softLimitOn;        // 0 after reading
extern std::atomic<float> g_savedAbsPosX;     // mm
extern std::atomic<float> g_savedAbsPosY;     // mm
extern std::atomic<float> g_softLimitMaxX;    // mm
extern std::atomic<float> g_softLimitMaxY;    // mm
extern std::atomic<float> g_softLimitMaxZ;    // mm
extern std::atomic<float> g_softLimitMinX;    // mm
extern std::atomic<float> g_softLimitMinY;    // mm
extern std::atomic<float> g_softLimitMinZ;    // mm
extern float g_savedAxisPos[6];               // mm and degrees at the last exit, X Y Z C A B
extern int g_softLimitL1Ints[3];              // line 1 F10-F12, kept
extern float g_softLimitL1Floats[5];          // line 1 F13-F17, kept
extern float g_polarCenter[2];                // mm, line 1 F20, F21
extern int g_softLimitL1F22;                  // pause and homing routines' integer
extern float g_softLimitL1F23;                // kept
extern std::atomic<float> g_polarAngleY;      // degrees, tilt reached (line 1 F24)
extern float g_softLimitL1F25;                // kept
extern std::atomic<float> g_polarAngleC;      // degrees, rotation reached (line 1 F26)
extern float g_softLimitL1F27;                // kept
extern float g_softLimitL3Kept[4];            // line 3 F2-F4 and F8, kept

// Readers: each returns whether its file was opened. A missing file shows its message box and
// leaves the values as they were, except where the after-reading steps say otherwise.
// "IOport.dat": false means start-up must stop here ("Can not open file: IOport.dat!").
bool ReadIoPort(const std::string& path);
bool ReadPositions(const std::string& path);
bool ReadTimes(const std::string& path);
bool ReadIoPortState(const std::string& path);
bool ReadSoftLimit(const std::string& path);

// The IOport.dat slot that a key selects (substring match, first hit wins): the M-code number,
// 100 + 0..5 for RIGHT..STOP, or -1.
int MatchIoPortKey(const char* key);

// Writers: the whole file replaced atomically from the current values. False when it cannot
// be written or its path was never formed; the caller decides on a message.
bool WriteIoPort(const std::string& path);
bool WritePositions(const std::string& path);
bool WriteTimes(const std::string& path);
bool WriteIoPortState(const std::string& path);
bool WriteSoftLimit(const std::string& path);
