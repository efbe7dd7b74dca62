/*
 * Checks the power supply's frames byte for byte, then drives the panel against a pseudo-terminal
 * and compares what reaches the far end. The frame tests need no port. The panel tests go through
 * the fixture: SetUp maps port 4 to the terminal, Open shows the dialog and runs the test's steps
 * inside it, and the bytes sent are then read from pty_ and the messages from Boxes(). The port
 * object and its pending flag are globals that outlive a dialog, so SetUp resets them for each
 * test.
 */
#include "panel/power_supply.h"

#include <gtest/gtest.h>

#include "core/options.h"
#include "panel/operate_panel.h"
#include "platform/ui/filedialog.h"
#include "tests/dialogs/fixture.h"
#include "tests/common/wait.h"
#include "tests/serial/pty.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PowerSupplyFrames, LayoutChecksumAndFields) {
    // A frame is 0x23, a length, the payload, a checksum and 0x26. The length counts the payload
    // alone, and the checksum is the XOR of length and payload: here 04^52^44^59^01 = 4A.
    EXPECT_EQ(ReadyFrame(), (Bytes{0x23, 0x04, 0x52, 0x44, 0x59, 0x01, 0x4A, 0x26}));
    // Two-byte values go high byte first: 300 is 0x012C, sent as 01 2C.
    EXPECT_EQ(FrequencyFrame(300, 5), (Bytes{0x23, 0x08, 0x57, 0x44, 0x50, 0x61, 0x01, 0x2C, 0x00, 0x05, 0x02, 0x26}));
    EXPECT_EQ(ApplyFrame(), (Bytes{0x23, 0x05, 0x43, 0x4D, 0x44, 0x67, 0x00, 0x28, 0x26}));
    EXPECT_EQ(DeviceCommandFrame(101), (Bytes{0x23, 0x05, 0x43, 0x4D, 0x44, 0x65, 0x00, 0x2A, 0x26}));
    EXPECT_EQ(ProgramFrame(3), (Bytes{0x23, 0x05, 0x43, 0x4D, 0x44, 0x68, 0x03, 0x24, 0x26}));
    // Row 2, 300 A, 1.25 ms to the nearest tenth: 13.
    EXPECT_EQ(PulseRowFrame(2, 300, 1.25f), (Bytes{0x23, 0x08, 0x57, 0x44, 0x50, 0x62, 0x02, 0x01, 0x2C, 0x0D, 0x0B, 0x26}));
    EXPECT_EQ(RampFrame(10, 20, 30, 40), (Bytes{0x23, 0x08, 0x57, 0x44, 0x50, 0x64, 0x0A, 0x14, 0x1E, 0x28, 0x07, 0x26}));
}

TEST(PowerSupplyFrames, ValuesTheFieldsCannotHoldAreRefusedNotWrapped) {
    // The largest values that fit: the current fills bytes 7 and 8, and the width in tenths, 255,
    // fills byte 9.
    const Bytes edge = PulseRowFrame(8, 65535, 25.5f);
    ASSERT_EQ(edge.size(), 12u);
    EXPECT_EQ(edge[7], 0xFF);
    EXPECT_EQ(edge[8], 0xFF);
    EXPECT_EQ(edge[9], 255);
    EXPECT_TRUE(PulseRowFrame(1, 65536, 1.0f).empty());
    // 25.6 ms would be 256 tenths, which a byte would wrap to 0, so the frame comes back empty
    // instead.
    EXPECT_TRUE(PulseRowFrame(1, 100, 25.6f).empty());
    EXPECT_TRUE(PulseRowFrame(1, -1, 1.0f).empty());
    EXPECT_TRUE(PulseRowFrame(9, 100, 1.0f).empty());
    EXPECT_TRUE(FrequencyFrame(70000, 1).empty());
    EXPECT_TRUE(RampFrame(256, 0, 0, 0).empty());
}

TEST(PowerSupplyFrames, HexText) {
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    EXPECT_EQ(HexTextToBytes("0a 1B  ff"), (Bytes{0x0A, 0x1B, 0xFF}));
    EXPECT_EQ(HexTextToBytes("12zz34"), (Bytes{0x12}));  // stops at the first bad pair
    EXPECT_EQ(HexTextToBytes("123"), (Bytes{0x12}));     // a lone digit is no pair
    EXPECT_TRUE(HexTextToBytes("").empty());
}

// The panel on a headless UI thread, its port mapped to a pseudo-terminal.
class PowerSupply : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        ASSERT_TRUE(pty_.Ok());
        // reg_ is already constructed when SetUp runs, so the mapping goes to the scratch store.
        ASSERT_TRUE(pty_.MapPort(4));
        g_operatePanel.m_comm2.SetPortOpen(false);
        // Makes the next opening set up the port from g_remotePort; once that is done, later
        // openings leave the port as it is.
        g_powerSupplyPortPending = 1;
        g_remotePort = 4;
        g_chineseUi = 1;
    }
    void TearDown() override {
        // The responder may hold references to locals of a test body that has ended.
        ui::SetFileDialogResponder(nullptr);
        DialogFixture::TearDown();
        // The global port would otherwise keep the terminal's slave open beyond the life of pty_.
        g_operatePanel.m_comm2.SetPortOpen(false);
    }
    // Opens the panel; `inside` runs while it is up, on the UI thread.
    void Open(const std::function<void(CPowerSupplyDlg&)>& inside) {
        // Returning IDCANCEL closes the dialog as soon as the steps have run. The cast relies on
        // the panel being the dialog that is answered.
        Answer([inside](ui::Dialog& d) {
            inside(static_cast<CPowerSupplyDlg&>(d));
            return ui::IDCANCEL;
        });
        Run([] {
            CPowerSupplyDlg dlg;
            dlg.DoModal();
        });
    }
    static void Set(ui::Dialog& d, int id, const char* text) { d.SetDlgItemText(id, text); }

    ScratchRegistry reg_{"supply"};
    Pty pty_;
};

TEST_F(PowerSupply, EveryOpeningSaysReadyAndOnlyTheFirstSetsUpThePort) {
    Open([](CPowerSupplyDlg& d) {
        Set(d, 1059, "1");
        Set(d, 1046, "300");
        Set(d, 1054, "5");
        d.OnFrequencySettings();
    });
    // Opening the panel sends the ready frame; the frequency handler then sends its values
    // followed by the apply command.
    Bytes expect = ReadyFrame();
    for (const Bytes& f : {FrequencyFrame(300, 5), ApplyFrame()}) expect.insert(expect.end(), f.begin(), f.end());
    EXPECT_EQ(pty_.Read(expect.size()), expect);
    EXPECT_TRUE(Boxes().empty());
    const std::string settings = g_operatePanel.m_comm2.GetSettings();
    EXPECT_EQ(settings, "19200,n,8,1");

    // A later opening neither sets the port up again (the number now names no line) nor loses it.
    g_remotePort = 9;
    Open([](CPowerSupplyDlg&) {});
    EXPECT_EQ(pty_.Read(8), ReadyFrame());
    EXPECT_TRUE(g_operatePanel.m_comm2.GetPortOpen());
    // Still 4, because the changed g_remotePort is not looked at again.
    EXPECT_EQ(g_operatePanel.m_comm2.GetCommPort(), 4);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PowerSupply, RowsWithoutCurrentOrWidthAreSkippedAndApplyStillGoes) {
    Open([](CPowerSupplyDlg& d) {
        Set(d, 1059, "1");
        Set(d, 1016, "1.5");  // row 1: 1.5 ms at 300 A
        Set(d, 1363, "300");
        Set(d, 1017, "2");    // row 2: no current
        Set(d, 1365, "120");  // row 3: no width
        d.OnCurrentSettings();
        Set(d, 1016, "0");
        d.OnCurrentSettings();  // no row at all
    });
    // The first call gives row 1 and an apply frame; the second, with row 1's width at 0, gives an
    // apply frame alone.
    Bytes expect = ReadyFrame();
    for (const Bytes& f : {PulseRowFrame(1, 300, 1.5f), ApplyFrame(), ApplyFrame()})
        expect.insert(expect.end(), f.begin(), f.end());
    EXPECT_EQ(pty_.Read(expect.size()), expect);
    // Drain waits for 300 ms of silence, so a late frame for row 2 or 3 would still be seen.
    EXPECT_TRUE(pty_.Drain().empty());
}

TEST_F(PowerSupply, CurrentOrWidthBeyondTheFrameIsRefusedWithTheRangeMessage) {
    Open([](CPowerSupplyDlg& d) {
        Set(d, 1059, "1");
        Set(d, 1016, "1");
        Set(d, 1363, "65536");
        d.OnCurrentSettings();
        Set(d, 1363, "200");
        Set(d, 1016, "25.6");
        d.OnCurrentSettings();
    });
    EXPECT_EQ(pty_.Read(8), ReadyFrame());
    // A refusal stops the whole call: not even the apply frame follows, unlike with rows that are
    // merely skipped.
    EXPECT_TRUE(pty_.Drain().empty());
    ASSERT_EQ(Boxes().size(), 2u);
}

TEST_F(PowerSupply, AFailedOpenIsShownAndNothingIsSent) {
    g_remotePort = 9;  // COM9 names no line here
    // Mapped on purpose to a path that does not exist, since an unmapped number falls back to a
    // /dev/ttyS device that the host might have.
    ASSERT_TRUE(sys::RegSetValue("Serial", "COM9", (reg_.Dir() / "none").string()));
    Open([](CPowerSupplyDlg& d) {
        Set(d, 1059, "1");
        d.OnFrequencySettings();
        d.OnDeviceCommand(1);
    });
    // One box for the opening and both commands together: sending on the closed port adds no
    // further message.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "cannot open serial port");
    EXPECT_FALSE(g_operatePanel.m_comm2.GetPortOpen());
    EXPECT_TRUE(pty_.Drain().empty());
}

TEST_F(PowerSupply, DeviceCommandsAndProgramNumber) {
    Open([](CPowerSupplyDlg& d) {
        d.OnCommand(1048, ui::BN_CLICKED);  // 开水泵
        d.OnCommand(1037, ui::BN_CLICKED);  // 自动关机
        Set(d, 1059, "6");
        // Stands for the user leaving the field before switching. It sends no frame itself, as the
        // expected bytes go straight from command 102 to program 6.
        d.OnProgramKillFocus();
        d.OnSwitchProgram();
    });
    Bytes expect = ReadyFrame();
    for (const Bytes& f : {DeviceCommandFrame(1), DeviceCommandFrame(102), ProgramFrame(6)})
        expect.insert(expect.end(), f.begin(), f.end());
    EXPECT_EQ(pty_.Read(expect.size()), expect);
}

TEST_F(PowerSupply, AReplyIsReadAndTheFieldsShownAgain) {
    // Atomic because the UI thread sets these while the test thread polls them.
    std::atomic<ui::Dialog*> open{nullptr};
    std::atomic<bool> closed{false};
    Answer([&](ui::Dialog& d) {
        d.SetDlgItemText(1046, "77");  // typed, not yet read
        open = &d;
        return ui::kRunDialogLoop;
    });
    // Posted rather than run through Open, so the dialog stays up in its own loop while this
    // thread plays the power supply.
    ui::Post([&] {
        CPowerSupplyDlg dlg;
        dlg.DoModal();
        closed = true;
    });
    ASSERT_TRUE(Eventually([&] { return open.load() != nullptr; }));
    EXPECT_EQ(pty_.Read(8), ReadyFrame());
    pty_.Write({0x23, 0x05, 0x26});
    // The reply makes the panel write its stored values back to the fields, so the typed 77 gives
    // way to 0.
    EXPECT_TRUE(Eventually([&] { return open.load()->GetDlgItemText(1046) == "0"; }));
    EXPECT_TRUE(g_operatePanel.m_comm2.GetInput().empty());  // the reply was taken
    // Posted so that it runs on the UI thread. The wait below keeps the captured locals alive
    // until DoModal has returned.
    ui::Post([&] { open.load()->EndDialog(ui::IDCANCEL); });
    ASSERT_TRUE(Eventually([&] { return closed.load(); }));
    // Once the panel is gone nothing takes a reply: it waits at the port.
    pty_.Write({0x23});
    Bytes left;
    EXPECT_TRUE(Eventually([&] {
        // GetInput removes what it returns, so the bytes of each poll must be collected.
        const Bytes in = g_operatePanel.m_comm2.GetInput();
        left.insert(left.end(), in.begin(), in.end());
        return !left.empty();
    }));
    EXPECT_EQ(left, Bytes{0x23});
}

TEST_F(PowerSupply, ParameterFileIsReadAndReplacedWhole) {
    const std::string path = (dir_ / "ms232dat.dat").string();
    // Eight currents, eight widths, the frequency line, then four ramp values and the program
    // number.
    Write("ms232dat.dat",
          "300,0,0,0,0,0,0,310\r\n1.500000,0,0,0,0,0,0,2.0\r\n300,5\r\n11,12,13,14,3\r\n");
    // Answers both the load and the save dialog with the same file.
    ui::SetFileDialogResponder([&](ui::FileDialog& fd) {
        fd.SetPathName(path);
        return ui::IDOK;
    });
    std::string loaded[6];
    const int shown[6] = {1363, 1007, 1016, 1046, 1056, 1059};
    Open([&](CPowerSupplyDlg& d) {
        d.OnLoadDataFile();
        for (int i = 0; i < 6; ++i) loaded[i] = d.GetDlgItemText(shown[i]);
        // The 7 in the third line of the saved file shows that saving takes the fields as they
        // stand.
        Set(d, 1054, "7");
        d.OnSaveDataFile();
    });
    EXPECT_EQ(loaded[0], "300");
    EXPECT_EQ(loaded[1], "310");
    EXPECT_EQ(loaded[2], "1.5");
    EXPECT_EQ(loaded[3], "300");
    EXPECT_EQ(loaded[4], "11");  // the first value of line 4 is the ramp-down coefficient
    EXPECT_EQ(loaded[5], "3");
    // Widths are written with six decimals whatever form they were read in: 0 becomes 0.000000.
    EXPECT_EQ(Read("ms232dat.dat"),
              "300,0,0,0,0,0,0,310\r\n1.500000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,2.000000\r\n"
              "300,7\r\n11,12,13,14,3\r\n");
    EXPECT_TRUE(Boxes().empty());

    const std::string missing = (dir_ / "gone" / "ms232dat.dat").string();
    ui::SetFileDialogResponder([&](ui::FileDialog& fd) {
        fd.SetPathName(missing);
        return ui::IDOK;
    });
    Open([](CPowerSupplyDlg& d) { d.OnLoadDataFile(); });
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "无法打开'ms232dat.dat'文件");
    g_chineseUi = 0;
    Open([](CPowerSupplyDlg& d) { d.OnLoadDataFile(); });
    // Boxes still holds the message from the Chinese interface, so a count of 1 means none was
    // added.
    EXPECT_EQ(Boxes().size(), 1u);  // nothing in the English interface
}

}  // namespace
