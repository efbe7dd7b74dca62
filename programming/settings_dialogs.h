// Settings dialogs of the main frame and the document: access code and motion parameters,
// delays, camera and positioning, head parking, special process, laser power, I/O diagnosis.
#pragma once
#include <atomic>
#include <string>

#include "platform/ui/dialog.h"

// Level of the parameter dialog: 0 full, 1 restricted.
extern std::atomic<int> g_motionParamLevel;
// Set by the parameter dialog's OK; Options.dat is rewritten only then.
extern std::atomic<int> g_motionParamConfirmed;
// 1 while the laser-power or special-process command rewrites the program's lines.
extern std::atomic<int> g_programRewriteFlag;

// Access-code prompt (template 147). The typed text is read once and then wiped.
class CPasswordDlg : public ui::Dialog {
public:
    explicit CPasswordDlg(ui::Window* parent = nullptr) : ui::Dialog(147, parent) {}
    ~CPasswordDlg() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    std::string m_code;
};

// Motion parameters of "Options.dat" (template 132).
class CMotionParamDlg : public ui::Dialog {
public:
    explicit CMotionParamDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

    void OnToggleCheck(int& member);
    void OnChangeCTurns();
    void OnKillFocusCTurns();
    void OnKillFocusCDiameter();

    float m_stepEq[6] = {};  // X Y Z C A B
    float m_accelX = 0, m_accelY = 0, m_rapidSpeed = 0, m_workFeed = 0, m_startSpeed = 0;
    int m_jog[6] = {};       // X Y Z C A B
    float m_teachRapid = 0, m_backlash[3] = {}, m_homingSpeed = 0;
    int m_homingDir[6] = {};
    float m_homeOffset[6] = {};
    int m_jerk = 0;
    float m_radiusComp = 0, m_cDiameter = 0;
    int m_shutterInit = -1;
    float m_hidden29 = 0, m_hidden30 = 0, m_hidden31 = 0;
    int m_swapYZ = 0;
    float m_handwheelMm = 0;
    int m_handwheelFast = 0, m_remotePort = 0, m_gasAlways = 0;
    float m_gasKeep = 0, m_smallRadius = 0, m_smallSpeed = 0, m_cornerSpeed = 0;
    int m_readArc = 0, m_simMirror = 0, m_pitchComp = 0, m_footPause = 0, m_rollerY = 0;
    float m_weldOverlap = 0;
    int m_seamFineTune = 0, m_xToC = 0, m_wireFreq = 0, m_speedUnit = -1;
    float m_cTurns = 0;
};

// Dwell times of "delaytime.dat" (template 148).
class CDelayDlg : public ui::Dialog {
public:
    explicit CDelayDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    int m_m07 = 0, m_m09 = 0, m_m91 = 0, m_m92 = 0, m_preEmission = 0, m_m08 = 0, m_earlyOff = 0;
    int m_m03 = 0, m_followerFall = 0, m_m10 = 0, m_leapfrog = 0;
    float m_m55 = 0, m_m79 = 0, m_m77 = 0, m_m50 = 0;
    int m_m60 = 0, m_m65 = 0;
};

// Camera and positioning values of "scandat.dat" (template 176).
class CCameraParamDlg : public ui::Dialog {
public:
    explicit CCameraParamDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnKillFocusEndPix(bool y);
    void OnKillFocusField(bool y);

    int m_crossX = 0, m_crossY = 0;
    float m_camX = 0, m_camY = 0, m_mmPerPixelX = 0, m_markX = 0, m_markY = 0, m_radius = 0;
    int m_backGrey = 0, m_contourGrey = 0;
    float m_startX = 0, m_startY = 0;
    int m_shape = -1, m_autoGrey = 0;
    float m_thirdMarkY = 0;
    double m_endMmX = 0;
    unsigned m_endPixX = 0;
    double m_endMmY = 0;
    unsigned m_endPixY = 0, m_startPixX = 0, m_startPixY = 0;
    double m_mmPerPixelY = 0;
    float m_perpendicularity = 0;
    int m_erosion = 0;
    float m_range[2] = {}, m_ignore[2] = {}, m_field[2] = {};
    int m_seamDir = -1;
    float m_errorCoeff = 0, m_camZ = 0;
    int m_compDir[2] = {};
};

// Parking place of the focusing head (template 189).
class CParkPositionDlg : public ui::Dialog {
public:
    explicit CParkPositionDlg(ui::Window* parent = nullptr) : ui::Dialog(189, parent) {}
    void DoDataExchange(ui::DataExchange& dx) override { ui::DDX_Radio(dx, 1347, m_place); }
    int m_place = -1;
};

// The commands.
void OnParameterSettings();
void OnDelaySettings();
void OnCameraParams();
void OnHeadParkPosition();
void OnIoPortState();
void OnSpecialProcessParams();
void OnLaserPowerParams();
