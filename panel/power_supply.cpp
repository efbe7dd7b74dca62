// The serial laser power-supply panel and the frames it sends.
#include "panel/power_supply.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "core/options.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "platform/sys/files.h"
#include "platform/sys/text.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/msgbox.h"

std::atomic<uint8_t> g_powerSupplyPortPending{1};

namespace {

using namespace std::chrono_literals;

// Entry i here and in kWidthIds belongs to pulse row i + 1, so both tables must keep the same
// order.
constexpr int kCurrentIds[8] = {1363, 1364, 1365, 1366, 1004, 1005, 1006, 1007};  // A
constexpr int kWidthIds[8] = {1016, 1017, 1018, 1019, 1020, 1021, 1022, 1023};    // ms
constexpr int kMaxCurrent = 65535;    // A, two bytes of the row frame
constexpr float kMaxWidthMs = 25.5f;  // one byte of tenths of a ms
constexpr int kApplyCode = 103;
constexpr int kProgramCode = 104;
constexpr const char* kFileFilter = "DAT FILES(*.dat)|*.dat||";

sys::SerialPort& Port() { return g_operatePanel.m_comm2; }

void Wait(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// Two upper-case hexadecimal digits per byte, as the frames are first written.
std::string HexText(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) s += sys::Format("%02X", b);
    return s;
}

// Letters and data written as hexadecimal text, then turned into the frame's bytes.
std::vector<uint8_t> TextFrame(std::string_view letters, const std::vector<uint8_t>& data) {
    // The trip through text changes no byte. Program 3 gives the body 43 4D 44 68 03 in
    // hexadecimal, and the whole frame is 23 05 43 4D 44 68 03 24 26.
    std::vector<uint8_t> body(letters.begin(), letters.end());
    body.insert(body.end(), data.begin(), data.end());
    std::vector<uint8_t> bytes = HexTextToBytes(HexText(body));
    // The letters are already in the bytes, so they go in as data; length and checksum come out
    // the same as with separate letters.
    return PowerSupplyFrame({}, bytes);
}

// Two-byte values go out high byte first: 300 becomes 1, 44.
uint8_t Hi(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }
uint8_t Lo(int v) { return static_cast<uint8_t>(v & 0xFF); }

// An int field that keeps its member unless the text reads in range.
void RangedInt(ui::DataExchange& dx, int id, int& member, int lo, int hi) {
    // The copy starts from the member because the same call also carries the value out to the
    // control when the fields are shown.
    int v = member;
    ui::DDX_Text(dx, id, v);
    ui::DDV_MinMaxInt(dx, v, lo, hi);
    member = v;
}

void RangedFloat(ui::DataExchange& dx, int id, float& member, float lo, float hi) {
    float v = member;
    ui::DDX_Text(dx, id, v);
    ui::DDV_MinMaxFloat(dx, v, lo, hi);
    member = v;
}

// Serves both a failed read and a failed write of the parameter file.
void FileMessage() {
    if (g_chineseUi.load() == 1) ui::MessageBox("无法打开'ms232dat.dat'文件");
}

}  // namespace

std::vector<uint8_t> HexTextToBytes(std::string_view text) {
    std::vector<uint8_t> out;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && text[i] == ' ') ++i;
        // A single digit left at the end is dropped: "0A 1" gives just the byte 10. A blank inside
        // a pair ends the text, since blanks are skipped only before one.
        if (i + 1 >= text.size()) break;
        const int hi = HexDigitValue(text[i]);
        const int lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::vector<uint8_t> PowerSupplyFrame(std::string_view letters, const std::vector<uint8_t>& data) {
    // Sized once and filled by index: GCC 12's optimiser warns falsely on a vector grown by insert.
    const size_t length = letters.size() + data.size();
    // The four extra bytes are the start mark, the length, the checksum and the end mark.
    std::vector<uint8_t> f(length + 4);
    f[0] = 0x23;
    // The length has one byte. The frames built in this file need at most 8; a caller with more
    // than 255 bytes would have its length cut.
    f[1] = static_cast<uint8_t>(length);
    size_t at = 2;
    for (char c : letters) f[at++] = static_cast<uint8_t>(c);
    for (uint8_t b : data) f[at++] = b;
    uint8_t sum = 0;
    // Starts at 1 so that the length is covered but the start mark is not.
    for (size_t i = 1; i < at; ++i) sum ^= f[i];
    f[at++] = sum;
    f[at] = 0x26;
    return f;
}

// The result is 23 04 52 44 59 01 4A 26 in hexadecimal.
std::vector<uint8_t> ReadyFrame() { return PowerSupplyFrame("RDY", {1}); }

std::vector<uint8_t> DeviceCommandFrame(int code) {
    // Tested before the cast, which would turn 256 into 0. The empty result is the refusal that
    // Send recognises.
    if (code < 0 || code > 255) return {};
    return PowerSupplyFrame("CMD", {static_cast<uint8_t>(code), 0});
}

std::vector<uint8_t> ApplyFrame() { return DeviceCommandFrame(kApplyCode); }

std::vector<uint8_t> ProgramFrame(int program) {
    if (program < 0 || program > 255) return {};
    return TextFrame("CMD", {kProgramCode, static_cast<uint8_t>(program)});
}

std::vector<uint8_t> FrequencyFrame(int frequency, int count) {
    if (frequency < 0 || frequency > 0xFFFF || count < 0 || count > 0xFFFF) return {};
    return TextFrame("WDPa", {Hi(frequency), Lo(frequency), Hi(count), Lo(count)});
}

std::vector<uint8_t> PulseRowFrame(int row, int current, float widthMs) {
    if (row < 1 || row > 8 || current < 0 || current > kMaxCurrent) return {};
    // The negated comparison also refuses a NaN, which a plain test for below zero would let
    // through.
    if (!(widthMs >= 0.0f) || widthMs > kMaxWidthMs) return {};
    // 2.54 ms becomes 25. The largest width, 25.5, gives exactly 255, so the test below matters
    // only if kMaxWidthMs is raised.
    const long tenths = std::lround(widthMs * 10.0);  // to the nearest tenth of a ms
    if (tenths > 255) return {};
    return TextFrame("WDPb", {static_cast<uint8_t>(row), Hi(current), Lo(current), static_cast<uint8_t>(tenths)});
}

// The byte order is up, down, up start, down end, which differs from the order in the parameter
// file.
std::vector<uint8_t> RampFrame(int rampUp, int rampDown, int rampUpStart, int rampDownEnd) {
    for (int v : {rampUp, rampDown, rampUpStart, rampDownEnd})
        if (v < 0 || v > 255) return {};
    return TextFrame("WDPd", {static_cast<uint8_t>(rampUp), static_cast<uint8_t>(rampDown),
                              static_cast<uint8_t>(rampUpStart), static_cast<uint8_t>(rampDownEnd)});
}

CPowerSupplyDlg::CPowerSupplyDlg() : ui::Dialog(kTemplate) {
    const int on[8] = {1048, 1036, 1039, 1041, 1043, 1050, 1052, 1242};
    const int off[8] = {1049, 1038, 1040, 1042, 1047, 1051, 1053, 1037};
    const int onCode[8] = {1, 3, 5, 11, 13, 7, 9, 101};
    // Each off code is its on code plus one: button 1036 sends 3 and button 1038 sends 4. The code
    // is captured by value, so each button keeps its own.
    for (int i = 0; i < 8; ++i) {
        AddCommand(on[i], [this, c = onCode[i]] { OnDeviceCommand(c); });
        AddCommand(off[i], [this, c = onCode[i] + 1] { OnDeviceCommand(c); });
    }
    AddCommand(1243, [this] { OnCurrentSettings(); });
    AddCommand(1245, [this] { OnFrequencySettings(); });
    AddCommand(1246, [this] { OnRampSettings(); });
    AddCommand(1244, [this] { OnSwitchProgram(); });
    AddNotify(1059, ui::EN_KILLFOCUS, [this] { OnProgramKillFocus(); });
    AddCommand(1060, [this] { OnLoadDataFile(); });
    AddCommand(1061, [this] { OnSaveDataFile(); });
    AddCommand(1031, [] {});  // "打开串口" is hidden and does nothing
}

// The handler captures this dialog while the port lives on in the operation panel, so it must not
// stay attached.
CPowerSupplyDlg::~CPowerSupplyDlg() { Port().SetOnComm(nullptr); }

void CPowerSupplyDlg::DoDataExchange(ui::DataExchange& dx) {
    m_shapeRefused = false;
    RangedInt(dx, 1055, m_rampUp, 0, 100);
    RangedInt(dx, 1056, m_rampDown, 0, 100);
    RangedInt(dx, 1057, m_rampUpStart, 0, 100);
    RangedInt(dx, 1058, m_rampDownEnd, 0, 100);
    RangedInt(dx, 1046, m_frequency, 0, 500);
    RangedInt(dx, 1054, m_count, 0, 1000);
    // Set while a pulse-shape field is read, so a range message there stops the rows going out.
    m_shapeRefused = true;
    for (int i = 0; i < 8; ++i) RangedInt(dx, kCurrentIds[i], m_current[i], 0, kMaxCurrent);
    for (int i = 0; i < 8; ++i) RangedFloat(dx, kWidthIds[i], m_width[i], 0.0f, kMaxWidthMs);
    // Cleared before the program number is read, so a refusal there does not hold back the pulse
    // shape.
    m_shapeRefused = false;
    RangedInt(dx, 1059, m_program, 1, 8);
}

bool CPowerSupplyDlg::ReadFields() { return UpdateData(true); }

void CPowerSupplyDlg::Send(const std::vector<uint8_t>& frame) {
    // A refused value arrives as an empty frame; that and a closed port both end here without a
    // message.
    if (frame.empty() || !Port().GetPortOpen()) return;
    Port().SetOutput(frame);
}

bool CPowerSupplyDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    m_icon = ui::LoadIcon(128);
    sys::SerialPort& port = Port();
    // The exchange reads and clears the mark in one step, so later openings skip the set-up.
    if (g_powerSupplyPortPending.exchange(0) == 1) {
        // The port belongs to the operation panel, so it outlives this window and every later
        // opening finds it set up.
        if (port.GetPortOpen()) port.SetPortOpen(false);
        // 19200 baud, no parity, 8 data bits, 1 stop bit.
        port.SetSettings("19200,n,8,1");
        port.SetInputMode(1);
        port.SetRThreshold(1);
        port.SetInputLen(0);
        const bool open = port.SetCommPort(g_remotePort.load()) && port.SetPortOpen(true);
        if (!open) {
            ui::MessageBox("cannot open serial port");
        } else {
            // Discards whatever was already waiting, so it is not taken for a reply.
            port.GetInput();
            Wait(100ms);
        }
    }
    m_alive = std::make_shared<bool>(true);
    // The port's event is passed on to the user-interface queue and may run after the panel has
    // closed. The token is therefore tested inside the posted call, just before this dialog is
    // used; testing it when posting would leave that gap open.
    port.SetOnComm([this, alive = std::weak_ptr<bool>(m_alive)] {
        ui::Post([this, alive] {
            if (alive.lock()) OnCommReceive();
        });
    });
    if (port.GetPortOpen()) {
        Send(ReadyFrame());
        Wait(200ms);
    }
    return true;
}

void CPowerSupplyDlg::OnDestroy() {
    // Detached first so that no new events are posted; dropping the token then disarms those
    // already queued.
    Port().SetOnComm(nullptr);
    m_alive.reset();
    ui::Dialog::OnDestroy();
}

void CPowerSupplyDlg::OnCommReceive() {
    if (Port().GetCommEvent() != sys::kComEvReceive) return;
    // The input must still be taken out of the port although nothing uses it. The fields are then
    // shown again from the members.
    Port().GetInput();
    UpdateData(false);
}

void CPowerSupplyDlg::OnDeviceCommand(int code) { Send(DeviceCommandFrame(code)); }

void CPowerSupplyDlg::OnFrequencySettings() {
    ReadFields();
    Send(FrequencyFrame(m_frequency, m_count));
    // No reply is awaited, so this fixed pause is all that separates the settings from the apply
    // frame. It blocks the calling thread.
    Wait(260ms);
    Send(ApplyFrame());
}

void CPowerSupplyDlg::OnCurrentSettings() {
    // A current or width the frame cannot hold was refused with its range message; nothing of
    // the pulse shape goes out until it is corrected.
    if (!ReadFields() && m_shapeRefused) return;
    for (int i = 0; i < 8; ++i) {
        // An unused row is skipped but the others keep their numbers: with rows 1 and 3 filled,
        // the frames carry 1 and 3.
        if (!(m_current[i] > 0) || !(m_width[i] > 0.0f)) continue;
        const std::vector<uint8_t> frame = PulseRowFrame(i + 1, m_current[i], m_width[i]);
        // Loaded values can get this far unchecked when the read stopped at an earlier field, such
        // as a ramp. A current of 70000 from a file then gives an empty frame, and the row is
        // passed over without a pause.
        if (frame.empty()) continue;
        Send(frame);
        Wait(260ms);
    }
    // Comes on top of the pause after the last row. The apply frame goes out even when no row was
    // sent.
    Wait(260ms);
    Send(ApplyFrame());
}

void CPowerSupplyDlg::OnRampSettings() {
    ReadFields();
    Send(RampFrame(m_rampUp, m_rampDown, m_rampUpStart, m_rampDownEnd));
    Wait(260ms);
    Send(ApplyFrame());
}

// Sends the member without reading the fields; it relies on OnProgramKillFocus having taken over
// the typed number when the edit lost the focus.
void CPowerSupplyDlg::OnSwitchProgram() { Send(ProgramFrame(m_program)); }

void CPowerSupplyDlg::OnProgramKillFocus() { ReadFields(); }

// Writes four lines whose order OnLoadDataFile depends on; the last holds down, down end, up, up
// start and program. A width of 2.5 is written as 2.500000.
std::string CPowerSupplyDlg::FileText(const char* eol) const {
    const int* c = m_current;
    const float* w = m_width;
    std::string t = sys::Format("%d,%d,%d,%d,%d,%d,%d,%d", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    t += eol;
    t += sys::Format("%f,%f,%f,%f,%f,%f,%f,%f", w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    t += eol;
    t += sys::Format("%d,%d", m_frequency, m_count);
    t += eol;
    t += sys::Format("%d,%d,%d,%d,%d", m_rampDown, m_rampDownEnd, m_rampUp, m_rampUpStart, m_program);
    t += eol;
    return t;
}

void CPowerSupplyDlg::OnLoadDataFile() {
    ui::FileDialog fd(true, "dat", "ms232dat.dat", ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT, kFileFilter);
    if (fd.DoModal() != ui::IDOK) return;
    const std::optional<std::string> text = sys::ReadFile(fd.GetPathName());
    if (!text) {
        FileMessage();
        return;
    }
    sys::LineReader lines(*text);
    std::string line;
    // Lines are taken in order; reading stops at the first one that does not hold its values.
    int c[8];
    if (lines.Next(line) && std::sscanf(line.c_str(), "%d,%d,%d,%d,%d,%d,%d,%d", &c[0], &c[1], &c[2], &c[3], &c[4],
                                        &c[5], &c[6], &c[7]) == 8) {
        // Each line is parsed into locals and copied only when complete. A bad second line thus
        // leaves the new currents beside the old widths.
        for (int i = 0; i < 8; ++i) m_current[i] = c[i];
        float w[8];
        if (lines.Next(line) && std::sscanf(line.c_str(), "%f,%f,%f,%f,%f,%f,%f,%f", &w[0], &w[1], &w[2], &w[3], &w[4],
                                            &w[5], &w[6], &w[7]) == 8) {
            for (int i = 0; i < 8; ++i) m_width[i] = w[i];
            int f[2];
            if (lines.Next(line) && std::sscanf(line.c_str(), "%d,%d", &f[0], &f[1]) == 2) {
                m_frequency = f[0];
                m_count = f[1];
                int r[5];
                if (lines.Next(line) && std::sscanf(line.c_str(), "%d,%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3], &r[4]) == 5) {
                    // The ranges are not tested here; that happens at the next read of the fields.
                    m_rampDown = r[0];
                    m_rampDownEnd = r[1];
                    m_rampUp = r[2];
                    m_rampUpStart = r[3];
                    m_program = r[4];
                }
            }
        }
    }
    UpdateData(false);
}

void CPowerSupplyDlg::OnSaveDataFile() {
    ReadFields();
    ui::FileDialog fd(false, "dat", "ms232dat.dat", ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT, kFileFilter);
    if (fd.DoModal() != ui::IDOK) return;
    const std::string path = fd.GetPathName();
    // The file is written whole; one that came with CR LF line ends keeps them.
    const std::optional<std::string> old = sys::ReadFile(path);
    const bool crlf = old && sys::UsesCrLf(*old);
    if (!sys::ReplaceFile(path, FileText(crlf ? "\r\n" : "\n"))) FileMessage();
}
