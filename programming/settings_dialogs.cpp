/*
 * Runs the modal dialogs for motion parameters, delays, camera positioning and head parking. The
 * first three copy global settings into a dialog's members, run it, and on OK copy the members
 * back and derive or save what depends on them; head parking only stores the chosen place. Each
 * DoDataExchange pairs controls with members and holds the range checks. Motion parameters open
 * only after an access-code prompt, whose level decides which controls can be changed. Their
 * derived rates are worked out in a fixed order, because later values read globals stored by
 * earlier lines.
 */
#include "programming/settings_dialogs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/card_link.h"
#include "core/log.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "panel/operate_panel.h"
#include "platform/sys/secret.h"
#include "program/preview.h"
#include "programming/access_code.h"
#include "programming/generator_programs.h"

// The level granted by the access code. OnParameterSettings stores it before it runs the dialog,
// because CMotionParamDlg::OnInitDialog reads it to decide which controls stay open.
std::atomic<int> g_motionParamLevel{0};
std::atomic<int> g_motionParamConfirmed{0};
std::atomic<int> g_programRewriteFlag{0};

namespace {

constexpr ui::COLORREF kPale = ui::RGB(240, 255, 255);
constexpr int kRunButton = 1007;
// The least values the settings take as typed; below them the program puts its own.
constexpr float kLeastCornerSpeed = 6.0f;
constexpr float kLeastMmPerPixelX = 0.0001f;
constexpr double kLeastMmPerPixelY = 0.000001;
constexpr float kLeastJogSpeedAB = 2.0f;
constexpr float kLeastHandwheelMm = 0.1f;
constexpr int kLeastHandwheelFast = 2;
// The small-circle limit is never below 0.3 times the start speed.
float SmallCircleSpeedFloor(float startSpeed) { return 0.3f * startSpeed; }

void PaintPale(ui::Dialog& d) {
    d.SetBackColor(kPale);
    for (ui::Control* c : d.Controls()) c->SetColors(ui::CLR_INVALID, kPale);
}

// The handlers call this last, after their dialog has closed. Without a created operate panel the
// focus is left alone.
void FocusRunButton() {
    if (g_operatePanel.IsCreated()) g_operatePanel.GotoDlgCtrl(kRunButton);
}

ui::Window* Parent() { return g_mainFrame; }

// Converting a double outside the range of int is undefined behaviour, so such values stop at
// INT_MAX or INT_MIN, and NaN, the one value that differs from itself, gives 0. Other values lose
// their fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
int WholePart(double v) {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// Turns a speed into pulses per second, with e in thousandths of a millimetre per pulse. The
// second form is for mm/min: 50 / 3 is 1000 / 60. With e = 1, a speed of 10 mm/s and one of 600
// mm/min both give 10000. Callers pass equivalents that have already been raised from zero.
int Rate(double v, double e) {
    if (g_speedUnitMmPerSec == 1) return WholePart(v * 1000.0 / e);
    return WholePart(v * 50.0 / (e * 3.0));
}

}  // namespace

// --- access-code prompt ---

CPasswordDlg::~CPasswordDlg() { sys::WipeSecret(m_code); }

void CPasswordDlg::DoDataExchange(ui::DataExchange& dx) { ui::DDX_Text(dx, 1221, m_code); }

// --- motion parameters ---

CMotionParamDlg::CMotionParamDlg(ui::Window* parent) : ui::Dialog(132, parent) {
    AddNotify(1346, ui::BN_CLICKED, [this] { OnToggleCheck(m_gasAlways); });
    AddNotify(1349, ui::BN_CLICKED, [this] { OnToggleCheck(m_pitchComp); });
    AddNotify(1110, ui::BN_CLICKED, [this] { OnToggleCheck(m_swapYZ); });
    // Edit 1244 is handled twice. While it is being typed in, only the C equivalent's edit is
    // refreshed; the full exchange with its range checks waits until the focus leaves, so a
    // half-typed number is not refused.
    AddNotify(1244, ui::EN_CHANGE, [this] { OnChangeCTurns(); });
    AddNotify(1244, ui::EN_KILLFOCUS, [this] { OnKillFocusCTurns(); });
    // The C equivalent is a product of edits 1239 and 1014, so leaving either one works it out
    // again.
    AddNotify(1239, ui::EN_KILLFOCUS, [this] { OnKillFocusCDiameter(); });
    AddNotify(1014, ui::EN_KILLFOCUS, [this] { OnKillFocusCDiameter(); });
}

void CMotionParamDlg::DoDataExchange(ui::DataExchange& dx) {
    using ui::DDX_Text;
    // Speeds and step equivalents divide and pace every move: none may be 0 or below.
    const int stepIds[6] = {1008, 1170, 1171, 1083, 1173, 1084};
    // The index order is X, Y, Z, C, A, B, the same in which OnParameterSettings fills and reads
    // m_stepEq. Index 3, edit 1083, is the one the C calibration handlers rewrite.
    for (int i = 0; i < 6; ++i) {
        DDX_Text(dx, stepIds[i], m_stepEq[i]);
        ui::DDV_Positive(dx, m_stepEq[i]);
    }
    DDX_Text(dx, 1010, m_startSpeed);
    ui::DDV_Positive(dx, m_startSpeed);
    DDX_Text(dx, 1012, m_rapidSpeed);
    ui::DDV_Positive(dx, m_rapidSpeed);
    DDX_Text(dx, 1109, m_homingSpeed);
    ui::DDV_Positive(dx, m_homingSpeed);
    DDX_Text(dx, 1011, m_accelX);
    ui::DDV_Positive(dx, m_accelX);
    DDX_Text(dx, 1172, m_accelY);
    ui::DDV_Positive(dx, m_accelY);
    DDX_Text(dx, 1009, m_workFeed);
    ui::DDV_Positive(dx, m_workFeed);
    const int jogIds[6] = {1222, 1224, 1223, 1225, 1227, 1228};
    for (int i = 0; i < 6; ++i) {
        DDX_Text(dx, jogIds[i], m_jog[i]);
        if (i < 4)
            ui::DDV_Positive(dx, m_jog[i]);
        else
            ui::DDV_AtLeast(dx, m_jog[i], kLeastJogSpeedAB);  // below it the speed would become 500
    }
    DDX_Text(dx, 1226, m_cornerSpeed);
    ui::DDV_AtLeast(dx, m_cornerSpeed, kLeastCornerSpeed);  // below it the speed would become 200
    DDX_Text(dx, 1341, m_teachRapid);
    ui::DDV_Positive(dx, m_teachRapid);
    DDX_Text(dx, 1016, m_smallSpeed);
    // The start speed was exchanged earlier in this same pass, so the floor follows the figure
    // just typed: a start speed of 300 asks for at least 90 here.
    ui::DDV_AtLeast(dx, m_smallSpeed, SmallCircleSpeedFloor(m_startSpeed));  // the limit is never below it
    DDX_Text(dx, 1243, m_smallRadius);
    ui::DDV_NotNegative(dx, m_smallRadius);
    DDX_Text(dx, 1244, m_cTurns);
    DDX_Text(dx, 1013, m_gasKeep);
    ui::DDV_NotNegative(dx, m_gasKeep);
    ui::DDX_Check(dx, 1346, m_gasAlways);
    for (int i = 0; i < 3; ++i) {
        DDX_Text(dx, 1054 + i, m_backlash[i]);
        ui::DDV_NotNegative(dx, m_backlash[i]);
        ui::DDV_AtMost(dx, m_backlash[i], kLongestLengthMm);
    }
    const int dirIds[3] = {1130, 1131, 1132};
    for (int i = 0; i < 3; ++i) {
        DDX_Text(dx, dirIds[i], m_homingDir[i]);
        ui::DDV_MinMaxInt(dx, m_homingDir[i], -1, 1);
    }
    for (int i = 3; i < 6; ++i) {
        DDX_Text(dx, 1130 + i, m_homingDir[i]);
        ui::DDV_MinMaxInt(dx, m_homingDir[i], -1, 1);
    }
    // These control numbers do not run in sequence, hence the table. Its order must stay that of
    // g_homeOffset, which is copied index by index.
    const int offsetIds[6] = {1156, 1157, 1298, 1158, 1300, 1159};
    for (int i = 0; i < 6; ++i) {
        // Where homing leaves the axis: within reach of a table, either way.
        DDX_Text(dx, offsetIds[i], m_homeOffset[i]);
        ui::DDV_MinMaxFloat(dx, m_homeOffset[i], static_cast<float>(-kLongestLengthMm), static_cast<float>(kLongestLengthMm));
    }
    ui::DDX_Radio(dx, 1284, m_speedUnit);
    DDX_Text(dx, 1238, m_radiusComp);
    DDX_Text(dx, 1240, m_handwheelMm);
    ui::DDV_AtLeast(dx, m_handwheelMm, kLeastHandwheelMm);  // a shorter travel would become 0.1
    DDX_Text(dx, 1241, m_handwheelFast);
    ui::DDV_AtLeast(dx, m_handwheelFast, kLeastHandwheelFast);  // a smaller factor would become 2
    DDX_Text(dx, 1242, m_remotePort);
    ui::DDV_MinMaxInt(dx, m_remotePort, 0, 100);
    ui::DDX_Check(dx, 1347, m_readArc);
    ui::DDX_Check(dx, 1349, m_pitchComp);
    DDX_Text(dx, 1299, m_weldOverlap);
    ui::DDV_NotNegative(dx, m_weldOverlap);  // as the special process takes it
    ui::DDV_AtMost(dx, m_weldOverlap, kLongestLengthMm);
    ui::DDX_Check(dx, 1348, m_simMirror);
    DDX_Text(dx, 1057, m_wireFreq);
    DDX_Text(dx, 1017, m_jerk);
    DDX_Text(dx, 1015, m_hidden30);
    DDX_Text(dx, 1014, m_hidden31);
    DDX_Text(dx, 1239, m_cDiameter);
    ui::DDX_Radio(dx, 1283, m_shutterInit);
    ui::DDX_Check(dx, 1110, m_swapYZ);
    ui::DDX_Check(dx, 1350, m_footPause);
    ui::DDX_Check(dx, 1351, m_rollerY);
    ui::DDX_Check(dx, 1352, m_seamFineTune);
    ui::DDX_Check(dx, 1353, m_xToC);
}

bool CMotionParamDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    PaintPale(*this);
    if (g_motionParamLevel == 1) {
        // The restricted level changes only the remote's port and four process checks.
        for (ui::Control* c : Controls()) {
            const int id = c->GetDlgCtrlID();
            // 1242 is the remote's port, 1346 to 1349 are the checks, and 1 and 2 are OK and
            // Cancel. An edit, check or radio added to the dialog is closed at this level unless
            // its number is listed here.
            const bool open = id == 1242 || id == 1346 || id == 1347 || id == 1348 || id == 1349 ||
                              id == 1 || id == 2;
            const ui::ControlKind k = c->Kind();
            if (!open && (k == ui::ControlKind::Edit || k == ui::ControlKind::Check || k == ui::ControlKind::Radio))
                c->EnableWindow(false);
        }
    }
    return true;
}

// The flag goes up before the base class handles OK, so an OK refused by a range check leaves it
// at 1. OnParameterSettings therefore tests it only inside its IDOK branch, and clears it before
// each run.
void CMotionParamDlg::OnOK() {
    g_motionParamConfirmed = 1;
    ui::Dialog::OnOK();
}

// Flips the member itself instead of reading the control, then shows it through UpdateData(false).
// Any value other than 1 becomes 1, so the result is 0 or 1 whatever was loaded.
void CMotionParamDlg::OnToggleCheck(int& member) {
    member = member == 1 ? 0 : 1;
    UpdateData(false);
}

// Calibrates the C equivalent from the angle typed in edit 1244. The angle is matched to n whole
// turns and the equivalent is scaled by n * 360 / v: 355 gives n = 1, so an equivalent of 1
// becomes about 1.0141. The scaling starts from the stored g_stepEqC, not from m_stepEq[3], so
// successive keystrokes do not build on each other. Text that is not a number reads as 0 and is
// refused by the lower limit.
void CMotionParamDlg::OnChangeCTurns() {
    const double v = std::atof(GetDlgItemText(1244).c_str());
    if (!(v > 300 && v < 999999)) return;
    const int n = static_cast<int>((v + 350) / 360);
    m_stepEq[3] = static_cast<float>(n * g_stepEqC.load() * 360.0 / v);
    char text[64];
    // Only edit 1083 is written. A full UpdateData(false) would also rewrite the edit in which the
    // user is still typing.
    std::snprintf(text, sizeof text, "%f", m_stepEq[3]);
    SetDlgItemText(1083, text);
}

void CMotionParamDlg::OnKillFocusCTurns() {
    if (!UpdateData(true)) return;
    const double v = m_cTurns;
    if (!(v > 0.1 && v < 999999)) return;
    // The turn count is made afresh here and replaces the one from OnChangeCTurns. 725 gives (725
    // + 300) / 360, cut to 2, so the equivalent is scaled by 720 / 725. An angle of 50 gives 0
    // turns and leaves it unchanged.
    const int n = static_cast<int>((v + 300) / 360);
    // Fewer than half a turn gives no whole turn to calibrate against: the equivalent stays.
    if (n > 0) m_stepEq[3] = static_cast<float>(n * g_stepEqC.load() * 360.0 / v);
    UpdateData(false);
}

void CMotionParamDlg::OnKillFocusCDiameter() {
    if (!UpdateData(true)) return;
    // 0.008726646 is pi / 360, which turns a diameter into the length of one degree on its
    // circumference: a diameter of 100 gives about 0.873, which m_hidden31 then multiplies. The
    // dialog opens with a diameter of 0, so the equivalent stays until one is typed.
    if (m_cDiameter > 0.01f && m_cDiameter < 10000.0f)
        m_stepEq[3] = static_cast<float>(m_hidden31 * m_cDiameter * 0.008726646);
    UpdateData(false);
}

void OnParameterSettings() {
    // The step equivalents and rates rewritten below must not change under a running move, so
    // nothing opens while either flag is 1.
    if (g_holdAfterStop == 1 || g_motionBusy == 1) return;
    g_uiModalState = 1;
    const std::string accessPath = AccessFilePath();
    EnsureAccessFile(accessPath);
    // Stays kAccessNone unless the prompt ends with OK and CheckAccessCode returns another level.
    // The return after the prompt then comes before any motion setting is touched.
    int level = kAccessNone;
    {
        // The prompt has a scope of its own, so its destructor, which wipes the code once more,
        // runs before the parameter dialog opens.
        CPasswordDlg prompt(Parent());
        const int answer = prompt.DoModal();
        if (answer == ui::IDOK) level = CheckAccessCode(prompt.m_code, g_machineType, accessPath);
        sys::WipeSecret(prompt.m_code);
        // The edit's own copy is overwritten in place before it is let go.
        if (ui::Control* edit = prompt.FindDlgItem(1221)) {
            std::string shown = edit->GetWindowText();
            const size_t n = shown.size();
            sys::WipeSecret(shown);
            edit->SetWindowText(std::string(n, '*'));
            edit->SetWindowText("");
        }
    }
    if (level == kAccessNone) return;
    g_motionParamLevel = level;

    g_jerkPercent = 100;
    g_motionParamConfirmed = 0;
    // The feed shown in the dialog is that of the first layer entry, not the last stored
    // g_workFeed. After OK it goes back to the same entry, but only with g_wireFeedMode at 0.
    g_workFeed = g_layerSpeed[0][0];

    CMotionParamDlg d(Parent());
    const float* steps[6] = {nullptr};
    (void)steps;
    d.m_stepEq[0] = g_stepEqX;
    d.m_stepEq[1] = g_stepEqY;
    d.m_stepEq[2] = g_stepEqZ;
    d.m_stepEq[3] = g_stepEqC;
    d.m_stepEq[4] = g_stepEqA;
    d.m_stepEq[5] = g_stepEqB;
    d.m_accelX = g_accelX;
    d.m_accelY = g_accelY;
    d.m_rapidSpeed = g_rapidSpeed;
    d.m_workFeed = g_workFeed;
    d.m_startSpeed = g_startSpeed;
    d.m_jog[0] = g_jogSpeedX;
    d.m_jog[1] = g_jogSpeedY;
    d.m_jog[2] = g_jogSpeedZ;
    d.m_jog[3] = g_jogSpeedC;
    d.m_jog[4] = g_jogSpeedA;
    d.m_jog[5] = g_jogSpeedB;
    d.m_teachRapid = g_teachRapidSpeed;
    d.m_backlash[0] = g_backlashX;
    d.m_backlash[1] = g_backlashY;
    d.m_backlash[2] = g_backlashZ;
    d.m_homingSpeed = g_homingSpeed;
    for (int i = 0; i < 6; ++i) {
        d.m_homingDir[i] = g_homingDir[i];
        d.m_homeOffset[i] = g_homeOffset[i];
    }
    d.m_jerk = g_jerkPercent;
    d.m_radiusComp = g_toolRadiusComp;
    d.m_cDiameter = 0.0f;
    d.m_shutterInit = g_shutterInitClosed;
    d.m_hidden29 = g_optHiddenL1F29;
    d.m_hidden30 = g_optHiddenL1F30;
    d.m_hidden31 = g_optHiddenL1F31;
    d.m_swapYZ = g_swapXZOutput;
    d.m_handwheelMm = g_handwheelMmPerRev;
    d.m_handwheelFast = g_handwheelFastFactor;
    d.m_remotePort = g_remotePort;
    d.m_gasAlways = g_gasAlwaysOn;
    d.m_gasKeep = g_gasKeepDistance;
    d.m_smallRadius = g_smallCircleRadius;
    d.m_smallSpeed = g_smallCircleSpeedLimit;
    d.m_cornerSpeed = g_cornerSpeed;
    // Any stored value other than 1 is shown as an unticked check.
    d.m_readArc = g_readArcStartOk == 1 ? 1 : 0;
    d.m_simMirror = g_simMirror == 1 ? 1 : 0;
    d.m_pitchComp = g_pitchCompOn;
    d.m_footPause = g_footPauseDisabled;
    d.m_rollerY = g_rollerBlocksY;
    d.m_weldOverlap = g_weldOverlapMotion;
    d.m_seamFineTune = g_seamFineTuneOn;
    d.m_xToC = g_xToCOutput;
    d.m_wireFreq = g_wireFeedFrequency;
    d.m_speedUnit = g_speedUnitMmPerSec;

    if (d.DoModal() == ui::IDOK) {
        g_rapidSpeed = d.m_rapidSpeed;
        g_accelX = d.m_accelX;
        g_accelY = d.m_accelY;
        // DoDataExchange already refuses a speed below this limit; the fallback of 200 repeats the
        // rule where the value is stored, so the two limits must stay the same constant.
        g_cornerSpeed = d.m_cornerSpeed < kLeastCornerSpeed ? 200.0f : d.m_cornerSpeed;
        g_workFeed = d.m_workFeed;
        g_startSpeed = d.m_startSpeed;
        g_stepEqX = d.m_stepEq[0];
        g_stepEqY = d.m_stepEq[1];
        g_stepEqZ = d.m_stepEq[2];
        g_stepEqC = d.m_stepEq[3];
        g_stepEqA = d.m_stepEq[4];
        g_stepEqB = d.m_stepEq[5];
        if (g_workFeed < 0.001f) g_workFeed = 600.0f;
        if (g_accelX < 0.01f) g_accelX = 0.01f;
        if (g_accelY < 0.01f) g_accelY = 0.01f;
        g_jogSpeedX = d.m_jog[0];
        g_jogSpeedY = d.m_jog[1];
        g_jogSpeedZ = d.m_jog[2];
        g_jogSpeedC = d.m_jog[3];
        g_jogSpeedA = d.m_jog[4];
        g_jogSpeedB = d.m_jog[5];
        g_teachRapidSpeed = d.m_teachRapid;
        if (g_seamFineTuneValue < 0.99f)
            g_seamFineTuneValue = 5.0f;
        else if (g_seamFineTuneValue > 30.0f)
            g_seamFineTuneValue = 30.0f;
        // Adding 0.1 before the cut keeps a float that sits just under a whole number from losing
        // a step: 4.95 gives 5, and so does 5. The value has just been brought to between 0.99 and
        // 30.
        g_seamFineTuneSteps = WholePart(g_seamFineTuneValue + 0.1);
        g_xToCOutput = d.m_xToC;
        g_seamFineTuneOn = d.m_seamFineTune;
        // Must be stored before the rates are worked out below, because Rate reads it to tell mm/s
        // from mm/min.
        g_speedUnitMmPerSec = d.m_speedUnit;

        auto atLeast = [](std::atomic<float>& v, float floor, float value) {
            if (v < floor) v = value;
        };
        // An equivalent under its floor becomes 1, not the floor. This has to come before the ramp
        // steps, ratios and rates, which divide by these values; a zero here would spoil all of
        // them.
        atLeast(g_stepEqX, 0.00001f, 1.0f);
        atLeast(g_stepEqY, 0.00001f, 1.0f);
        atLeast(g_stepEqZ, 0.00001f, 1.0f);
        atLeast(g_stepEqB, 0.00001f, 1.0f);
        atLeast(g_stepEqC, 0.000001f, 1.0f);
        atLeast(g_stepEqA, 0.0000001f, 1.0f);
        {
            // The ramp steps divide by the floored equivalents, not the typed ones.
            const double diff = d.m_rapidSpeed - d.m_startSpeed;
            // The pulse rate of the speed difference, halved and divided by r, where r is a tenth
            // of diff / a but at least 1. With a rapid speed of 6600, a start speed of 600, a =
            // 300 and e = 1, r is 2 and the step is 100000 * 0.5 / 2 = 25000. A rapid speed below
            // the start speed gives a negative step, which is raised to 1 further down.
            auto step = [diff](double e, double a) {
                double r = diff / a * 0.1;
                if (r < 1.0) r = 1.0;
                return WholePart(std::trunc(diff * 50.0 / (e * 3.0)) * 0.5 / r);
            };
            g_accelStepX = step(g_stepEqX.load(), d.m_accelX);
            g_accelStepY = step(g_stepEqY.load(), d.m_accelY);
        }
        // The equivalents are in thousandths, so 0.001 brings them to whole units per pulse: an
        // equivalent of 5 gives 0.005.
        g_mmPerPulseX = g_stepEqX * 0.001;
        g_mmPerPulseY = g_stepEqY * 0.001;
        g_mmPerPulseZ = g_stepEqZ * 0.001;
        g_mmPerPulseC = g_stepEqC * 0.001;
        g_mmPerPulseA = g_stepEqA * 0.001;
        g_mmPerPulseB = g_stepEqB * 0.001;
        g_stepRatioXY = std::max(static_cast<double>(g_stepEqX / g_stepEqY), 0.00001);
        g_stepRatioCX = std::max(static_cast<double>(g_stepEqC / g_stepEqX), 0.00001);
        {
            // The smaller equivalent of X and Y sets the rates for both: with X at 1 and Y at 2
            // they are worked out for 1, which gives the higher pulse rate.
            const float e = std::min(g_stepEqX.load(), g_stepEqY.load());
            g_moveStepEq = e < 0.00001f ? 1.0f : e;
        }
        {
            const double e = g_moveStepEq;
            g_rapidRate = Rate(g_rapidSpeed, e);
            g_workRate = Rate(g_workFeed, e);
            g_startRateXY[0] = Rate(g_startSpeed, e);
            // C and Z use their own start speed when it is above 0.1 and otherwise share the
            // general one. Each is converted with its own equivalent, not with g_moveStepEq.
            g_startRateC = Rate(g_startSpeedC > 0.1f ? g_startSpeedC.load() : g_startSpeed.load(), g_stepEqC);
            g_startRateZ = Rate(g_startSpeedZ > 0.1f ? g_startSpeedZ.load() : g_startSpeed.load(), g_stepEqZ);
        }
        if (g_startRateXY[0] < 10) g_startRateXY[0] = 10;
        if (g_startRateC < 10) g_startRateC = 10;
        // Z falls back to the XY rate instead of 10, so this line must stay after the one that
        // brings the XY rate to at least 10.
        if (g_startRateZ < 10) g_startRateZ = g_startRateXY[0];
        if (g_rapidRate < 100) g_rapidRate = 100;
        if (g_workRate < 100) g_workRate = 100;
        if (g_accelStepX < 1) g_accelStepX = 1;
        if (g_accelStepY < 1) g_accelStepY = 1;
        // The cap comes after the fallback to 200 and wins over it: a corner speed of 200 with a
        // start speed of 100 ends at 100.
        if (g_cornerSpeed > g_startSpeed) g_cornerSpeed = g_startSpeed.load();

        g_backlashX = d.m_backlash[0];
        g_backlashY = d.m_backlash[1];
        g_backlashZ = d.m_backlash[2];
        for (int i = 0; i < 6; ++i) {
            g_homingDir[i] = d.m_homingDir[i];
            g_homeOffset[i] = d.m_homeOffset[i];
        }
        g_homingSpeed = d.m_homingSpeed;
        g_toolRadiusComp = d.m_radiusComp;
        g_optHiddenL1F37 = d.m_cDiameter;
        g_optHiddenL1F29 = d.m_hidden29;
        // The gas distance is kept in line 1 twice.
        g_optHiddenL1F29 = d.m_gasKeep;
        g_optHiddenL1F30 = d.m_hidden30;
        g_optHiddenL1F31 = d.m_hidden31;
        g_shutterInitClosed = d.m_shutterInit;
        g_optL1F20 = 0.0f;
        g_jerkPercent = 100;

        g_handwheelFastFactor = std::max(d.m_handwheelFast, 2);
        g_handwheelMmPerRev = d.m_handwheelMm < 0.1f ? 0.1f : d.m_handwheelMm;

        g_gasAlwaysOn = d.m_gasAlways;
        g_gasKeepDistance = d.m_gasKeep;
        g_swapXZOutput = d.m_swapYZ;
        g_remotePort = d.m_remotePort;
        // g_startSpeed already holds the newly accepted speed here, so the floor belongs to the
        // new setting and not to the one before the dialog.
        g_smallCircleSpeedLimit = std::max(d.m_smallSpeed, SmallCircleSpeedFloor(g_startSpeed.load()));
        g_smallCircleRadius = d.m_smallRadius;
        g_readArcStartOk = d.m_readArc;
        g_simMirror = d.m_simMirror;
        if (g_jogSpeedA < 2) g_jogSpeedA = 500;
        if (g_jogSpeedB < 2) g_jogSpeedB = 500;

        if (g_wireFeedMode == 0) g_layerSpeed[0][0] = g_workFeed;
        // Stays positive even when the work feed is not above the start speed: 100 against 300
        // gives 0.1.
        g_feedSpan = std::max(g_workFeed - g_startSpeed, 0.1f);

        g_footPauseDisabled = d.m_footPause;
        g_pitchCompOn = d.m_pitchComp;
        g_weldOverlapMotion = d.m_weldOverlap;
        g_rollerBlocksY = d.m_rollerY;
        g_wireFeedFrequency = d.m_wireFreq;
        if (g_wireFeedFrequency2 < 10) g_wireFeedFrequency2 = 10;

        // WriteOptions takes no arguments and works from the globals, so a setting that is to
        // reach the file has to be stored above this point.
        if (g_motionParamConfirmed == 1) {
            WriteOptions();
            ComputeRampCoefficient();
        }
        // A tenth of the rapid rate, kept between 1000 and 50000: a rate of 100000 gives 10000,
        // and the least rate of 100 still gives 1000.
        g_maxSegmentPulses = std::clamp(g_rapidRate / 10, 1000, 50000);
    }
    // This stands outside the OK branch, so for machine types above 0 the overlap is cleared after
    // Cancel as well.
    if (g_machineType > 0) g_weldCloseOverlap = 0.0f;
    g_uiModalState = 3;
    FocusRunButton();
}

// --- delays ---

CDelayDlg::CDelayDlg(ui::Window* parent) : ui::Dialog(148, parent) {
    // A click reaches g_frogLeapLift at once, without waiting for OK. The delays, by contrast,
    // stay in the members until the dialog is accepted.
    AddNotify(1412, ui::BN_CLICKED, [this] {
        m_leapfrog = m_leapfrog == 0 ? 1 : 0;
        g_frogLeapLift = m_leapfrog;
    });
}

void CDelayDlg::DoDataExchange(ui::DataExchange& dx) {
    using ui::DDX_Text;
    // A time cannot be negative, except where the sign has a meaning: M07 (laser on during the
    // move), M92 (shutter closed ahead) and M08 (laser off early).
    auto delay = [&dx](int id, auto& member) {
        DDX_Text(dx, id, member);
        ui::DDV_NotNegative(dx, member);
    };
    DDX_Text(dx, 1227, m_m07);
    delay(1228, m_m09);
    delay(1240, m_m91);
    DDX_Text(dx, 1241, m_m92);
    delay(1246, m_preEmission);
    DDX_Text(dx, 1265, m_m08);
    delay(1266, m_earlyOff);
    delay(1309, m_m03);
    delay(1310, m_followerFall);
    delay(1229, m_m10);
    ui::DDX_Check(dx, 1412, m_leapfrog);
    delay(1243, m_m55);
    delay(1312, m_m79);
    delay(1311, m_m77);
    delay(1242, m_m50);
    delay(1244, m_m60);
    delay(1245, m_m65);
}

bool CDelayDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    PaintPale(*this);
    return true;
}

void OnDelaySettings() {
    if (g_holdAfterStop == 1 || g_motionBusy == 1) return;
    g_uiModalState = 1;
    CDelayDlg d(Parent());
    d.m_preEmission = g_delayPreEmission;
    d.m_m07 = g_delayM07;
    d.m_m09 = g_delayM09;
    d.m_m92 = g_delayM92;
    d.m_m91 = g_delayM91;
    d.m_m08 = g_delayM08;
    d.m_earlyOff = g_laserOffLead;
    d.m_m03 = g_delayM03;
    d.m_followerFall = g_delayM05;
    d.m_m50 = g_delayM50;
    d.m_m55 = g_delayM55;
    d.m_m77 = g_delayM77;
    d.m_m79 = g_delayM79;
    d.m_m10 = g_delayM10;
    d.m_leapfrog = g_frogLeapLift;
    d.m_m60 = g_delayM60;
    d.m_m65 = g_delayM65;
    // After Cancel the delays stay as they were: a refused OK may have left some members
    // holding what was typed. The file is rewritten whatever the button.
    if (d.DoModal() == ui::IDOK) {
        g_delayPreEmission = d.m_preEmission;
        g_delayM07 = d.m_m07;
        g_delayM09 = d.m_m09;
        g_delayM92 = d.m_m92;
        g_delayM91 = d.m_m91;
        g_delayM08 = d.m_m08;
        g_laserOffLead = d.m_earlyOff;
        g_delayM03 = d.m_m03;
        g_delayM05 = d.m_followerFall;
        g_delayM50 = d.m_m50;
        g_delayM55 = d.m_m55;
        g_delayM77 = d.m_m77;
        g_delayM79 = d.m_m79;
        g_delayM10 = d.m_m10;
        g_frogLeapLift = d.m_leapfrog;
        g_delayM60 = d.m_m60;
        g_delayM65 = d.m_m65;
    }
    // These two values are derived from the globals after the OK branch, so they are brought up to
    // date after Cancel too. The lead counts only on the laser machine type and is 0 on the
    // others.
    g_laserOffLeadMs = g_machineType == kMachineLaser ? g_laserOffLead.load() : 0;
    // Only a negative M92 delay asks for closing ahead, and its size is kept as a positive number:
    // -200 gives 200, while 200 gives 0.
    g_shutterCloseDelayAbs = g_delayM92.load() < 0 ? -g_delayM92.load() : 0;
    // If the file cannot be written, the user is told and the new delays stay in force in memory.
    if (!WriteDelayTime(g_delayTimePath)) ui::MessageBox("Can not open file 'delaytime.dat'");
    g_uiModalState = 3;
    FocusRunButton();
}

// --- camera and positioning ---

CCameraParamDlg::CCameraParamDlg(ui::Window* parent) : ui::Dialog(176, parent) {
    AddNotify(1306, ui::EN_KILLFOCUS, [this] { OnKillFocusEndPix(false); });
    AddNotify(1307, ui::EN_KILLFOCUS, [this] { OnKillFocusEndPix(true); });
    AddNotify(1435, ui::EN_KILLFOCUS, [this] { OnKillFocusField(false); });
    AddNotify(1436, ui::EN_KILLFOCUS, [this] { OnKillFocusField(true); });
}

void CCameraParamDlg::DoDataExchange(ui::DataExchange& dx) {
    using ui::DDX_Text;
    DDX_Text(dx, 1285, m_crossX);
    DDX_Text(dx, 1286, m_crossY);
    DDX_Text(dx, 1287, m_camX);
    DDX_Text(dx, 1288, m_camY);
    DDX_Text(dx, 1284, m_mmPerPixelX);
    ui::DDV_AtLeast(dx, m_mmPerPixelX, kLeastMmPerPixelX);  // a smaller size would be replaced by 0.01
    DDX_Text(dx, 1289, m_markX);
    DDX_Text(dx, 1290, m_markY);
    DDX_Text(dx, 1292, m_radius);
    DDX_Text(dx, 1294, m_backGrey);
    ui::DDV_MinMaxInt(dx, m_backGrey, 1, 255);
    DDX_Text(dx, 1295, m_contourGrey);
    ui::DDV_MinMaxInt(dx, m_contourGrey, 1, 255);
    DDX_Text(dx, 1291, m_startX);
    DDX_Text(dx, 1293, m_startY);
    ui::DDX_Radio(dx, 1296, m_shape);
    ui::DDX_Check(dx, 1299, m_autoGrey);
    DDX_Text(dx, 1300, m_thirdMarkY);
    DDX_Text(dx, 1302, m_endMmX);
    ui::DDV_FitsFloat(dx, m_endMmX);  // these three are kept as floats
    DDX_Text(dx, 1306, m_endPixX);
    ui::DDV_MinMaxInt(dx, static_cast<int>(m_endPixX), 0, 640);
    DDX_Text(dx, 1303, m_endMmY);
    ui::DDV_FitsFloat(dx, m_endMmY);
    DDX_Text(dx, 1307, m_endPixY);
    ui::DDV_MinMaxInt(dx, static_cast<int>(m_endPixY), 0, 640);
    DDX_Text(dx, 1304, m_startPixX);
    ui::DDV_MinMaxInt(dx, static_cast<int>(m_startPixX), 0, 640);
    DDX_Text(dx, 1305, m_startPixY);
    ui::DDV_MinMaxInt(dx, static_cast<int>(m_startPixY), 0, 640);
    DDX_Text(dx, 1301, m_mmPerPixelY);
    ui::DDV_FitsFloat(dx, m_mmPerPixelY);
    ui::DDV_AtLeast(dx, m_mmPerPixelY, kLeastMmPerPixelY);  // a smaller size would be replaced by 0.005
    DDX_Text(dx, 1361, m_perpendicularity);
    DDX_Text(dx, 1298, m_erosion);
    ui::DDV_MinMaxInt(dx, m_erosion, 0, 15);
    DDX_Text(dx, 1433, m_range[0]);
    DDX_Text(dx, 1434, m_range[1]);
    DDX_Text(dx, 1437, m_ignore[0]);
    DDX_Text(dx, 1438, m_ignore[1]);
    DDX_Text(dx, 1435, m_field[0]);
    DDX_Text(dx, 1436, m_field[1]);
    ui::DDX_Radio(dx, 1308, m_seamDir);
    DDX_Text(dx, 1297, m_errorCoeff);
    ui::DDV_MinMaxFloat(dx, m_errorCoeff, 0.1f, 5.0f);
    DDX_Text(dx, 1310, m_camZ);
    DDX_Text(dx, 1362, m_compDir[0]);
    DDX_Text(dx, 1363, m_compDir[1]);
}

bool CCameraParamDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    PaintPale(*this);
    return true;
}

void CCameraParamDlg::OnKillFocusEndPix(bool y) {
    if (!UpdateData(true)) return;
    if (!y) {
        // The casts make the subtraction signed, so the end may lie on either side of the start:
        // start 400 and end 80 give 320 pixels, and 32 mm across them gives 0.1 mm per pixel. A
        // distance of 0 or 1 pixel leaves the size as it was, which also keeps zero out of the
        // division.
        const int d = std::abs(static_cast<int>(m_endPixX) - static_cast<int>(m_startPixX));
        if (d > 1) m_mmPerPixelX = static_cast<float>(m_endMmX / d);
    } else {
        const int d = std::abs(static_cast<int>(m_endPixY) - static_cast<int>(m_startPixY));
        if (d > 1) m_mmPerPixelY = m_endMmY / d;
    }
    UpdateData(false);
}

void CCameraParamDlg::OnKillFocusField(bool y) {
    if (!UpdateData(true)) return;
    const double size = y ? m_mmPerPixelY : m_mmPerPixelX;
    float& field = m_field[y ? 1 : 0];
    int n = 10;
    if (size > 0.00001) n = static_cast<int>(field / size);
    field = static_cast<float>(n * size);
    UpdateData(false);
}

void OnCameraParams() {
    if (g_motionBusy == 1) return;
    g_uiModalState = 1;
    // A stored coefficient outside the range that DoDataExchange accepts is reset to 1 before the
    // dialog opens. Otherwise OK would be refused over a field the user had not touched.
    if (g_scanErrorCoeff < 0.1f || g_scanErrorCoeff > 5.0f) g_scanErrorCoeff = 1.0f;
    g_perpendicularityError = 0.0f;
    CCameraParamDlg d(Parent());
    d.m_crossX = g_scanCrosshair[0];
    d.m_crossY = g_scanCrosshair[1];
    d.m_camX = g_camOffsetX;
    d.m_camY = g_camOffsetY;
    d.m_mmPerPixelX = g_mmPerPixelX;
    d.m_markX = g_camMarkX;
    d.m_markY = g_camMarkY;
    d.m_radius = g_scanCircleRadius;
    d.m_backGrey = g_scanBackGrey;
    d.m_contourGrey = g_scanContourGrey;
    d.m_startX = g_camMark2OffX;
    d.m_startY = g_camMark2OffY;
    d.m_shape = g_scanTemplateShape;
    d.m_autoGrey = g_scanAutoGrey;
    d.m_thirdMarkY = g_scanThirdMarkY;
    d.m_endMmX = ui::FloatAsTyped(g_scanPixelEndMm[0]);
    d.m_endPixX = static_cast<unsigned>(g_scanPixelEnd[0]);
    d.m_endMmY = ui::FloatAsTyped(g_scanPixelEndMm[1]);
    d.m_endPixY = static_cast<unsigned>(g_scanPixelEnd[1]);
    d.m_startPixX = static_cast<unsigned>(g_scanPixelStart[0]);
    d.m_startPixY = static_cast<unsigned>(g_scanPixelStart[1]);
    d.m_mmPerPixelY = ui::FloatAsTyped(g_mmPerPixelY);
    d.m_perpendicularity = 0.0f;
    d.m_erosion = g_scanErosion;
    // g_scanL4 holds three pairs in a row: range at 0 and 1, ignore at 2 and 3, field at 4 and 5.
    // The loop that stores them after OK must keep the same layout.
    for (int i = 0; i < 2; ++i) {
        d.m_range[i] = g_scanL4[i];
        d.m_ignore[i] = g_scanL4[2 + i];
        d.m_field[i] = g_scanL4[4 + i];
    }
    d.m_seamDir = g_seamDirection;
    d.m_errorCoeff = g_scanErrorCoeff;
    d.m_camZ = g_camHeightOffset;
    if (d.DoModal() == ui::IDOK) {
        // DoDataExchange sets no range for the crosshair, so a position beyond the limit is pulled
        // back here without a message: 450 is stored as 400.
        g_scanCrosshair[0] = std::clamp(d.m_crossX, -400, 400);
        g_scanCrosshair[1] = std::clamp(d.m_crossY, -400, 400);
        g_camOffsetX = d.m_camX;
        g_camOffsetY = d.m_camY;
        // The fallback is 0.01, not the limit itself. The same constant is the lower bound in
        // DoDataExchange, so the dialog refuses what this line would replace.
        g_mmPerPixelX = d.m_mmPerPixelX < kLeastMmPerPixelX ? 0.01f : d.m_mmPerPixelX;
        g_camMarkX = d.m_markX;
        g_camMarkY = d.m_markY;
        g_scanCircleRadius = d.m_radius;
        g_scanBackGrey = d.m_backGrey;
        g_scanContourGrey = d.m_contourGrey;
        g_camMark2OffX = d.m_startX;
        g_camMark2OffY = d.m_startY;
        g_scanTemplateShape = d.m_shape;
        g_scanAutoGrey = d.m_autoGrey == 1 ? 1 : 0;
        g_scanThirdMarkY = d.m_thirdMarkY;
        g_scanPixelEndMm[0] = static_cast<float>(d.m_endMmX);
        g_scanPixelEnd[0] = static_cast<int>(d.m_endPixX);
        g_scanPixelEndMm[1] = static_cast<float>(d.m_endMmY);
        g_scanPixelEnd[1] = static_cast<int>(d.m_endPixY);
        g_scanPixelStart[0] = static_cast<int>(d.m_startPixX);
        g_scanPixelStart[1] = static_cast<int>(d.m_startPixY);
        g_mmPerPixelY = d.m_mmPerPixelY < kLeastMmPerPixelY ? 0.005f : static_cast<float>(d.m_mmPerPixelY);
        if (g_mmPerPixelX < 0.000001f) g_mmPerPixelX = 0.005f;
        g_scanErosion = d.m_erosion;
        for (int i = 0; i < 2; ++i) {
            g_scanL4[i] = d.m_range[i];
            g_scanL4[2 + i] = d.m_ignore[i];
            g_scanL4[4 + i] = d.m_field[i];
        }
        g_seamDirection = d.m_seamDir;
        g_scanErrorCoeff = d.m_errorCoeff < 0.1f || d.m_errorCoeff > 5.0f ? 1.0f : d.m_errorCoeff;
        g_camHeightOffset = d.m_camZ;
        g_perpendicularityError = 0.0f;
        // The file is written only after OK, once the globals hold the new values. A failed write
        // shows a message and leaves those values in use.
        if (!WriteScanData(g_scanDataPath)) ui::MessageBox("Can not open file 'scandat.dat'");
    }
    g_uiModalState = 3;
    FocusRunButton();
}

// --- head parking ---

void OnHeadParkPosition() {
    if (g_holdAfterStop == 1) return;
    g_uiModalState = 1;
    // Cleared before the dialog runs, so Cancel leaves -1 and drops a place chosen earlier.
    g_headParkSlot = -1;
    CParkPositionDlg d(Parent());
    if (d.DoModal() == ui::IDOK) {
        g_headParkSlot = d.m_place;
        if (g_mainFrame) {
            // Either the frame or its active view may be absent; the choice is stored all the
            // same. Invalidate only marks the view for painting, and UpdateWindow has it painted
            // at once.
            if (ui::View* v = g_mainFrame->GetActiveView()) {
                v->Invalidate(true);
                v->UpdateWindow();
            }
        }
    }
    g_uiModalState = 3;
    FocusRunButton();
}
