/*
 * Checks the serial port layer from port number to bytes on the line. A number becomes a device
 * path through the registry store or a default, a settings text is parsed into line parameters,
 * and an open port exchanges bytes with a pseudo-terminal whose far end the test holds. Number and
 * settings are given before the port is opened. The receive handler only counts events, and the
 * test waits on that count before it reads.
 */
#include "platform/sys/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "tests/common/wait.h"
#include "tests/serial/pty.h"

namespace {

TEST(SerialPort, PortNumberNamesADevice) {
    ScratchRegistry reg("map");
    // Port numbers start at 1 and ttyS devices at 0, hence 1 gives ttyS0; 0 names no port and
    // gives an empty path.
    EXPECT_EQ(sys::SerialDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(sys::SerialDevicePath(3), "/dev/ttyS2");
    EXPECT_EQ(sys::SerialDevicePath(0), "");
    ASSERT_TRUE(sys::RegSetValue("Serial", "COM3", "/dev/ttyUSB0"));
    EXPECT_EQ(sys::SerialDevicePath(3), "/dev/ttyUSB0");
    // A mapping affects its own port alone, so 4 keeps its default.
    EXPECT_EQ(sys::SerialDevicePath(4), "/dev/ttyS3");
}

TEST(SerialPort, SettingsText) {
    const struct {
        const char* text;
        bool ok;
        int baud;
        char parity;
        int data, stop;
    } cases[] = {
        {"19200,n,8,1", true, 19200, 'n', 8, 1}, {"9600,E,7,2", true, 9600, 'e', 7, 2},
        {"115200,o,8,1", true, 115200, 'o', 8, 1}, {"19200,n,8", false, 0, 0, 0, 0},
        {"19201,n,8,1", false, 0, 0, 0, 0},      {"19200,x,8,1", false, 0, 0, 0, 0},
        {"19200,n,9,1", false, 0, 0, 0, 0},      {"19200,n,8,3", false, 0, 0, 0, 0},
        {"19200,n,8,1,1", false, 0, 0, 0, 0},    {"", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sys::SerialSettings s;
        ASSERT_EQ(sys::ParseSerialSettings(c.text, s), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(s.baud, c.baud);
        // Parity comes out in lower case: "9600,E,7,2" gives 'e'.
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.dataBits, c.data);
        EXPECT_EQ(s.stopBits, c.stop);
    }
    sys::SerialPort port;
    EXPECT_TRUE(port.SetSettings("19200,n,8,1"));
    EXPECT_FALSE(port.SetSettings("fast"));
    // A refused text leaves the settings accepted before it in place.
    EXPECT_EQ(port.GetSettings(), "19200,n,8,1");
}

TEST(SerialPort, RawBytesBothWaysAndTheReceiveEvent) {
    ScratchRegistry reg("raw");
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(pty.MapPort(5));
    sys::SerialPort port;
    std::atomic<int> events{0};
    port.SetOnComm([&] { ++events; });
    ASSERT_TRUE(port.SetCommPort(5));
    ASSERT_TRUE(port.SetSettings("19200,n,8,1"));
    port.SetRThreshold(1);
    ASSERT_TRUE(port.SetPortOpen(true));
    EXPECT_TRUE(port.GetPortOpen());
    EXPECT_FALSE(port.SetCommPort(6));  // not while open
    EXPECT_EQ(port.GetCommEvent(), 0);

    {  // the line runs at the set speed, raw
        // Terminal attributes belong to the device, not to a descriptor, so a second one on the
        // slave shows what the port has set. O_NOCTTY keeps it from becoming the controlling
        // terminal.
        const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
        // With OPOST on, the driver could turn an LF into CR LF on the way out.
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        ::close(fd);
    }

    // Line ends, flow-control and interrupt characters pass unchanged.
    const std::vector<uint8_t> out = {0x23, 0x0A, 0x0D, 0x00, 0x11, 0x13, 0x03, 0xFF, 0x26};
    ASSERT_TRUE(port.SetOutput(out));
    EXPECT_EQ(pty.Read(out.size()), out);

    const std::vector<uint8_t> in = {0x0D, 0x0A, 0x7F, 0x03, 0x11, 0x80, 0xFF};
    pty.Write(in);
    ASSERT_TRUE(Eventually([&] { return events.load() > 0; }));
    EXPECT_EQ(port.GetCommEvent(), sys::kComEvReceive);
    EXPECT_EQ(port.GetInput(), in);
    EXPECT_TRUE(port.GetInput().empty());

    port.SetInputLen(3);  // one read takes at most three bytes
    // The counter is cumulative, so the wait compares it with its value before this write.
    const int before = events.load();
    pty.Write({1, 2, 3, 4, 5});
    ASSERT_TRUE(Eventually([&] { return events.load() > before; }));
    EXPECT_EQ(port.GetInput(), (std::vector<uint8_t>{1, 2, 3}));
    // The bytes beyond the limit stay queued for the next read.
    EXPECT_EQ(port.GetInput(), (std::vector<uint8_t>{4, 5}));

    port.SetPortOpen(false);
    EXPECT_FALSE(port.GetPortOpen());
    EXPECT_FALSE(port.SetOutput(out));
    EXPECT_TRUE(port.SetCommPort(6));
}

TEST(SerialPort, OnlyATerminalOpens) {
    ScratchRegistry reg("refuse");
    const auto file = reg.Dir() / "not-a-line";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the port is tried.
    std::ofstream(file) << "x";
    ASSERT_TRUE(sys::RegSetValue("Serial", "COM7", file.string()));
    ASSERT_TRUE(sys::RegSetValue("Serial", "COM8", (reg.Dir() / "missing").string()));
    sys::SerialPort port;
    for (int n : {7, 8}) {
        SCOPED_TRACE(n);
        // Choosing the port succeeds for both; the plain file and the missing path are refused
        // only on opening.
        ASSERT_TRUE(port.SetCommPort(n));
        EXPECT_FALSE(port.SetPortOpen(true));
        EXPECT_FALSE(port.GetPortOpen());
    }
}

}  // namespace
