// A serial port driven the way the panel's dormant features expect: a port number, a settings
// text ("19200,n,8,1"), raw bytes in and out, the last communication event, and a reader thread
// that reports arrivals through a callback (the owner posts it to the UI thread).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sys {

// Communication events as the port reports them in CommEvent.
enum : int {
    kComEvSend = 1,
    kComEvReceive = 2,
};

// The device of port n: the registry value "COM<n>" of key "Serial" when set, else
// /dev/ttyS<n-1>. Empty for a port number below 1.
std::string SerialDevicePath(int port);

// The line settings of a settings text: baud, parity letter (n, e, o), data bits (5 to 8),
// stop bits (1 or 2). False for any other text.
struct SerialSettings {
    int baud = 9600;
    char parity = 'n';
    int dataBits = 8;
    int stopBits = 1;
};
bool ParseSerialSettings(std::string_view text, SerialSettings& out);

class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The port number; it can change only while the port is closed (false otherwise).
    bool SetCommPort(int port);
    int GetCommPort() const;

    // Opens (the device of the port number, raw, with the current settings) or closes the port.
    // False when the device cannot be opened or set up; the port then stays closed.
    bool SetPortOpen(bool open);
    bool GetPortOpen() const;

    // The settings text; a text that does not parse is refused (false) and the old one kept.
    // While open the new settings reach the line at once.
    bool SetSettings(std::string_view text);
    std::string GetSettings() const;

    // 1 bytes, 0 text: both hand the bytes over unchanged here.
    void SetInputMode(int mode);
    int GetInputMode() const;
    // Bytes that make a receive event; 0 reports none (the reader thread still collects).
    void SetRThreshold(int bytes);
    int GetRThreshold() const;
    // Bytes one read of Input takes; 0 takes everything received.
    void SetInputLen(int bytes);
    int GetInputLen() const;

    // Takes the received bytes (at most InputLen when it is above 0); empty when none or closed.
    std::vector<uint8_t> GetInput();
    // Sends the bytes; false when the port is closed or the line does not take them in time.
    bool SetOutput(const uint8_t* data, size_t size);
    bool SetOutput(const std::vector<uint8_t>& bytes) { return SetOutput(bytes.data(), bytes.size()); }
    // The last event (kComEvReceive after an arrival), 0 before any.
    int GetCommEvent() const;

    // Called on the reader thread once the receive threshold is reached; a burst of bytes that
    // arrive close together makes one call. The callback must not close the port.
    void SetOnComm(std::function<void()> onComm);

private:
    void ReaderLoop();
    void StopReader();
    bool ApplySettings(int fd, const SerialSettings& s);

    mutable std::mutex mutex_;
    int port_ = 1;
    std::string settingsText_ = "9600,n,8,1";
    SerialSettings settings_;
    int inputMode_ = 0;
    int threshold_ = 0;
    int inputLen_ = 0;
    std::vector<uint8_t> received_;
    std::atomic<int> fd_{-1};
    std::atomic<int> lastEvent_{0};
    int wake_[2] = {-1, -1};  // pipe that ends the reader's wait
    std::thread reader_;
    std::function<void()> onComm_;
};

}  // namespace sys
