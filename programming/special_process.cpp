/*
 * Copies the process settings from global state into a modal dialog and, after OK, copies them
 * back, derives pulse rates, acceleration steps and wire times from them and writes the options.
 * The wire-feed fields take another path: they show one row of per-layer tables, picked by
 * g_laserLayer, and go straight into that row from their focus handlers, without waiting for OK.
 * Range checks sit in the data exchange, so the code after OK relies on values that have passed
 * them. The derived values read the globals, not the dialog, and must therefore follow the copy
 * back.
 */
#include "programming/special_process.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/mainframe.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "programming/generator_programs.h"
#include "programming/settings_dialogs.h"

namespace {

// The layer is read once, so the value tested is the value returned. A layer outside the wire
// tables falls back to row 0, which makes the result usable as an index without a further check.
int WireRow() {
    const int l = g_laserLayer;
    return l < 0 || l >= kWireRows ? 0 : l;
}

// Truncates toward zero, 12.9 to 12. Converting a NaN or a value beyond int is undefined in C++,
// so those give 0; a division by a zero pulse equivalent, which yields infinity or NaN, ends up
// here as 0 too.
int WholePart(double v) {
    if (!(v == v) || v >= static_cast<double>(INT_MAX) || v <= static_cast<double>(INT_MIN)) return 0;
    return static_cast<int>(v);
}

}  // namespace

CSpecialProcessDlg::CSpecialProcessDlg(ui::Window* parent) : ui::Dialog(144, parent) {
    AddNotify(1469, ui::CBN_SELCHANGE, [this] { OnSelchangeLayer(); });
    // Leaving one of these fields stores it in the current layer's row. An id added here also
    // needs its case in OnStoreWireField, otherwise the store does nothing.
    for (int id : {1436, 1437, 1438, 1439, 1441, 1442, 1443, 1447, 1450})
        AddNotify(id, ui::EN_KILLFOCUS, [this, id] { OnStoreWireField(id); });
    AddNotify(1440, ui::EN_SETFOCUS, [this] { OnStoreWireField(1440); });
    // These boxes have no influence on others, so their handlers only flip the member. 1358 and
    // 1360 below have methods of their own because they clear rival boxes.
    AddCommand(1354, [this] { m_argon = m_argon == 0 ? 1 : 0; });
    AddCommand(1355, [this] { m_air = m_air == 0 ? 1 : 0; });
    AddCommand(1356, [this] { m_pin18 = m_pin18 == 0 ? 1 : 0; });
    AddCommand(1110, [this] { m_swapYZ = m_swapYZ == 1 ? 0 : 1; });
    AddCommand(1358, [this] { OnLimitAsJogButtons(); });
    AddCommand(1360, [this] { OnHasHandwheel(); });
}

namespace {
// The seam fine-tune takes 1 to 30 pulses, the speed ratios the range the axes are driven in.
constexpr float kSeamFineTuneMin = 1.0f, kSeamFineTuneMax = 30.0f;
constexpr float kSpeedRatioMin = 0.05f, kSpeedRatioMax = 20.1f;
}  // namespace

void CSpecialProcessDlg::DoDataExchange(ui::DataExchange& dx) {
    using ui::DDX_Check;
    using ui::DDX_Text;
    DDX_Text(dx, 1429, m_gasKeep);
    ui::DDV_MinMaxFloat(dx, m_gasKeep, 0.0f, 50000.0f);
    DDX_Check(dx, 1346, m_gasAlways);
    DDX_Check(dx, 1353, m_xToC);
    DDX_Check(dx, 1110, m_swapYZ);
    DDX_Check(dx, 1111, m_m77AtEnd);
    DDX_Check(dx, 1347, m_readArc);
    DDX_Check(dx, 1349, m_pitchComp);
    ui::DDX_Radio(dx, 1283, m_shutterInit);
    DDX_Text(dx, 1242, m_remotePort);
    ui::DDV_MinMaxInt(dx, m_remotePort, 0, 100);  // as the motion parameters take it
    DDX_Text(dx, 1057, m_wireFreq2);
    // The overlap welds on past the start and the lift raises the head: below 0 they would
    // stop short and lower it, past the longest length no table follows.
    DDX_Text(dx, 1299, m_weldOverlap);
    ui::DDV_NotNegative(dx, m_weldOverlap);
    ui::DDV_AtMost(dx, m_weldOverlap, kLongestLengthMm);
    DDX_Check(dx, 1348, m_simMirror);
    DDX_Check(dx, 1352, m_seamFineTuneOn);
    DDX_Text(dx, 1244, m_seamFineTune);
    ui::DDV_MinMaxFloat(dx, m_seamFineTune, kSeamFineTuneMin, kSeamFineTuneMax);
    DDX_Check(dx, 1350, m_footPause);
    DDX_Check(dx, 1351, m_rollerY);
    // A pulse equivalent, a start speed or an acceleration of the extra axes divides or paces
    // their moves: none may be 0 or below. Z and C take the common start speed at 0.
    auto positive = [&dx](int id, float& member) {
        // The check follows directly on the read of the same member, so it judges the value just
        // taken from that field.
        DDX_Text(dx, id, member);
        ui::DDV_Positive(dx, member);
    };
    // The member is taken by auto& because this helper serves int fields such as m_wireLead as
    // well as float ones such as m_startSpeedZ.
    auto notNegative = [&dx](int id, auto& member) {
        DDX_Text(dx, id, member);
        ui::DDV_NotNegative(dx, member);
    };
    // A length the head or the wire travels: no table reaches past the longest length.
    auto length = [&dx](int id, float& member) {
        DDX_Text(dx, id, member);
        ui::DDV_NotNegative(dx, member);
        ui::DDV_AtMost(dx, member, kLongestLengthMm);
    };
    DDX_Text(dx, 1430, m_returnLiftZ);
    ui::DDV_NotNegative(dx, m_returnLiftZ);
    ui::DDV_AtMost(dx, m_returnLiftZ, kLongestLengthMm);
    notNegative(1431, m_startSpeedZ);
    notNegative(1432, m_startSpeedC);
    DDX_Text(dx, 1433, m_accelZ);
    // The lower bound matters after OK: the acceleration is a divisor in the step calculation for
    // Z and C.
    ui::DDV_MinMaxFloat(dx, m_accelZ, 0.1f, 1000.0f);
    DDX_Text(dx, 1434, m_accelC);
    ui::DDV_MinMaxFloat(dx, m_accelC, 0.1f, 1000.0f);
    DDX_Check(dx, 1354, m_argon);
    DDX_Check(dx, 1355, m_air);
    DDX_Check(dx, 1356, m_pin18);
    positive(1300, m_stepEqU);
    // The array index runs U, V, W, D while the control ids do not follow that order: 1310 and
    // 1311 belong to index 3, 1304 and 1305 to index 1. Check the index when moving a line.
    positive(1302, m_accelExtra[0]);
    positive(1301, m_startExtra[0]);
    positive(1311, m_accelExtra[3]);
    positive(1310, m_startExtra[3]);
    positive(1309, m_stepEqD);
    positive(1305, m_accelExtra[1]);
    positive(1303, m_stepEqV);
    positive(1308, m_accelExtra[2]);
    positive(1307, m_startExtra[2]);
    positive(1306, m_stepEqW);
    positive(1304, m_startExtra[1]);
    for (int i = 0; i < 4; ++i) {
        DDX_Text(dx, 1312 + i, m_homingExtra[i]);
        ui::DDV_MinMaxInt(dx, m_homingExtra[i], -1, 1);  // the labels offer -1, 0 and 1
    }
    length(1435, m_earlyWireOffDist);
    DDX_Check(dx, 1357, m_earlyWireOffOn);
    ui::DDX_Radio(dx, 1117, m_teachReturn);
    DDX_Check(dx, 1358, m_limitAsJog);
    DDX_Check(dx, 1359, m_limitEmergency);
    DDX_Check(dx, 1360, m_handwheel);
    DDX_Check(dx, 1361, m_dualY);
    DDX_Check(dx, 1362, m_teachPendant);
    ui::DDX_Radio(dx, 1459, m_wireMode);
    // A speed ratio outside what the axes take would stand for 1 unseen: it is refused instead.
    auto ratio = [&dx](int id, float& member) {
        DDX_Text(dx, id, member);
        ui::DDV_MinMaxFloat(dx, member, kSpeedRatioMin, kSpeedRatioMax);
    };
    // Times, lengths and speeds of the wire feed: a negative one has no meaning.
    notNegative(1436, m_wireLead);
    notNegative(1437, m_wireDelay);
    notNegative(1439, m_wireSpeed);
    notNegative(1440, m_wireFeedMs);
    notNegative(1441, m_wireGapMs);
    notNegative(1442, m_retractSpeed);
    length(1443, m_retractLen);
    ratio(1444, m_ratioCWork);
    ratio(1445, m_ratioAWork);
    ratio(1446, m_ratioBWork);
    length(1447, m_prefeedLen);
    notNegative(1448, m_wobbleWork);
    notNegative(1449, m_wobbleIdle);
    length(1438, m_earlyOffDist);
    notNegative(1450, m_spotOffLead);
    ratio(1451, m_ratioCDry);
    ratio(1452, m_ratioADry);
    ratio(1453, m_ratioBDry);
    DDX_Check(dx, 1363, m_digitKeysLocked);
}

bool CSpecialProcessDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetBackColor(ui::RGB(240, 255, 255));
    for (ui::Control* c : Controls()) c->SetColors(ui::CLR_INVALID, ui::RGB(240, 255, 255));
    m_seamFineTuneOn = 1;
    // Layer and combo selection start together at 0; the wire fields were loaded from that same
    // row before the dialog opened.
    g_laserLayer = 0;
    ui::Control& combo = GetDlgItem(1469);
    combo.ResetContent();
    // The list index is the table row, so "1" is row 0 and the sixth entry, the first with the
    // suffix, is row 5. Reordering the entries would redirect the stores.
    for (int i = 1; i <= 10; ++i) combo.AddString(i <= 5 ? std::to_string(i) : std::to_string(i) + " 右");
    combo.SetCurSel(0);
    return true;
}

// Fills the members only. Once the dialog is open the caller has to follow with UpdateData(false)
// to make them visible.
void CSpecialProcessDlg::LoadWireLayer() {
    const int r = WireRow();
    m_wireLead = g_wireLeadMs[r];
    m_wireDelay = g_wireDelayMs[r];
    m_earlyOffDist = g_wireEarlyOffDist[r];
    m_wireSpeed = g_wireFeedSpeed[r];
    m_wireFeedMs = g_wireFeedMs[r];
    m_wireGapMs = g_wireGapMs[r];
    m_retractSpeed = g_wireRetractSpeed[r];
    m_retractLen = g_wireRetractLen[r];
    m_prefeedLen = g_wirePrefeedLen[r];
    m_spotOffLead = g_spotWireOffLeadMs[r];
}

void CSpecialProcessDlg::OnSelchangeLayer() {
    const int sel = GetDlgItem(1469).GetCurSel();
    // A negative index means that nothing is selected; one past the tables would have no row. Both
    // leave the current layer as it was.
    if (sel < 0 || sel >= kWireRows) return;
    // Has to come before LoadWireLayer, which finds its row through g_laserLayer.
    g_laserLayer = sel;
    LoadWireLayer();
    UpdateData(false);
}

void CSpecialProcessDlg::OnStoreWireField(int id) {
    // This reads the whole dialog, not just the field being left. If the read is refused, nothing
    // is stored and the table row keeps its old value.
    if (!UpdateData(true)) return;
    const int r = WireRow();
    switch (id) {
        case 1436: g_wireLeadMs[r] = m_wireLead; break;
        case 1437: g_wireDelayMs[r] = m_wireDelay; break;
        case 1438: g_wireEarlyOffDist[r] = m_earlyOffDist; break;
        case 1439: g_wireFeedSpeed[r] = m_wireSpeed; break;
        case 1440: g_wireFeedMs[r] = m_wireFeedMs; break;
        case 1441: g_wireGapMs[r] = m_wireGapMs; break;
        case 1442: g_wireRetractSpeed[r] = m_retractSpeed; break;
        case 1443: g_wireRetractLen[r] = m_retractLen; break;
        case 1447: g_wirePrefeedLen[r] = m_prefeedLen; break;
        case 1450: g_spotWireOffLeadMs[r] = m_spotOffLead; break;
        default: break;
    }
}

// Checking this box rules out handwheel, teach pendant and limit emergency stop. The handwheel
// global is cleared at once, before OK. Unchecking does not bring the others back.
void CSpecialProcessDlg::OnLimitAsJogButtons() {
    if (m_limitAsJog == 0) {
        m_limitAsJog = 1;
        m_handwheel = 0;
        m_teachPendant = 0;
        m_limitEmergency = 0;
        g_hasHandwheel = 0;
    } else {
        m_limitAsJog = 0;
    }
    UpdateData(false);
}

// Counterpart of OnLimitAsJogButtons: each of the two options clears the other. This one leaves
// the limit emergency stop alone.
void CSpecialProcessDlg::OnHasHandwheel() {
    if (m_handwheel == 0) {
        m_handwheel = 1;
        m_limitAsJog = 0;
        m_teachPendant = 0;
        g_limitAsJogButtons = 0;
    } else {
        m_handwheel = 0;
    }
    UpdateData(false);
}

void OnSpecialProcessParams() {
    // Changing the machine's motion values under a running move is refused, as everywhere else.
    if (g_motionBusy == 1) return;
    CSpecialProcessDlg d(g_mainFrame);
    d.m_gasKeep = g_gasKeepDistance;
    d.m_gasAlways = g_gasAlwaysOn;
    d.m_xToC = g_xToCOutput;
    d.m_swapYZ = g_swapXZOutput;
    d.m_m77AtEnd = g_m77AtEnd;
    d.m_readArc = g_readArcStartOk == 1 ? 1 : 0;
    d.m_pitchComp = g_pitchCompOn;
    d.m_shutterInit = g_shutterInitClosed;
    d.m_remotePort = g_remotePort;
    d.m_wireFreq2 = g_wireFeedFrequency2;
    d.m_weldOverlap = g_weldCloseOverlap;
    d.m_simMirror = g_simMirror == 1 ? 1 : 0;
    d.m_seamFineTuneOn = g_seamFineTuneOn;
    d.m_seamFineTune = g_seamFineTuneValue;
    d.m_footPause = g_footPauseDisabled;
    d.m_rollerY = g_rollerBlocksY;
    d.m_returnLiftZ = g_returnLiftZ;
    d.m_startSpeedZ = g_startSpeedZ;
    d.m_startSpeedC = g_startSpeedC;
    d.m_accelZ = g_accelZ;
    d.m_accelC = g_accelC;
    d.m_argon = g_argonPressureGuard;
    d.m_air = g_airPressureGuard;
    d.m_pin18 = g_pin18PedalLaser;
    d.m_stepEqU = g_stepEqU;
    d.m_stepEqV = g_stepEqV;
    d.m_stepEqW = g_stepEqW;
    d.m_stepEqD = g_stepEqD;
    for (int i = 0; i < 4; ++i) {
        d.m_accelExtra[i] = g_accelExtra[i];
        d.m_startExtra[i] = g_startSpeedExtra[i];
        d.m_homingExtra[i] = g_homingDirExtra[i];
    }
    d.m_earlyWireOffDist = g_earlyWireOffDist;
    d.m_earlyWireOffOn = g_earlyWireOffOn;
    d.m_teachReturn = g_teachReturnOrder;
    d.m_limitAsJog = g_limitAsJogButtons;
    d.m_limitEmergency = g_limitEmergencyStop;
    d.m_handwheel = g_hasHandwheel;
    d.m_dualY = g_dualY;
    d.m_teachPendant = 0;
    d.m_wireMode = g_wireFeedMode;
    d.m_ratioCWork = g_speedRatioCWork;
    d.m_ratioAWork = g_speedRatioAWork;
    d.m_ratioBWork = g_speedRatioBWork;
    d.m_wobbleWork = g_wobbleWorkRpm;
    d.m_wobbleIdle = g_wobbleIdleRpm;
    d.m_ratioCDry = g_speedRatioCDry;
    d.m_ratioADry = g_speedRatioADry;
    d.m_ratioBDry = g_speedRatioBDry;
    d.m_digitKeysLocked = g_digitKeysLocked;
    // The layer must be 0 before the load, so that the first fields shown match the combo's first
    // entry.
    g_laserLayer = 0;
    d.LoadWireLayer();
    g_uiModalState = 1;
    g_absCoordMode = 0;

    if (d.DoModal() == ui::IDOK) {
        // The plain values go back first; the calculations further down read these globals and
        // would otherwise work with the previous settings.
        g_gasKeepDistance = d.m_gasKeep;
        g_gasAlwaysOn = d.m_gasAlways;
        g_xToCOutput = d.m_xToC;
        g_swapXZOutput = d.m_swapYZ;
        g_m77AtEnd = d.m_m77AtEnd;
        g_pitchCompOn = d.m_pitchComp;
        g_shutterInitClosed = d.m_shutterInit;
        g_remotePort = d.m_remotePort;
        g_wireFeedFrequency2 = d.m_wireFreq2;
        g_weldCloseOverlap = d.m_weldOverlap;
        g_seamFineTuneOn = d.m_seamFineTuneOn;
        g_footPauseDisabled = d.m_footPause;
        g_rollerBlocksY = d.m_rollerY;
        g_returnLiftZ = d.m_returnLiftZ;
        g_startSpeedZ = d.m_startSpeedZ;
        g_startSpeedC = d.m_startSpeedC;
        g_accelZ = d.m_accelZ;
        g_accelC = d.m_accelC;
        g_argonPressureGuard = d.m_argon;
        g_airPressureGuard = d.m_air;
        g_pin18PedalLaser = d.m_pin18;
        g_stepEqU = d.m_stepEqU;
        g_stepEqV = d.m_stepEqV;
        g_stepEqW = d.m_stepEqW;
        g_stepEqD = d.m_stepEqD;
        for (int i = 0; i < 4; ++i) {
            g_accelExtra[i] = d.m_accelExtra[i];
            g_startSpeedExtra[i] = d.m_startExtra[i];
            g_homingDirExtra[i] = d.m_homingExtra[i];
        }
        g_earlyWireOffDist = d.m_earlyWireOffDist;
        g_earlyWireOffOn = d.m_earlyWireOffOn;
        g_teachReturnOrder = d.m_teachReturn;
        g_limitAsJogButtons = d.m_limitAsJog;
        g_limitEmergencyStop = d.m_limitEmergency;
        g_hasHandwheel = d.m_handwheel;
        g_dualY = d.m_dualY;
        g_hasTeachPendant = 0;
        g_wireFeedMode = d.m_wireMode;
        g_wobbleWorkRpm = d.m_wobbleWork;
        g_wobbleIdleRpm = d.m_wobbleIdle;
        g_digitKeysLocked = d.m_digitKeysLocked;
        g_simMirror = d.m_simMirror == 1 ? 1 : 0;

        const float fine = d.m_seamFineTune;  // within its range: the dialog refused the rest
        g_seamFineTuneValue = fine;
        // The 0.1 makes up for a fraction just short of a whole number before truncation: 2.95
        // becomes 3, while 2.5 still becomes 2.
        g_seamFineTuneSteps = WholePart(fine + 0.1);

        {
            // Speed gain 6000, e = 10, a = 100: m = 6000 / 1000 = 6, the gain is 6000 * 50 / 30 =
            // 10000 pulses/s, and 10000 * 0.5 / 6 gives 833. With a = 1000, m would be 0.6 and is
            // raised to 1, which limits the step to half the gain, 5000.
            const double diff = g_rapidSpeed - g_startSpeed;
            auto step = [diff](double e, double a) {
                double m = diff / (10.0 * a);
                if (m < 1.0) m = 1.0;
                return WholePart(diff * 50.0 / (3.0 * e) * 0.5 / m);
            };
            g_accelStepZ = step(g_stepEqZ, g_accelZ);
            g_accelStepC = step(g_stepEqC, g_accelC);
        }

        g_speedRatioCWork = d.m_ratioCWork;
        g_speedRatioAWork = d.m_ratioAWork;
        g_speedRatioBWork = d.m_ratioBWork;
        g_speedRatioCDry = d.m_ratioCDry;
        g_speedRatioADry = d.m_ratioADry;
        g_speedRatioBDry = d.m_ratioBDry;

        // Length over speed in milliseconds: 20 at speed 40 gives 500. A speed of practically zero
        // gives 0 instead of a huge quotient. Row 0 of the tables supplies both values.
        g_wireRetractMs = g_wireRetractSpeed[0] > 0.001f
                              ? WholePart(g_wireRetractLen[0] * 1000.0 / g_wireRetractSpeed[0])
                              : 0;
        {
            // Anything up to 0.1 counts as not set and takes the common start speed, so the rates
            // below do not become 0 merely because the axis has no value of its own.
            const double startC = g_startSpeedC > 0.1f ? g_startSpeedC.load() : g_startSpeed.load();
            const double startZ = g_startSpeedZ > 0.1f ? g_startSpeedZ.load() : g_startSpeed.load();
            if (g_speedUnitMmPerSec == 1) {
                // Both branches yield pulses per second; 50 / 3 is 1000 / 60. With a step
                // equivalent of 10, 5 mm/s gives 5000 / 10 = 500, and 300 mm/min gives 15000 / 30
                // = 500 as well.
                g_startRateC = WholePart(startC * 1000.0 / g_stepEqC);
                g_startRateZ = WholePart(startZ * 1000.0 / g_stepEqZ);
            } else {
                g_startRateC = WholePart(startC * 50.0 / (3.0 * g_stepEqC));
                g_startRateZ = WholePart(startZ * 50.0 / (3.0 * g_stepEqZ));
            }
        }
        // Stays positive even when the work feed is equal to or below the start speed.
        g_feedSpan = std::max(g_workFeed - g_startSpeed, 0.1f);
        WriteOptions();
        g_programRewriteFlag = 0;
        // The 8 is added before truncation: length 30 at speed 40 gives 750 + 8 = 758. The
        // near-zero speed again gives 0, without the 8.
        g_wirePrefeedMs = g_wireRetractSpeed[0] > 0.001f
                              ? WholePart(g_wirePrefeedLen[0] * 1000.0 / g_wireRetractSpeed[0] + 8)
                              : 0;
    }
    // Outside the OK branch, so on other machine types the overlap is cleared after Cancel too.
    if (g_machineType != kMachineLaser) g_weldCloseOverlap = 0.0f;
    if (g_operatePanel.IsCreated()) g_operatePanel.GotoDlgCtrl(1007);
    g_absCoordMode = 0;
    // Both ways out of the dialog pass here, so the modal state set before DoModal does not
    // outlast it.
    g_uiModalState = 3;
}
