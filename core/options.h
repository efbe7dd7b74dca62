// Machine and motion parameters of "Options.dat": the values read, the rates and limits derived
// from them, and the one writer every settings command uses.
#pragma once
#include <atomic>
#include <string>

// Scalars are atomic: the run thread reads them while the user-interface thread may change
// them. The per-layer tables are plain: they change only at start-up and in dialogs that refuse
// while a move runs.

// --- path, formed once at start-up ---
extern std::string g_optionsPath;  // working folder + "\Options.dat", mapped

// --- line 1 ---
extern std::atomic<float> g_stepEqX;               // um per pulse
extern std::atomic<float> g_stepEqY;               // um per pulse
extern std::atomic<float> g_stepEqZ;               // um per pulse
extern std::atomic<float> g_stepEqC;               // 1/1000 degree per pulse
extern std::atomic<float> g_workFeed;              // mm/min (mm/s when g_speedUnitMmPerSec)
extern std::atomic<float> g_startSpeed;            // speed units
extern std::atomic<float> g_accelX;                // acceleration setting
extern std::atomic<float> g_accelY;                // acceleration setting
extern std::atomic<float> g_rapidSpeed;            // speed units, G00
extern std::atomic<float> g_backlashX;             // um
extern std::atomic<float> g_backlashY;             // um
extern std::atomic<float> g_backlashZ;             // um
extern std::atomic<float> g_homingSpeed;           // speed units
extern std::atomic<int> g_turningLayout;           // 3 = turning layout
extern std::atomic<int> g_homingDir[6];            // -1, 0, 1; X Y Z C A B
extern std::atomic<int> g_jogSpeedX;               // speed units
extern std::atomic<float> g_toolRadiusComp;        // mm
extern std::atomic<float> g_optL1F20;              // read, then 0
extern std::atomic<float> g_homeOffset[6];         // mm (degrees for C, A), park point after homing
extern std::atomic<int> g_shutterInitClosed;       // 0 open, 1 closed at start
extern std::atomic<float> g_stepEqA;               // 1/1000 degree per pulse
extern std::atomic<float> g_stepEqB;               // um per pulse, sixth axis
extern std::atomic<float> g_optHiddenL1F29;        // hidden motion parameter
extern std::atomic<float> g_optHiddenL1F30;        // hidden motion parameter
extern std::atomic<float> g_optHiddenL1F31;        // hidden motion parameter, 0 after reading
extern std::atomic<int> g_handwheelFastFactor;     // multiplier, at least 2
extern std::atomic<float> g_handwheelMmPerRev;     // mm per handwheel revolution, at least 0.1
extern std::atomic<int> g_jogSpeedZ;               // speed units
extern std::atomic<int> g_jogSpeedY;               // speed units
extern std::atomic<int> g_jogSpeedC;               // speed units
extern std::atomic<float> g_optHiddenL1F37;        // hidden motion parameter
extern std::atomic<float> g_teachRapidSpeed;       // speed units
extern std::atomic<int> g_swapXZOutput;            // 1 = X and Z outputs exchanged
extern std::atomic<int> g_gasAlwaysOn;             // 1 = gas always on
extern std::atomic<float> g_gasKeepDistance;       // mm, longest rapid with the gas kept on
extern std::atomic<int> g_remotePort;              // serial port number of the wireless remote
extern std::atomic<float> g_cornerSpeed;           // speed units
extern std::atomic<float> g_smallCircleSpeedLimit; // speed units
extern std::atomic<float> g_smallCircleRadius;     // mm
extern std::atomic<int> g_readArcStartOk;          // 1 = wait for the arc-start input
extern std::atomic<float> g_weldCloseOverlap;      // mm
extern std::atomic<int> g_simMirror;               // 1 = preview turned by 180 degrees
extern std::atomic<int> g_pitchCompOn;             // 1 = pitch compensation on
extern std::atomic<float> g_optL1F50;              // jog-mode radios of the panel
extern std::atomic<int> g_footPauseDisabled;       // 1 = the foot pedal only starts
extern std::atomic<int> g_rollerBlocksY;           // 1 = Y blocked while the roller is pressed
extern std::atomic<int> g_seamFineTuneOn;          // seam fine-tune option
extern std::atomic<float> g_seamFineTuneValue;     // pulses, 0.99..30 (else 5)
extern std::atomic<double> g_feedOverride;         // factor, 1.0 = 100 %
extern std::atomic<int> g_xToCOutput;              // 1 = X pulses go to the C output
extern std::atomic<int> g_speedUnitMmPerSec;       // 1 = mm/s, 0 = mm/min
extern std::atomic<float> g_accelZ;                // acceleration setting
extern std::atomic<float> g_accelC;                // acceleration setting

// --- line 2 ---
extern std::atomic<int> g_jerkPercent;             // percent, 100 after reading
extern std::atomic<int> g_wireFeedFrequency2;      // Hz, at least 10
extern std::atomic<float> g_jogStepPreset1;        // mm
extern std::atomic<float> g_jogStepPreset2;        // mm
extern std::atomic<float> g_jogStepPreset3;        // mm
extern std::atomic<float> g_jogStepPreset4;        // mm
extern std::atomic<float> g_jogStepDistance;       // mm
extern std::atomic<int> g_homingOrder;             // homing order code
extern std::atomic<int> g_m77AtEnd;                // option
extern std::atomic<float> g_returnLiftZ;           // mm
extern std::atomic<float> g_startSpeedZ;           // speed units
extern std::atomic<float> g_startSpeedC;           // speed units
extern std::atomic<int> g_argonPressureGuard;      // option
extern std::atomic<int> g_airPressureGuard;        // option
extern std::atomic<int> g_pin18PedalLaser;         // 1 = pin 18 foot pedal switches the laser
extern std::atomic<float> g_stepEqU;               // um per pulse, second card
extern std::atomic<float> g_stepEqV;               // um per pulse, second card
extern std::atomic<float> g_stepEqW;               // um per pulse, second card
extern std::atomic<float> g_stepEqD;               // um per pulse, second card
extern std::atomic<int> g_limitAsJogButtons;       // option
extern std::atomic<int> g_limitEmergencyStop;      // option
extern std::atomic<int> g_hasHandwheel;            // option
extern std::atomic<int> g_dualY;                   // 1 = A follows Y
extern std::atomic<int> g_hasTeachPendant;         // option

// --- line 3 ---
extern std::atomic<float> g_startSpeedExtra[4];    // speed units, U V W D
extern std::atomic<float> g_accelExtra[4];         // acceleration setting, U V W D
extern std::atomic<int> g_homingDirExtra[4];       // -1, 0, 1; U V W D
extern std::atomic<float> g_earlyWireOffDist;      // mm
extern std::atomic<int> g_earlyWireOffOn;          // option
extern std::atomic<int> g_teachReturnOrder;        // 0..4
extern std::atomic<float> g_teachStep[4];          // mm (degrees for C), X Y Z C
extern std::atomic<float> g_coefficientA;          // factor

// --- line 4 ---
extern std::atomic<int> g_wireFeedMode;            // 0 none, 1 continuous, 2 pulsed
extern std::atomic<float> g_speedRatioCWork;       // ratio
extern std::atomic<float> g_wobbleWorkRpm;         // rev/min
extern std::atomic<float> g_wobbleIdleRpm;         // rev/min
extern std::atomic<int> g_jogSpeedA;               // speed units, 2..1200000 (else 500)
extern std::atomic<int> g_jogSpeedB;               // speed units, 2..90000 (else 500)

// --- lines 5 to 24: wire feed per layer row (station x 5 + layer) ---
constexpr int kWireRows = 10;
extern int g_wireLeadMs[kWireRows];            // ms
extern int g_wireDelayMs[kWireRows];           // ms
extern float g_wireEarlyOffDist[kWireRows];    // mm
extern int g_wireFeedMs[kWireRows];            // ms
extern int g_wireGapMs[kWireRows];             // ms
extern float g_wireFeedSpeed[kWireRows];       // mm/s
extern float g_wireRetractSpeed[kWireRows];    // mm/s
extern float g_wireRetractLen[kWireRows];      // mm
extern float g_wirePrefeedLen[kWireRows];      // mm
extern float g_spotWireOffLeadMs[kWireRows];   // ms

// --- line 25 ---
extern std::atomic<float> g_speedRatioCDry;        // ratio
extern std::atomic<float> g_speedRatioAWork;       // ratio
extern std::atomic<float> g_speedRatioADry;        // ratio
extern std::atomic<float> g_speedRatioBWork;       // ratio
extern std::atomic<float> g_speedRatioBDry;        // ratio
extern std::atomic<int> g_digitKeysLocked;         // option

// --- line 26 ---
extern std::atomic<char> g_zLimitForCChar;         // 'C': the Z limit input drives the C rotation
extern std::atomic<char> g_firstRunHomeChar;       // 'H'/'h': home on the first run after start
extern std::atomic<float> g_weldOverlapMotion;     // mm
extern std::atomic<int> g_wireFeedFrequency;       // Hz, at least 1 (else 100)

// --- derived after reading ---
extern std::atomic<int> g_wireRetractMs;           // ms, retract time of row 0
extern std::atomic<int> g_wirePrefeedMs;           // ms, pre-feed time of row 0 (+8)
extern std::atomic<int> g_seamFineTuneSteps;       // pulses
extern std::atomic<int> g_accelStepX;              // pulses/s per ramp pass
extern std::atomic<int> g_accelStepY;              // pulses/s per ramp pass
extern std::atomic<int> g_accelStepZ;              // pulses/s per ramp pass
extern std::atomic<int> g_accelStepC;              // pulses/s per ramp pass
extern std::atomic<float> g_feedSpan;              // speed units, work feed - start speed (>= 0.1)
extern std::atomic<double> g_mmPerPulseX;          // mm per pulse
extern std::atomic<double> g_mmPerPulseY;          // mm per pulse
extern std::atomic<double> g_mmPerPulseZ;          // mm per pulse
extern std::atomic<double> g_mmPerPulseC;          // degrees per pulse
extern std::atomic<double> g_mmPerPulseA;          // degrees per pulse
extern std::atomic<double> g_mmPerPulseB;          // mm per pulse
extern std::atomic<double> g_stepRatioXY;          // g_stepEqX / g_stepEqY (>= 0.00001)
extern std::atomic<double> g_stepRatioCX;          // g_stepEqC / g_stepEqX (>= 0.00001)
extern std::atomic<float> g_moveStepEq;                       // um per pulse, min(X, Y) at start-up
extern std::atomic<int> g_rapidRate;               // pulses/s
extern std::atomic<int> g_workRate;                // pulses/s
extern int g_startRateXY[2];                       // pulses/s; [0] from the start speed
extern std::atomic<int> g_startRateC;              // pulses/s
extern std::atomic<int> g_startRateZ;              // pulses/s
extern std::atomic<double> g_rampCoefficient;      // factor 0.1..1.05

// Reads "Options.dat" and applies ApplyOptionsDerived. False, with the message box
// "cann't open file 'options.dat'", when the file cannot be opened; every value then keeps what
// it held and nothing is derived. A short line leaves its remaining fields unchanged.
bool ReadOptions(const std::string& path);

// The derived values and floors of a freshly read file, in their fixed order.
void ApplyOptionsDerived();

// The ramp coefficient from g_startSpeed and the speed unit (also after the parameter dialog).
void ComputeRampCoefficient();

// The 27 lines from the current values. The file is made writable, replaced whole and made
// read-only again. False, with the message box "Can not open file 'options.dat' ", when it
// cannot be written (the values in memory stay as they are).
bool WriteOptions();

// The text WriteOptions writes.
std::string FormatOptions();
