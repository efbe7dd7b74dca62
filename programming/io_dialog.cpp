/*
 * Runs a modal screen that polls the card inputs and paints them as lamps, toggles output bits,
 * sends a chosen number of pulses to one axis and edits the polarity of the limit and zero inputs.
 * A 200 ms timer drives the polling, and each poll sends a segment before it scans. The axis
 * picked for pulses also decides which card's inputs are shown. Those choices pass between
 * handlers in globals, while a polarity click goes straight into g_inputPolarity and OK writes
 * that table to disk.
 */
#include "programming/io_dialog.h"

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "panel/command_gate.h"
#include "panel/operate_panel.h"
#include "platform/ui/beep.h"
#include "programming/settings_dialogs.h"

std::atomic<int> g_ioDiagCard{1};
std::atomic<int> g_ioDiagAxis{1};
std::atomic<int> g_ioDiagPulseCount{1};

namespace {

constexpr int kActiveIcon = 279;
constexpr int kInactiveIcon = 280;
constexpr int kOutputOn = 283;
constexpr int kOutputOff = 282;
constexpr int kFirstPolarityBox = 1426;

// Indexed by the combo box row. The dialog adds two blank rows after these 16, and picking one
// leaves the count as it was. The largest entry, 60000, still fits the 16-bit mask in
// OnSendPulses.
const int kPulseCounts[16] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 40000, 60000};

// The limit and zero lamps in the order of the polarity table (X- .. B+).
const int kLimitLamps[kLimitInputs] = {1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010,
                                       1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029, 1030};

// One toggle button and its bit in g_outputWord. whenSet runs while the bit is set, so it is the
// switch-off action; a null pair means the bit is flipped directly.
struct OutputButton {
    int id;
    int bit;
    int (*whenSet)();
    int (*whenClear)();
};
const OutputButton kOutputs[8] = {
    {1417, 0x0001, M04Off, M03On},      {1418, 0x0002, M06Off, M05On},
    {1419, 0x0004, M08LaserOff, M07LaserOn}, {1420, 0x0008, M10GasOff, M09GasOn},
    {1421, 0x0080, M55Off, M50On},      {1422, 0x0020, M65FollowOff, M60FollowOn},
    {1423, 0x0010, M79Off, M77On},      {1424, 0x0040, nullptr, nullptr},
};

CardSegment IdleBlock(int word) { return MakeIdleSegment(word); }

}  // namespace

CIoPortDlg::CIoPortDlg(ui::Window* parent) : ui::Dialog(146, parent) {
    AddCommand(1217, [this] { RefreshInputs(); });
    for (const OutputButton& b : kOutputs) AddCommand(b.id, [this, id = b.id] { OnToggleOutput(id); });
    AddNotify(1425, ui::CBN_SELCHANGE, [this] { OnSelchangeAxis(); });
    AddNotify(1415, ui::CBN_SELCHANGE, [this] { OnSelchangePulseCount(); });
    AddCommand(1416, [this] { OnSendPulses(); });
    // The member must follow the radio button at once: every refresh ends in UpdateData(false),
    // which would otherwise put the old choice back, and OnSendPulses reads the member without
    // fetching the controls.
    AddCommand(1337, [this] { m_direction = 0; });
    AddCommand(1338, [this] { m_direction = 1; });
    for (int box = 1426; box <= 1443; ++box) AddCommand(box, [this, box] { OnPolarityClick(box); });
}

void CIoPortDlg::DoDataExchange(ui::DataExchange& dx) {
    ui::DDX_Radio(dx, 1337, m_direction);
    for (int i = 0; i < 20; ++i) ui::DDX_Check(dx, kFirstPolarityBox + i, m_polarityChecks[i]);
}

bool CIoPortDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetBackColor(ui::RGB(240, 255, 255));
    for (ui::Control* c : Controls()) c->SetColors(ui::CLR_INVALID, ui::RGB(240, 255, 255));
    // Card, axis and pulse count restart at 1 on each opening, to agree with the first rows
    // selected below.
    g_ioDiagCard = 1;
    SetTimer(kRefreshTimer, 200);
    const int word = g_outputWord;
    // With a word of 0x0005, for example, buttons 1417 and 1419 start as on and the other six as
    // off.
    for (const OutputButton& b : kOutputs) GetDlgItem(b.id).SetBitmap(word & b.bit ? kOutputOn : kOutputOff);
    g_ioDiagAxis = 1;
    m_direction = 0;
    ui::Control& axis = GetDlgItem(1425);
    axis.ResetContent();
    for (int i = 1; i <= 12; ++i) axis.AddString("轴" + std::to_string(i));
    ui::Control& count = GetDlgItem(1415);
    count.ResetContent();
    for (int n : kPulseCounts) count.AddString(std::to_string(n));
    count.AddString("");
    count.AddString("");
    axis.SetCurSel(0);
    count.SetCurSel(0);
    g_ioDiagPulseCount = 1;
    return true;
}

void CIoPortDlg::OnOK() {
    // Stopped before the base class closes the dialog, so no further poll is started for it.
    KillTimer(kRefreshTimer);
    ui::Dialog::OnOK();
}

void CIoPortDlg::OnCancel() {
    KillTimer(kRefreshTimer);
    ui::Dialog::OnCancel();
}

void CIoPortDlg::OnTimer(int id) {
    if (id != kRefreshTimer) return;
    // Only the timed poll pauses in teach mode; button 1217 calls RefreshInputs directly.
    if (g_operatingMode == kOperatingTeach) return;
    RefreshInputs();
}

void CIoPortDlg::RefreshInputs() {
    auto lamp = [this](int id, bool on) { GetDlgItem(id).SetBitmap(on ? kActiveIcon : kInactiveIcon); };
    // The lamps come in threes per axis, so i % 3 picks the pitch: input 5 lights lamp 1007 and
    // sounds 1000 Hz.
    const int beepHz[3] = {50, 500, 1000};  // minus limit, zero switch, plus limit
    auto limits = [&](const std::atomic<int>* counts) {
        for (int i = 0; i < kLimitInputs; ++i) {
            const bool on = counts[i] > 0;
            lamp(kLimitLamps[i], on);
            if (on) ui::Beep(beepHz[i % 3], 200);
        }
    };
    // Nine consecutive lamps start in the top two bits of byte 7 and go on from bit 0 of byte 6.
    // Byte 7 = 0x80 with byte 6 = 0x01 lights 1036 and 1037.
    auto replyBits = [&](const uint8_t* reply) {
        lamp(1035, reply[7] & 0x40);
        lamp(1036, reply[7] & 0x80);
        lamp(1037, reply[6] & 0x01);
        lamp(1038, reply[6] & 0x02);
        lamp(1039, reply[6] & 0x04);
        lamp(1040, reply[6] & 0x08);
        lamp(1041, reply[6] & 0x10);
        lamp(1042, reply[6] & 0x20);
        lamp(1043, reply[6] & 0x40);
    };
    if (g_ioDiagCard == 2) {
        CardSegment s{};
        // The second field, which holds the pulse count in OnSendPulses, is 0 for every axis, so
        // polling requests no movement.
        for (int a = kAxisX; a <= kAxisC; ++a) s.axis[a] = {100, 0, 0};
        s.axis[kAxisA] = {2, 0, 0};
        s.axis[kAxisB] = {2, 0, 0};
        s.idle[0] = s.idle[1] = {2, 0, 0};
        // The current word is repeated, since a zero here would send every output bit as clear.
        s.word = g_outputWord2;
        SendSegmentPacketCard2(s);
        ScanCard2Inputs();
        // The second card reports its limits and emergency stop; its machine buttons have no lamps.
        for (int id : {1021, 1033, 1034, 1031, 1032}) lamp(id, false);
        replyBits(g_card2Reply);
        lamp(1044, g_card2EmergencyCount > 0);
        limits(g_card2InputCount);
        UpdateData(false);
        return;
    }
    SendSegment(IdleBlock(g_outputWord));
    ScanCardInputs();
    const CardReply reply = LastCardReply();
    lamp(1021, g_startInputCount > 0);
    lamp(1033, g_stopInputCount > 0);
    lamp(1034, g_returnInputCount > 0);
    lamp(1031, g_pauseOrStartCount > 0);
    lamp(1032, g_startRawCount > 0);
    replyBits(reply.bytes);
    lamp(1044, g_emergencyCount > 0);
    // Nothing raises the counts of the 10-pin connector's jog lamps: they stay dark.
    lamp(1017, false);
    limits(g_limitInputCount);
    // These four lamps come from the saved position, not from card inputs. The comparisons are
    // strict: a position exactly at 0 or at the maximum lights neither.
    lamp(1012, g_savedAbsPosX > g_softLimitMaxX);
    lamp(1011, g_savedAbsPosX < 0.0f);
    lamp(1014, g_savedAbsPosY > g_softLimitMaxY);
    lamp(1013, g_savedAbsPosY < 0.0f);
    lamp(1020, false);
    lamp(1018, false);
    lamp(1015, g_limitInputCount[kLimitBMinus] > 0);
    lamp(1016, false);
    lamp(1019, false);
    UpdateData(false);
}

void CIoPortDlg::OnToggleOutput(int button) {
    for (const OutputButton& b : kOutputs) {
        if (b.id != button) continue;
        // Sampled before the change, so the bitmap below shows the opposite state. The segment
        // goes out after the change and therefore carries the new word.
        const bool set = (g_outputWord & b.bit) != 0;
        if (!b.whenSet) {
            // Atomic, so a change made to another bit at the same time is not lost: 0x41 becomes
            // 0x01.
            if (set) g_outputWord.fetch_and(~b.bit);
            else g_outputWord.fetch_or(b.bit);
        } else if (set) {
            b.whenSet();
        } else {
            b.whenClear();
        }
        SendSegment(IdleBlock(g_outputWord));
        GetDlgItem(b.id).SetBitmap(set ? kOutputOff : kOutputOn);
        Invalidate(true);
        return;
    }
}

void CIoPortDlg::OnSelchangeAxis() {
    const int sel = GetDlgItem(1425).GetCurSel();
    if (sel < 0 || sel > 11) return;
    g_ioDiagAxis = sel + 1;
    // Row 7 gives axis 8 on card 2, and the next refresh then shows that card's lamps. No
    // selection (-1) changes nothing.
    g_ioDiagCard = sel < 6 ? 1 : 2;
}

void CIoPortDlg::OnSelchangePulseCount() {
    const int sel = GetDlgItem(1415).GetCurSel();
    if (sel >= 0 && sel < 16) g_ioDiagPulseCount = kPulseCounts[sel];
}

void CIoPortDlg::OnSendPulses() {
    const int axisNo = g_ioDiagAxis;
    if (axisNo < 1 || axisNo > 12) return;
    const int dir = m_direction == 1 ? -1 : 1;
    const int card = axisNo <= 6 ? 1 : 2;
    // Axis 9 is on card 2 with index 2, which is Z. The setter table must keep the same order as
    // the segment's axis indexes.
    const int axis = (axisNo - 1) % 6;
    void (*const setters[6])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirC, SetDirA, SetDirB};
    setters[axis](dir, card);
    // Sent between the direction change and the pulses, so the two do not share a segment.
    SendSegment(IdleBlock(g_outputWord));
    CardSegment s{};
    for (int a = kAxisX; a <= kAxisA; ++a) s.axis[a] = {100, 0, 0};
    s.axis[kAxisB] = {2, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    // Must follow the filler values above, which would overwrite it. Only this axis gets a pulse
    // count.
    s.axis[axis] = {card == 1 ? 9000 : 12000, g_ioDiagPulseCount & 0xFFFF, 0};
    if (card == 1) {
        s.word = g_outputWord;
        SendSegment(s);
    } else {
        s.word = g_outputWord2;
        SendSegmentPacketCard2(s);
    }
    SendSegment(IdleBlock(g_outputWord));
}

void CIoPortDlg::OnPolarityClick(int box) {
    const int i = box - kFirstPolarityBox;
    if (i < 0 || i >= kLimitInputs) return;
    // The member is flipped rather than read from the box, and UpdateData then makes the box match
    // it.
    m_polarityChecks[i] = m_polarityChecks[i] ? 0 : 1;
    g_inputPolarity[i] = m_polarityChecks[i];
    UpdateData(false);
}

// Does nothing if the command gate refuses, a stop is being held or motion is busy. Otherwise the
// machine counts as not ready until the dialog closes, by OK or Cancel alike.
void OnIoPortState() {
    if (!MayMove(MoveCommand::kIoDiagnosis)) return;
    if (g_holdAfterStop == 1 || g_motionBusy == 1) return;
    g_uiModalState = 1;
    g_machineReady = 0;
    {
        CIoPortDlg d(g_mainFrame);
        // Loaded before DoModal so the boxes open with the polarities in force; the last two boxes
        // have no input behind them and start at 0.
        for (int i = 0; i < kLimitInputs; ++i) d.m_polarityChecks[i] = g_inputPolarity[i];
        d.m_polarityChecks[18] = d.m_polarityChecks[19] = 0;
        if (d.DoModal() == ui::IDOK) {
            for (int i = 0; i < kLimitInputs; ++i) g_inputPolarity[i] = d.m_polarityChecks[i];
            g_ioPortStateExtra[0] = g_ioPortStateExtra[1] = 0;
            if (!WriteIoPortState(g_ioPortStatePath)) ui::MessageBox("cann't open file 'IOportstate.dat'");
        }
    }
    g_machineReady = 1;
    g_uiModalState = 3;
    if (g_operatePanel.IsCreated()) g_operatePanel.GotoDlgCtrl(1007);
}
