// Process and M-code settings files of the working folder: cut-start codes, laser word lists,
// pitch tables, galvo values, delays, laser power by stage and the camera settings; their
// readers with the checks made right after reading, and their writers.
#pragma once
#include <atomic>
#include <string>

// Scalars are atomic (the run thread reads them while dialogs may change them); tables are plain
// and change only at start-up and in dialogs that refuse while a move runs.

// --- paths, formed once at start-up from the working folder (empty until then) ---
extern std::string g_yagMPath;          // "YAG_M.dat"
extern std::string g_outMPath;          // "OutM.dat"
extern std::string g_turnMPath;         // "turnm.dat"
extern std::string g_onlinePath;        // "Online.dat"
extern std::string g_addBasePath;       // "add_base.dat"
extern std::string g_screwKerfPath;     // "Screwkerf.dat"
extern std::string g_scanModlePath;     // "scanmodle.dat"
extern std::string g_heightPath;        // "Height.dat"
extern std::string g_cardDataPath;      // "carddata.dat" (read by the scribing generator)
extern std::string g_delayTimePath;     // "delaytime.dat"
extern std::string g_screwPath;         // "Screw.dat"
extern std::string g_laserPowerPath;    // "laserpower.dat"
extern std::string g_scanDataPath;      // "scandat.dat"

// Forms the paths above from the working folder ("folder\name", mapped for Linux).
void FormSettingsPaths(const std::string& workFolder);

// --- "YAG_M.dat": start-of-cut M-codes per weld layer ---
extern int g_cutStartCodes[5][3];          // M-code numbers, executed in order
extern std::atomic<int> g_cutCodesValid;   // 1 when the codes may be used

// --- "OutM.dat": word lists of generated programs, input-bound output toggles ---
constexpr int kOutMRows = 10;
constexpr int kOutMRowChars = 36;          // 35 characters and the NUL
constexpr int kLaserWords = 8;
constexpr int kLaserWordChars = 10;        // 9 characters and the NUL
extern char g_outMLines[kOutMRows][kOutMRowChars];  // lines before "/", from the first G, I or M
extern int g_outMLineCount;                          // rows used
extern char g_laserOnWords[kLaserWords][kLaserWordChars];
extern std::atomic<int> g_laserOnWordCount;
extern char g_laserOffWords[kLaserWords][kLaserWordChars];
extern std::atomic<int> g_laserOffWordCount;
extern std::atomic<int> g_inputToggleIn[2];    // logical input 1..17, -1 = no binding
extern std::atomic<int> g_inputToggleCode[2];  // M-code switched while the input is active

// --- "turnm.dat": read and kept ---
extern float g_turnMFloats[3];
extern int g_turnMInts[2];

// --- "Online.dat" ---
extern std::atomic<int> g_teachEndOption;  // field 9: the end of teach-in tests it
extern int g_onlineInts[6];                // fields 1-6, kept
extern float g_onlineFloats[2];            // fields 7, 8, kept
extern float g_onlineF10;                  // field 10, kept
extern int g_onlineF11;                    // field 11, kept

// --- "add_base.dat" ---
extern std::atomic<int> g_portBase;        // port base address
extern std::string g_addBaseWord2;         // line 2, one word, written back
extern std::string g_addBaseWord3;         // line 3, one word, written back

// --- "Screwkerf.dat": lead-screw pitch compensation, entry 0 is position 0 ---
constexpr int kPitchEntries = 200;
constexpr int kPitchMaxPoints = 199;
extern std::atomic<int> g_pitchCountX;         // points 1..n in use
extern std::atomic<int> g_pitchCountY;
extern float g_pitchPosX[kPitchEntries];       // mm, nominal
extern float g_pitchErrX[kPitchEntries];       // mm, measured - nominal
extern float g_pitchPosY[kPitchEntries];       // mm, nominal
extern float g_pitchErrY[kPitchEntries];       // mm, measured - nominal
extern std::atomic<float> g_pitchCompPosX;     // mm, position used for the lookup
extern std::atomic<float> g_pitchCompPosY;     // mm

// --- "scanmodle.dat" header (line 5 of "scandat.dat" overrides it) ---
extern std::atomic<int> g_scanCols;        // at most 1300
extern std::atomic<int> g_scanRows;        // at most 1200
extern std::atomic<int> g_scanParam3;
extern std::atomic<int> g_scanParam4;

// --- "Height.dat" ---
extern std::atomic<float> g_teachPolarScale;   // line 1 F1
extern std::atomic<float> g_polarParam[4];     // line 1 F2-F5: r0 (mm), pivot h (mm), two more
extern float g_heightL1F6;                     // line 1 F6, kept
extern int g_graphicArrayInts[6];              // line 1 F7-F12, graphic-array command
extern float g_graphicArrayFactors[2];         // line 1 F13, F14
extern float g_galvoLine2[10];                 // line 2 F1-F10 (F7-F10 galvo gains)
extern int g_galvoLine2F11;                    // line 2 F11
extern float g_galvoLine3[8];                  // line 3 F1-F8 (F1, F2 per A/B pulse; F7, F8 errors)

// --- "delaytime.dat", ms ---
extern std::atomic<int> g_delayPreEmission;    // before emission
extern std::atomic<int> g_delayM07;            // laser on; >= 1 forces an exact stop before M07
extern std::atomic<int> g_delayM09;            // gas on
extern std::atomic<int> g_delayM92;            // shutter; negative = close-ahead time
extern std::atomic<int> g_delayM91;            // shutter
extern std::atomic<int> g_delayM08;            // delayed laser off
extern std::atomic<int> g_laserOffLead;        // early laser off
extern std::atomic<int> g_delayField8;         // kept and written back
extern std::atomic<int> g_delayM03;            // follower up
extern std::atomic<int> g_delayM05;            // follower descent
extern std::atomic<float> g_delayM50;          // ms
extern std::atomic<float> g_delayM55;          // ms
extern std::atomic<float> g_delayM77;          // ms
extern std::atomic<float> g_delayM79;          // ms
extern std::atomic<int> g_delayM10;            // gas off
extern std::atomic<int> g_frogLeapLift;        // 1 = frog-leap lifting
extern std::atomic<int> g_delayM60;            // follower on
extern std::atomic<int> g_delayM65;            // follower off
extern std::atomic<int> g_laserOffLeadMs;      // ms, field 7 (the delays dialog sets 0 off the laser type)
extern std::atomic<int> g_shutterCloseDelayAbs;  // ms, -field 4 when negative, else 0

// --- "Screw.dat" ---
extern std::atomic<float> g_threadPitch;       // mm, F1
extern std::atomic<float> g_threadTotalLength; // mm, F2
extern float g_screwParams[4];                 // mm, F3-F6: L1..L4
extern float g_screwTeachValues[4];            // F7-F10, written by the end of teach-in
extern std::atomic<int> g_screwFlagA;          // F11, carried along
extern std::atomic<int> g_cAxisWrapReturn;     // F12, C-axis return of the end of teach-in

// --- "laserpower.dat": 2 wire-feed sides x 5 layers (slot 5 unused) ---
constexpr int kLaserSides = 2;
constexpr int kLaserSlots = 6;
constexpr int kLaserLayers = 5;
// The PWM frequencies the laser source takes, Hz.
constexpr float kPwmFrequencyMin = 5.0f;
constexpr float kPwmFrequencyMax = 40000.0f;
extern std::atomic<float> g_laserHeaderF1;     // PWM on ticks floor
extern std::atomic<float> g_cornerDaPower;     // DA power at corners
extern std::atomic<float> g_cornerPwmDuty;     // percent
extern std::atomic<float> g_footPedalPower;    // percent
extern std::atomic<int> g_startBreakCount;     // as stored, within its page's range
extern std::atomic<int> g_endBreakCount;       // as stored, within its page's range
extern std::atomic<int> g_dotCount;            // as stored, within its page's range
// What the stage pages' 分段数 take: the start stage's breakpoints, the end stage's, the dot
// stage's last index.
constexpr int kStartCountMin = 2, kStartCountMax = 7;
constexpr int kEndCountMin = 1, kEndCountMax = 8;
constexpr int kDotCountMin = 0, kDotCountMax = 5;
// The DA power a layer drives the source with: the stored value, at least 0.01 (0.1 %).
inline float LiveDaPower(float stored) { return stored < 0.01f ? 0.01f : stored; }
extern std::atomic<int> g_laserL1F8;           // 5 after reading
extern std::atomic<int> g_laserL1F9;           // 5 after reading
extern float g_layerPwmFreq[kLaserSides][kLaserSlots];      // Hz, 5..40000
extern float g_layerDaPower[kLaserSides][kLaserSlots];      // DA power
extern float g_endStageLength[kLaserSides][kLaserSlots];    // mm
extern int g_powerMode[kLaserSides][kLaserSlots];           // power-control mode
extern float g_startStageLength[kLaserSides][kLaserSlots];  // mm
extern float g_layerPwmDuty[kLaserSides][kLaserSlots];      // percent
extern float g_layerAuxValue[kLaserSides][kLaserSlots];     // pulse width value
extern float g_startStagePos[kLaserSides][kLaserSlots][8];  // mm
extern float g_startStagePower[kLaserSides][kLaserSlots][8];  // percent
extern float g_endStagePos[kLaserSides][kLaserSlots][8];    // mm
extern float g_endStagePower[kLaserSides][kLaserSlots][8];  // percent
extern float g_curveTable3[kLaserSides][kLaserSlots][5][2];  // dot curve points 0..4, x and y
extern float g_dotTime[kLaserSides][kLaserSlots];           // ms
extern float g_dotStageB[kLaserSides][kLaserSlots][6];      // ms
extern float g_dotStageA[kLaserSides][kLaserSlots][6];      // percent
extern int g_stageIntTableB[kLaserSides][kLaserSlots][8];   // kept
extern float g_stageFloatTableB[kLaserSides][kLaserSlots][8];  // kept
extern int g_stageIntTableA[kLaserSides][kLaserSlots][8];   // kept
extern float g_stageFloatTableA[kLaserSides][kLaserSlots][8];  // kept
extern float g_layerSpeed[kLaserSides][kLaserSlots];        // speed units
extern std::atomic<int> g_laserGateMode;       // 1: gate byte 0xC0 instead of 0x80
extern std::atomic<int> g_laserPageOption;
extern float g_laserTableL2[11];               // [5] is not in the file
extern std::atomic<float> g_da2Ratio;          // second DA value / first
// derived
extern int g_endStageTicks[kLaserSides][kLaserSlots];  // units of 5 ms
extern std::atomic<int> g_pwmPeriodTicks;      // ticks of 20 ns
extern std::atomic<int> g_pwmPeriodSaved;      // ticks of 20 ns
extern std::atomic<int> g_pwmOnTicks;          // ticks of 20 ns
extern std::atomic<float> g_pwmFrequency;      // Hz
extern std::atomic<float> g_layerValue;        // percent, duty of side 0 layer 0
extern std::atomic<float> g_layerAuxCurrent;   // aux value of side 0 layer 0
extern std::atomic<float> g_laserPowerRatio;   // DA power of side 0 layer 0 x 0.1
// current layer selection that indexes the tables (the checker and preview set it)
extern std::atomic<int> g_laserStation;        // 0 left, 1 right
extern std::atomic<int> g_laserLayer;          // 0..4

// --- "scandat.dat": camera, positioning and seam tracking (dialog 176 edits lines 1-4 and the
// seam direction; the rest is kept and written back) ---
// line 1
extern int g_scanCrosshair[2];                 // pixels, crosshair offset X, Y, -400..400
extern std::atomic<float> g_camOffsetX;        // mm, laser centre to camera X
extern std::atomic<float> g_camOffsetY;        // mm, laser centre to camera Y
extern std::atomic<float> g_mmPerPixelX;       // mm per pixel
extern std::atomic<float> g_camMarkX;          // mm, second mark circle from the first, X
extern std::atomic<float> g_camMarkY;          // mm, second mark circle from the first, Y
extern std::atomic<float> g_scanL1F8;          // kept
extern std::atomic<float> g_scanThirdMarkY;    // mm, third mark circle Y (below 1 becomes 20)
extern std::atomic<float> g_scanCircleRadius;  // mm, circle reference radius
extern std::atomic<float> g_camHeightOffset;   // mm, laser centre to camera Z
// line 2
extern std::atomic<int> g_scanBackGrey;        // background grey level 1..255
extern std::atomic<int> g_scanContourGrey;     // contour grey level 1..255
extern std::atomic<float> g_camMark2OffX;      // mm, machining start from the first mark circle
extern std::atomic<float> g_camMark2OffY;      // mm
extern std::atomic<int> g_scanTemplateShape;   // 0 circle .. 7 contour
extern std::atomic<int> g_scanAutoGrey;        // 1 = grey level obtained automatically
extern std::atomic<float> g_scanErrorCoeff;    // error adjustment coefficient 0.1..5
// line 3
extern int g_scanPixelStart[2];                // pixels, pixel-size start point X, Y (0..640)
extern int g_scanPixelEnd[2];                  // pixels, pixel-size end point X, Y (0..640)
extern float g_scanPixelEndMm[2];              // mm, pixel-size end point X, Y
extern std::atomic<float> g_mmPerPixelY;       // mm per pixel
extern int g_scanL3Kept[4];                    // F8-F11, kept
extern std::atomic<float> g_perpendicularityError;  // mm per 100 mm of Y
extern std::atomic<int> g_scanErosion;         // line erosion count 0..15
// line 4: workpiece range X, Y; ignore-small-contour X, Y; CCD field X, Y (mm)
extern float g_scanL4[6];
// line 5 (F1-F4 are g_scanCols, g_scanRows, g_scanParam3, g_scanParam4)
extern int g_scanL5F5F6[2];                    // kept
extern float g_scanL5F7F8[2];                  // kept
extern int g_scanL5F9F10[2];                   // kept
extern std::atomic<int> g_seamDirection;       // 0 horizontal, 1 vertical, 2 inclined
extern float g_scanL5F12F14[3];                // F12, F13 used by the two-mark alignment
// lines 6 to 11, kept
extern int g_scanL6[10];
extern int g_scanL7[4];
extern int g_scanL8[8];
extern float g_scanL9[6];
extern float g_scanL10Floats[4];
extern int g_scanL10Ints[2];
extern float g_scanL11F1F2[2];
extern int g_scanL11F3;
extern float g_scanL11F4F5[2];
extern int g_scanL11F6;
extern float g_scanL11F7F8[2];
extern int g_scanL11F9;

// Readers: each returns whether its file was opened and applies the checks and derived values
// that follow its reading (also, where stated, when the file is missing). A missing file shows
// its message box (none for "YAG_M.dat" and "Screw.dat") and leaves the values as they were.
bool ReadYagM(const std::string& path);
bool ReadOutM(const std::string& path);
bool ReadTurnM(const std::string& path);
bool ReadOnline(const std::string& path);
bool ReadAddBase(const std::string& path);
bool ReadScrewKerf(const std::string& path);
bool ReadScanModle(const std::string& path);
bool ReadHeight(const std::string& path);
bool ReadDelayTime(const std::string& path);
bool ReadScrew(const std::string& path);
bool ReadLaserPower(const std::string& path);
bool ReadScanData(const std::string& path);

// The laser-power values derived from the tables (clamps of side 0 layer 0, PWM ticks, corner
// values, power ratio), as after reading "laserpower.dat".
void DeriveLaserPowerValues();
// g_endStageTicks of both sides and five layers from the stage lengths and speeds.
void ComputeEndStageTicks();

// Writers: the whole file in its reading layout, replaced atomically. False when it cannot be
// written (the caller shows its own message); nothing is written through a path never formed.
bool WriteYagM(const std::string& path);
bool WriteOutM(const std::string& path);
bool WriteTurnM(const std::string& path);
bool WriteOnline(const std::string& path);
bool WriteAddBase(const std::string& path);
bool WriteScrewKerf(const std::string& path);
bool WriteScanModle(const std::string& path);
bool WriteHeight(const std::string& path);
bool WriteDelayTime(const std::string& path);
bool WriteScrew(const std::string& path);
bool WriteLaserPower(const std::string& path);
// The text WriteLaserPower writes from the tables as they stand.
std::string LaserPowerText();
bool WriteScanData(const std::string& path);

// Start-up's rewrite of "add_base.dat": line 1 is g_portBase while the card answered, else 0.
// Shows "Can not open file: add_base.dat" when it cannot be written.
bool RewriteAddBase();
