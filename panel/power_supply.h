// The serial laser power-supply panel: water pump, pre-ignition, high voltage, automatic on and
// off, the pulse shape, frequency and count, the energy ramp and the program number, sent as
// '#' frames over the panel's second serial port, and the parameter file that keeps them.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/sys/text.h"
#include "platform/ui/dialog.h"

// 1 from start-up until the first opening of the panel has set up its serial port.
extern std::atomic<uint8_t> g_powerSupplyPortPending;

using sys::HexDigitValue;
// Pairs of hexadecimal digits into bytes; blanks between pairs are skipped and the first pair
// holding another character ends the text.
std::vector<uint8_t> HexTextToBytes(std::string_view text);

// A whole frame: '#', the length of letters and data, the letters, the data, the XOR of the
// length, letters and data, '&'.
std::vector<uint8_t> PowerSupplyFrame(std::string_view letters, const std::vector<uint8_t>& data);

// The frames of the supply. A row that does not fit its fields (current above 65535 A, a width
// above 25.5 ms, either negative) gives an empty frame: it is never cut down to fit.
std::vector<uint8_t> ReadyFrame();
std::vector<uint8_t> DeviceCommandFrame(int code);  // code 0..255
std::vector<uint8_t> ApplyFrame();
std::vector<uint8_t> ProgramFrame(int program);
std::vector<uint8_t> FrequencyFrame(int frequency, int count);
std::vector<uint8_t> PulseRowFrame(int row, int current, float widthMs);
std::vector<uint8_t> RampFrame(int rampUp, int rampDown, int rampUpStart, int rampDownEnd);

class CPowerSupplyDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 153;

    CPowerSupplyDlg();
    ~CPowerSupplyDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnDestroy() override;

    void OnDeviceCommand(int code);
    void OnCurrentSettings();
    void OnFrequencySettings();
    void OnRampSettings();
    void OnSwitchProgram();
    void OnProgramKillFocus();
    void OnLoadDataFile();
    void OnSaveDataFile();
    // A receive event of the port while the panel is open: the reply is read and dropped.
    void OnCommReceive();

    int m_rampUp = 0;          // percent, edit 1055 "缓升系数"
    int m_rampDown = 0;        // percent, edit 1056 "缓降系数"
    int m_rampUpStart = 0;     // percent, edit 1057 "缓升起始%"
    int m_rampDownEnd = 0;     // percent, edit 1058 "缓降结束%"
    int m_frequency = 0;       // Hz, edit 1046, 0..500
    int m_count = 0;           // pulses, edit 1054, 0..1000
    int m_current[8] = {};     // A, edits 1363..1366, 1004..1007
    float m_width[8] = {};     // ms, edits 1016..1023
    int m_program = 0;         // edit 1059, 1..8
    int m_icon = 0;            // icon 128

private:
    // Reads the fields; false after a range message (the fields before it are read).
    bool ReadFields();
    void Send(const std::vector<uint8_t>& frame);
    // The fields of the parameter file as text, with the given line end.
    std::string FileText(const char* eol) const;

    bool m_shapeRefused = false;  // the last read stopped at a current or a pulse width
    std::shared_ptr<bool> m_alive;  // receive events posted after the panel closed find it false
};
