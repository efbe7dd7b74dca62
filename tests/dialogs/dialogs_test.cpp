// The frame's commands and the settings dialogs, headless, with a recorder in place of the card.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/axis_counters.h"
#include "core/input_scan.h"
#include "program/preview.h"
#include "core/mainframe.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/settings.h"
#include "motion/linear_move.h"
#include "motion/tokenizer.h"
#include "platform/sys/files.h"
#include "platform/sys/secret.h"
#include "programming/access_code.h"
#include "platform/ui/beep.h"
#include "programming/frame_commands.h"
#include "programming/io_dialog.h"
#include "programming/laser_power.h"
#include "program/store.h"
#include "programming/special_process.h"
#include "programming/settings_dialogs.h"
#include "tests/dialogs/fixture.h"

namespace {

// Codes of the tests' own access file; the program's codes appear nowhere.
const char* const kFull = "qa7x";
// Neither code is contained in the other, so a typed text can hold one, both or none, and each
// case has one expected level.
const char* const kRestricted = "zk31";

// The file is not written in SetUp, so a test can start without one; those that need the known
// codes call WriteAccessFile first.
class AccessTest : public DialogFixture {
protected:
    // Each row holds a group, a level, the code's length and its digest. The length has to match
    // the code: 4 for qa7x and zk31, 2 for j9. Level 0 is the full one and 1 the restricted one.
    void WriteAccessFile() {
        path_ = (dir_ / "sconfig" / "access.dat").string();
        std::string text = "other 0 4 " + sys::HashSecret(kFull) + "\n" + "other 1 4 " + sys::HashSecret(kRestricted) +
                           "\n" + "jet 0 2 " + sys::HashSecret("j9") + "\n";
        // ASSERT in a helper returns from the helper only; the calling test goes on with its next
        // line.
        ASSERT_TRUE(sys::ReplaceFile(path_, text));
    }
    std::string path_;
};

TEST_F(AccessTest, SubstringsDecideTheLevelAndTheTextIsWiped) {
    WriteAccessFile();
    // In 12qa7x34 the code starts at offset 2 and still counts. In qa7xzk31 both codes are present
    // and the restricted level wins over the full one. The jet group has its own row, so qa7x
    // opens nothing there while xj9 does.
    const struct {
        std::string typed;
        int machineType;
        int level;
    } cases[] = {
        {std::string("12") + kFull + "34", kMachineLaser, kAccessFull},
        {std::string(kFull) + kRestricted, kMachinePlasma, kAccessRestricted},
        {"wrong", kMachineLaser, kAccessNone},
        {"", kMachineLaser, kAccessNone},
        {std::string(kFull), kMachineJet, kAccessNone},  // another group's code
        {"xj9", kMachineJet, kAccessFull},
    };
    for (const auto& c : cases) {
        // The check empties the string it is given, so it gets a copy; c.typed is still needed for
        // the failure message.
        std::string typed = c.typed;
        EXPECT_EQ(CheckAccessCode(typed, c.machineType, path_), c.level) << c.typed;
        EXPECT_TRUE(typed.empty());
    }
}

TEST_F(AccessTest, MissingFileIsWrittenWithDigestsOnly) {
    const std::string path = AccessFilePath();
    ASSERT_TRUE(EnsureAccessFile(path));
    struct stat st {};
    // Every later check reads the file, so a missing one ends the test here.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto text = sys::ReadFile(path);
    ASSERT_TRUE(text);
    sys::LineReader reader(*text);
    std::string line;
    int lines = 0, jet = 0;
    // The limits in the scan below are each one less than their array, 15 for 16 and 255 for 256,
    // which leaves room for the closing zero.
    while (reader.NextRaw(line, 512)) {
        char group[16] = {}, hash[256] = {};
        int level = -1;
        unsigned length = 0;
        // All four fields must be read; with fewer, hash would stay empty and the prefix check
        // would report the wrong cause.
        ASSERT_EQ(std::sscanf(line.c_str(), "%15s %d %u %255s", group, &level, &length, hash), 4) << line;
        // $y$ is the prefix crypt gives yescrypt digests, so a row that held a plain code would
        // fail here.
        EXPECT_EQ(std::string(hash).rfind("$y$", 0), 0u);
        jet += std::string(group) == "jet";
        ++lines;
    }
    EXPECT_EQ(lines, 5);
    EXPECT_EQ(jet, 3);
    // The check needs a string it can wipe, so a literal will not do.
    std::string none = "nothing";
    EXPECT_EQ(CheckAccessCode(none, kMachineLaser, path), kAccessNone);
}

TEST_F(AccessTest, AccessFileAndItsFolderStayTheOwnersWhateverTheUmask) {
    namespace fs = std::filesystem;
    const std::string path = AccessFilePath();
    const fs::path folder = fs::path(path).parent_path();
    // The mask 07777 also keeps the set-id and sticky bits, which 0777 would hide. EXPECT is used
    // since ASSERT cannot return out of a lambda that yields a value.
    auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    // Made new under an open umask.
    fs::remove_all(folder);
    // The umask belongs to the whole process. The result is kept in made and asserted only after
    // the old mask is back, so a failure here does not leave later tests with an open mask.
    const mode_t old = ::umask(0);
    const bool made = EnsureAccessFile(path);
    ::umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(path), 0600u);

    // An existing file others may read is kept to its owner, its text and read-only bit as they were.
    const struct {
        // The expected mode is the old one with the group and other bits removed: 0644 becomes
        // 0600, and 0444 becomes 0400 without gaining the owner's write bit.
        unsigned before, after;
    } cases[] = {{0644, 0600}, {0666, 0600}, {0444, 0400}, {0600, 0600}};
    const std::string text = *sys::ReadFile(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        // The call has to succeed on a file that already exists, including the read-only 0444 one,
        // and must not write its rows anew: fresh digests would change the text compared below.
        EXPECT_TRUE(EnsureAccessFile(path));
        EXPECT_EQ(mode(path), c.after);
        EXPECT_EQ(*sys::ReadFile(path), text);
    }
}

// --- motion parameters ---

class MotionTest : public AccessTest {
protected:
    // The settings are globals of the process and would otherwise carry over from the test before.
    // The base runs first because the paths below are built from dir_.
    void SetUp() override {
        AccessTest::SetUp();
        WriteAccessFile();
        g_optionsPath = (dir_ / "Options.dat").string();
        g_holdAfterStop = 0;
        g_motionBusy = 0;
        g_machineType = kMachineLaser;
        g_stepEqC = 1.0f;
        g_cornerSpeed = 200.0f;
        g_smallCircleSpeedLimit = 300.0f;
        g_startSpeed = 300.0f;
    }
    // Queues the answer for the access code prompt, which comes before the parameter dialog. It
    // must therefore be called before the Answer meant for that dialog. The code is captured by
    // value because the callback runs later, inside Run.
    void Code(const std::string& code) {
        Answer([code](ui::Dialog& d) {
            d.SetDlgItemText(1221, code);
            return ui::IDOK;
        });
    }
};

// Values every field of the parameter dialog can use.
void Usable(ui::Dialog& d) {
    // A test types these first and then overwrites the one field it is about, so a refusal can
    // come only from that field. Corner speed 200 and small-circle limit 500 lie above their least
    // values, 6 and 90.
    for (int id : {1008, 1170, 1171, 1083, 1011, 1172}) d.SetDlgItemText(id, "1");
    for (int id : {1109, 1341, 1222, 1224, 1223, 1225, 1227, 1228}) d.SetDlgItemText(id, "1000");
    d.SetDlgItemText(1240, "1");  // handwheel travel per turn
    d.SetDlgItemText(1241, "2");  // and its fast factor
    d.SetDlgItemText(1012, "6000");
    d.SetDlgItemText(1010, "300");  // start speed: the small-circle limit is at least 90
    d.SetDlgItemText(1226, "200");
    d.SetDlgItemText(1016, "500");
}

// A refusal names the field as its label, or its place in a row of fields, names it, and says
// what the field takes, whatever was typed.
TEST_F(MotionTest, RefusalNamesTheFieldAndWhatItTakes) {
    // The expected texts are Chinese, so the language is set for the test and put back at the end;
    // it is global like the settings.
    const bool chinese = ui::ChineseUi();
    ui::SetChineseUi(true);
    // 0 and abc bring the same message, as the text states the range and not the kind of mistake.
    // 0.5 lies between -1 and 1 but is no whole number. The empty field is refused too, although 0
    // would be within its range.
    const struct {
        int id;
        const char* text;
        const char* box;
    } cases[] = {
        {1008, "0", "X步进当量: 须大于 0"},
        {1008, "abc", "X步进当量: 须大于 0"},
        {1224, "-100", "手动速度Y: 须大于 0"},
        {1055, "-1", "反向间隙补偿 Y (um): 须不小于 0"},
        {1131, "2", "回零方向 Y轴: 须是 -1 至 1 之间的整数"},
        {1131, "0.5", "回零方向 Y轴: 须是 -1 至 1 之间的整数"},
        {1157, "", "零位偏置 Y (mm): 须在 -100000 至 100000 之间"},
        {1242, "x", "无线遥控器串口: 须是 0 至 100 之间的整数"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.text);
        Code(kFull);
        // The captured case outlives the callback, since Run below finishes within the same pass
        // of the loop.
        Answer([&](ui::Dialog& d) {
            Usable(d);
            d.SetDlgItemText(c.id, c.text);
            return ui::IDOK;
        });
        Run([] { OnParameterSettings(); });
        ASSERT_FALSE(Boxes().empty());
        // Boxes gathers the messages of all passes, so the last one belongs to this case.
        EXPECT_EQ(Boxes().back(), c.box);
        EXPECT_FALSE(std::filesystem::exists(g_optionsPath));
    }
    ui::SetChineseUi(chinese);
}

// The typed text holds both codes, azk31qa7x, so the level comes out restricted as in the access
// test, and the dialog opens with most of its fields disabled.
TEST_F(MotionTest, RestrictedLevelOpensOnlyFiveControlsAndStillSaves) {
    Code(std::string("a") + kRestricted + kFull);
    std::vector<int> enabled;
    Answer([&](ui::Dialog& d) {
        // OK and Cancel have the ids 1 and 2 and are left out by the id test; labels and other
        // kinds are left out by the kind test.
        for (ui::Control* c : d.Controls())
            if (c->IsWindowEnabled() && c->GetDlgCtrlID() > 2 &&
                (c->Kind() == ui::ControlKind::Edit || c->Kind() == ui::ControlKind::Check))
                enabled.push_back(c->GetDlgCtrlID());
        // 1242 is one of the five fields open at this level, so its value must reach the setting.
        d.SetDlgItemText(1242, "7");
        return ui::IDOK;
    });
    Run([] { OnParameterSettings(); });
    EXPECT_EQ(g_motionParamLevel.load(), 1);
    // Controls come in the dialog's own order, while the expected list is ascending.
    std::sort(enabled.begin(), enabled.end());
    EXPECT_EQ(enabled, (std::vector<int>{1242, 1346, 1347, 1348, 1349}));
    EXPECT_EQ(g_remotePort.load(), 7);
    auto text = Read("Options.dat");
    // A restricted OK still writes the complete file of 27 lines, not just the fields that were
    // open.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 27);
    EXPECT_TRUE(sys::IsReadOnly(g_optionsPath));
}

TEST_F(MotionTest, WrongCodeShowsNothing) {
    Code("nope");
    Run([] { OnParameterSettings(); });
    // 147 is the code prompt. Its being the sole entry shows that the parameter dialog did not
    // open, and the empty box list that the refusal is silent.
    EXPECT_EQ(Dialogs(), std::vector<int>{147});
    EXPECT_TRUE(Boxes().empty());
}

// Both parts run in one dialog: first the calibration, which fills another field without OK, then
// an OK with a homing direction of 2, outside -1 to 1.
TEST_F(MotionTest, CTurnsCalibrateAtOnceAndHomingDirectionIsRangeChecked) {
    Code(kFull);
    std::string shown;
    bool endedOnBadDirection = true;
    Answer([&](ui::Dialog& d) {
        d.GetDlgItem(1244).UserSetText("720.5");
        // Typing is handled through the message loop, so the new value is not there at once. The
        // loop runs until field 1083 shows something other than the 1 it started from.
        ui::RunModalLoop([&] { return !d.GetDlgItemText(1083).empty() && d.GetDlgItemText(1083) != "1"; });
        shown = d.GetDlgItemText(1083);
        d.SetDlgItemText(1130, "2");
        // OK is called here and not returned, so that Ended can tell whether the dialog refused
        // it. The Cancel below then closes it.
        d.OnOK();
        endedOnBadDirection = d.Ended();
        return ui::IDCANCEL;
    });
    g_weldCloseOverlap = 3.0f;
    g_machineType = kMachinePlasma;
    const float before = g_stepEqC;
    Run([] { OnParameterSettings(); });
    // A measured 720.5 degrees is taken as two whole turns, 720 degrees. The old equivalent 1.0 is
    // scaled by 720 / 720.5, which gives about 0.99931.
    EXPECT_NEAR(std::atof(shown.c_str()), 2 * 1.0 * 360 / 720.5, 1e-4);
    EXPECT_FALSE(endedOnBadDirection);
    EXPECT_FALSE(Boxes().empty());
    // Cancel keeps every value but clears the weld overlap off the laser type.
    EXPECT_EQ(g_stepEqC.load(), before);
    EXPECT_EQ(g_weldCloseOverlap.load(), 0.0f);
    EXPECT_FALSE(std::filesystem::exists(g_optionsPath));
}

// Both typed values are above 0 and so pass the check, yet lie below the floor. The ramp must be
// worked out from the equivalent that is stored in the end, not from the typed one.
TEST_F(MotionTest, StepEquivalentBelowItsFloorRampsAsTheOneItBecomes) {
    Code(kFull);
    Answer([](ui::Dialog& d) {
        d.SetDlgItemText(1008, "0.000002");  // X; 0 itself is refused
        d.SetDlgItemText(1170, "0.000001");  // Y
        d.SetDlgItemText(1012, "6000");      // rapid speed
        d.SetDlgItemText(1010, "300");       // start speed
        d.SetDlgItemText(1011, "1");         // accelerations
        d.SetDlgItemText(1172, "1");
        // The rest a machine has: no speed or equivalent may be 0.
        for (int id : {1171, 1083}) d.SetDlgItemText(id, "1");
        for (int id : {1109, 1341, 1222, 1224, 1223, 1225, 1227, 1228}) d.SetDlgItemText(id, "1000");
        d.SetDlgItemText(1240, "1");  // handwheel travel per turn
        d.SetDlgItemText(1241, "2");  // and its fast factor
        return ui::IDOK;
    });
    Run([] { OnParameterSettings(); });
    // Different inputs, 0.000002 and 0.000001, both end at 1.0, so the two axes must also get the
    // same ramp value below.
    EXPECT_EQ(g_stepEqX.load(), 1.0f);
    EXPECT_EQ(g_stepEqY.load(), 1.0f);
    EXPECT_EQ(g_accelStepX.load(), 83);  // as at 1 um per pulse, not a jump to the feed
    EXPECT_EQ(g_accelStepY.load(), 83);
}

// Values the program would put its own in place of are refused where they are typed.
TEST_F(MotionTest, CornerAndSmallCircleSpeedsItWouldReplaceAreRefused) {
    // Only the sentence follows the language switch; the field label in the expected text stays
    // Chinese.
    const bool chinese = ui::ChineseUi();
    ui::SetChineseUi(false);
    // 150 differs from the 200 that Usable types. In the small-circle cases an unchanged 150
    // therefore shows that the valid corner speed was dropped too, not just the refused field.
    g_cornerSpeed = 150.0f;
    g_smallCircleSpeedLimit = 500.0f;
    auto machine = [](ui::Dialog& d) { Usable(d); };
    // 3 is positive but still below 6, so the check is against the least value and not just the
    // sign. Text that is no number gets the same message.
    const struct {
        int id;
        const char* text;
        const char* box;
    } cases[] = {
        {1226, "-5", "转弯速度: must be at least 6"},
        {1226, "3", "转弯速度: must be at least 6"},
        {1226, "fast", "转弯速度: must be at least 6"},
        {1016, "-5", "小圆切割限速(mm/min): must be at least 90"},
        {1016, "0", "小圆切割限速(mm/min): must be at least 90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Code(kFull);
        Answer([&](ui::Dialog& d) {
            machine(d);
            d.SetDlgItemText(c.id, c.text);
            return ui::IDOK;
        });
        Run([] { OnParameterSettings(); });
        ASSERT_FALSE(Boxes().empty());
        EXPECT_EQ(Boxes().back(), c.box);
        EXPECT_EQ(g_cornerSpeed.load(), 150.0f);
        EXPECT_EQ(g_smallCircleSpeedLimit.load(), 500.0f);
        EXPECT_FALSE(std::filesystem::exists(g_optionsPath));
    }
    // The least values themselves are taken as typed.
    Code(kFull);
    // 6 and 90 are the limits named in the messages above; both are inclusive, so OK stores them
    // and writes the file.
    Answer([&](ui::Dialog& d) {
        machine(d);
        d.SetDlgItemText(1226, "6");
        d.SetDlgItemText(1016, "90");
        return ui::IDOK;
    });
    Run([] { OnParameterSettings(); });
    EXPECT_EQ(g_cornerSpeed.load(), 6.0f);
    EXPECT_EQ(g_smallCircleSpeedLimit.load(), 90.0f);
    EXPECT_TRUE(std::filesystem::exists(g_optionsPath));
    ui::SetChineseUi(chinese);
}

// 50 degrees hold no whole turn. With the formula of the calibration, turns * 360 / measured, zero
// turns would make the equivalent 0, so the old value has to stay.
TEST_F(MotionTest, CalibrationWithoutAWholeTurnKeepsTheEquivalent) {
    Code(kFull);
    Answer([&](ui::Dialog& d) {
        d.SetDlgItemText(1244, "50");
        // Plays the operator leaving the field, the other way besides typing in which an entry is
        // finished.
        d.GetDlgItem(1244).UserFocus(false);
        ui::RunModalLoop([] { return true; });
        return ui::IDOK;
    });
    Run([] { OnParameterSettings(); });
    EXPECT_EQ(g_stepEqC.load(), 1.0f);
}

// --- delays ---

TEST_F(DialogFixture, DelaysAreWrittenOnCancelAndTheShutterDelayTurnsAbsolute) {
    // Points the settings files into the test's own folder, so g_delayTimePath is a new file there
    // and its existence proves a write.
    FormSettingsPaths(dir_.string());
    g_holdAfterStop = 0;
    g_motionBusy = 0;
    // The sign of the M92 delay matters: a negative value is also kept as a positive amount in
    // g_shutterCloseDelayAbs, -50 giving 50.
    g_delayM92 = -50;
    g_delayM07 = 12;
    // No answer is queued here, which ends the dialog as a Cancel; the delay file is written all
    // the same.
    Run([] { OnDelaySettings(); });
    EXPECT_EQ(g_shutterCloseDelayAbs.load(), 50);
    EXPECT_EQ(g_delayM07.load(), 12);
    EXPECT_TRUE(std::filesystem::exists(g_delayTimePath));
    Answer([](ui::Dialog& d) {
        d.SetDlgItemText(1241, "30");
        return ui::IDOK;
    });
    Run([] { OnDelaySettings(); });
    EXPECT_EQ(g_delayM92.load(), 30);
    // A delay of 30 is not negative, so the absolute value goes back to 0 and does not keep the
    // earlier 50.
    EXPECT_EQ(g_shutterCloseDelayAbs.load(), 0);
}

TEST_F(DialogFixture, NegativeDelaysAreRefusedWhereTheSignMeansNothing) {
    FormSettingsPaths(dir_.string());
    g_holdAfterStop = 0;
    g_motionBusy = 0;
    // All starting delays here are zero or above. A minus sign in the saved file could then come
    // only from a refused entry.
    g_delayM07 = 12;
    g_delayM09 = 20;
    g_delayM92 = 0;
    g_delayM08 = 0;
    g_delayM55 = 4.0f;
    g_delayM60 = 7;
    // M07 is exchanged before the refused field: its typed value is not kept either.
    for (const auto& [id, text] : std::vector<std::pair<int, const char*>>{{1228, "-5"}, {1243, "-0.5"}, {1244, "-1"}}) {
        SCOPED_TRACE(text);
        const size_t before = Boxes().size();
        // The names of a structured binding are captured through copies of their own, as plain
        // capture of them is not allowed before C++20.
        Answer([id = id, text = text](ui::Dialog& d) {
            // 100 is valid by itself. That M07 still reads 12 afterwards shows that a refusal
            // discards the fields exchanged before it.
            d.SetDlgItemText(1227, "100");
            d.SetDlgItemText(id, text);
            return ui::IDOK;
        });
        Run([] { OnDelaySettings(); });
        ASSERT_GT(Boxes().size(), before);
        EXPECT_EQ(g_delayM07.load(), 12);
        EXPECT_EQ(g_delayM09.load(), 20);
        EXPECT_EQ(g_delayM55.load(), 4.0f);
        EXPECT_EQ(g_delayM60.load(), 7);
        // The file is there even after a refusal, because this dialog writes on Cancel too; what
        // matters is that it holds the old values.
        const auto file = sys::ReadFile(g_delayTimePath);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->find('-'), std::string::npos) << *file;
    }
    // Where the sign has a meaning it is kept: laser on during the move, shutter closed ahead.
    Answer([](ui::Dialog& d) {
        d.SetDlgItemText(1227, "-5");
        d.SetDlgItemText(1241, "-50");
        d.SetDlgItemText(1265, "-3");
        return ui::IDOK;
    });
    // All three negative values are accepted in one OK, and the -50 of M92 again sets the absolute
    // delay to 50.
    Run([] { OnDelaySettings(); });
    EXPECT_EQ(g_delayM07.load(), -5);
    EXPECT_EQ(g_delayM92.load(), -50);
    EXPECT_EQ(g_delayM08.load(), -3);
    EXPECT_EQ(g_shutterCloseDelayAbs.load(), 50);
}

TEST_F(DialogFixture, CameraPixelSizesItWouldReplaceAreRefused) {
    FormSettingsPaths(dir_.string());
    g_motionBusy = 0;
    // The other camera settings start with usable values, so the pixel size is the one thing the
    // dialog can refuse.
    g_scanErrorCoeff = 1.0f;
    g_scanBackGrey = 100;
    g_scanContourGrey = 100;
    g_mmPerPixelX = 0.02f;
    g_mmPerPixelY = 0.03f;
    // 0 is refused as well as a negative size. 1284 is the size in X and 1301 the one in Y, so
    // both fields are covered.
    for (const auto& [id, text] : std::vector<std::pair<int, const char*>>{{1284, "0"}, {1284, "-0.1"}, {1301, "0"}}) {
        SCOPED_TRACE(text);
        const size_t before = Boxes().size();
        Answer([id = id, text = text](ui::Dialog& d) {
            d.SetDlgItemText(id, text);
            return ui::IDOK;
        });
        Run([] { OnCameraParams(); });
        EXPECT_GT(Boxes().size(), before);
        EXPECT_EQ(g_mmPerPixelX.load(), 0.02f);
        EXPECT_EQ(g_mmPerPixelY.load(), 0.03f);
        // Unlike the delay dialog, this one writes nothing when the entry is refused.
        EXPECT_FALSE(std::filesystem::exists(g_scanDataPath));
    }
}

// --- camera and parking ---

TEST_F(DialogFixture, CameraPixelSizeFieldSnapAndGreyRange) {
    FormSettingsPaths(dir_.string());
    g_motionBusy = 0;
    g_mmPerPixelX = 0.005f;  // as start-up leaves them
    g_mmPerPixelY = 0.005f;
    // A coefficient of 0 is shown as 1, which the first check after the dialog confirms.
    g_scanErrorCoeff = 0.0f;
    g_scanBackGrey = 100;
    g_scanContourGrey = 100;
    std::string coeff, perPixel, field;
    bool greyRefused = false;
    Answer([&](ui::Dialog& d) {
        coeff = d.GetDlgItemText(1297);
        // The size per pixel is the length divided by the pixel span: 32 mm over 420 - 100 = 320
        // pixels gives 0.1, which appears in field 1284 once the end pixel field is left.
        d.SetDlgItemText(1304, "100");
        d.SetDlgItemText(1306, "420");
        d.SetDlgItemText(1302, "32");
        // The handler is called directly in place of a focus change; the cast is valid because the
        // camera command opens this dialog type.
        static_cast<CCameraParamDlg&>(d).OnKillFocusEndPix(false);
        perPixel = d.GetDlgItemText(1284);
        // Leaving the field snaps the value: 30.04 comes back as 30.0.
        d.SetDlgItemText(1435, "30.04");
        static_cast<CCameraParamDlg&>(d).OnKillFocusField(false);
        field = d.GetDlgItemText(1435);
        // UpdateData stands first in the expression, so both 0 and 256 are really tried, even
        // after the first has been refused.
        for (const char* grey : {"0", "256"}) {
            d.SetDlgItemText(1294, grey);
            greyRefused = !d.UpdateData(true) || greyRefused;
        }
        // A valid grey value has to replace the last bad one, or the OK below would be refused
        // too.
        d.SetDlgItemText(1294, "90");
        d.SetDlgItemText(1361, "0.7");
        return ui::IDOK;
    });
    Run([] { OnCameraParams(); });
    EXPECT_NEAR(std::atof(coeff.c_str()), 1.0, 1e-6);
    EXPECT_NEAR(std::atof(perPixel.c_str()), 0.1, 1e-6);
    EXPECT_NEAR(std::atof(field.c_str()), 30.0, 1e-4);
    EXPECT_TRUE(greyRefused);
    EXPECT_NEAR(g_mmPerPixelX.load(), 0.1f, 1e-6);
    EXPECT_EQ(g_scanBackGrey.load(), 90);
    EXPECT_EQ(g_perpendicularityError.load(), 0.0f);
    EXPECT_TRUE(std::filesystem::exists(g_scanDataPath));
}

// Settings kept as floats show as typed, in float and double fields alike, and OK keeps them.
TEST_F(DialogFixture, CameraFieldsShowTheSettingsAsTyped) {
    FormSettingsPaths(dir_.string());
    g_motionBusy = 0;
    g_scanErrorCoeff = 1.0f;
    g_scanBackGrey = 100;
    g_scanContourGrey = 100;
    g_mmPerPixelX = 0.01f;
    g_mmPerPixelY = 0.01f;
    g_scanPixelEndMm[0] = 32.1f;
    g_scanPixelEndMm[1] = 0.3f;
    g_camOffsetX = 1.2345678f;
    std::map<int, std::string> shown;
    Answer([&](ui::Dialog& d) {
        for (int id : {1284, 1301, 1302, 1303, 1287}) shown[id] = d.GetDlgItemText(id);
        return ui::IDOK;
    });
    Run([] { OnCameraParams(); });
    EXPECT_EQ(shown[1284], "0.01");
    EXPECT_EQ(shown[1301], "0.01");
    EXPECT_EQ(shown[1302], "32.1");
    EXPECT_EQ(shown[1303], "0.3");
    EXPECT_EQ(shown[1287], "1.2345678");
    // The comparisons are exact on purpose: the shown text must read back to the very same float,
    // or each OK would shift the setting a little.
    EXPECT_EQ(g_mmPerPixelY.load(), 0.01f);
    EXPECT_EQ(g_scanPixelEndMm[0], 32.1f);
    EXPECT_EQ(g_scanPixelEndMm[1], 0.3f);
    EXPECT_EQ(g_camOffsetX.load(), 1.2345678f);
}

TEST_F(DialogFixture, ParkingCancelLeavesNoPlace) {
    g_holdAfterStop = 0;
    // Starts from a chosen place, so the -1 after Cancel cannot be a leftover.
    g_headParkSlot = 4;
    Run([] { OnHeadParkPosition(); });
    EXPECT_EQ(g_headParkSlot.load(), -1);
    Answer([](ui::Dialog& d) {
        // Ticking 1352 selects place 5, which also shows that a Cancel before does not block a
        // later choice.
        d.GetDlgItem(1352).SetCheck(1);
        return ui::IDOK;
    });
    Run([] { OnHeadParkPosition(); });
    EXPECT_EQ(g_headParkSlot.load(), 5);
}

// --- frame commands ---

class FrameTest : public DialogFixture {
protected:
    // The frame is built inside Run, as all window work here is, and after the folder change, so
    // relative file names end up in the test's folder. Port 0 lets the system pick a free one. The
    // frames are cleared last, so that tests see only what their own commands sent.
    void SetUp() override {
        DialogFixture::SetUp();
        ::setenv("ORVEX_LOCAL_PORT", "0", 1);
        std::filesystem::current_path(dir_);
        Run([this] { frame_ = std::make_unique<CMainFrame>(FrameParts{}); });
        g_runMode = kRunWhole;
        g_motionBusy = 0;
        g_holdAfterStop = 0;
        g_manualOpsAllowed = 1;
        g_outputWord = 0;
        ClearFrames();
    }
    // Takes things down in reverse: the frame first, then the working directory is moved out of
    // dir_ before the base cleans up. The error code overload keeps a failing move from throwing.
    void TearDown() override {
        Run([this] { frame_.reset(); });
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        DialogFixture::TearDown();
    }
    // Gives the output word of the newest frame, or -1 if none was sent. All bits of -1 are set,
    // so a test that expects a bit to be clear fails when nothing was sent.
    int LastWord() {
        auto f = Frames();
        return f.empty() ? -1 : Word(f.back());
    }
    std::unique_ptr<CMainFrame> frame_;
};

// SetUp left the output word at 0, so the laser is really off while the button state 0 says on.
// The toggle must follow the word: the first click sets bit 0x0004, the second clears it.
TEST_F(FrameTest, LaserToggleSwitchesOnAfterAProgramClearedTheBit) {
    g_machineType = kMachineLaser;
    frame_->m_toggleLaser = 0;  // the button believes the laser is on
    Run([] { OnLaserToggle(); });
    EXPECT_EQ(frame_->m_toggleLaser, 0);
    EXPECT_TRUE(LastWord() & 0x0004);
    EXPECT_EQ(g_laserOn.load(), 1);
    Run([] { OnLaserToggle(); });
    EXPECT_FALSE(LastWord() & 0x0004);
}

// On this machine type the shutter command sets 0x0020 and must leave 0x0040 clear.
TEST_F(FrameTest, ShutterToggleDrivesTheFollowerOnOxyFuel) {
    g_machineType = kMachineOxy;
    Run([] { OnShutterToggle(); });
    EXPECT_TRUE(LastWord() & 0x0020);
    EXPECT_FALSE(LastWord() & 0x0040);
}

TEST_F(FrameTest, ZeroingInAbsoluteModeOnlyShowsTheMessage) {
    g_absCoordMode = 1;
    g_posX = 1234;
    Run([] { OnZeroCoordinates(); });
    EXPECT_EQ(g_posX.load(), 1234);
    // Comparing the whole list also proves that exactly one message came.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"运行绝对坐标系统，不允许清零"});
    g_absCoordMode = 0;
    // Clears the ready flag first, so the 1 checked below must come from the zeroing itself.
    g_machineReady = 0;
    Run([] { OnZeroCoordinates(); });
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);
}

// The frame asks runInProgress before it starts anything, and startPanelRun is replaced by a
// counter, so the test can see starts without a real run.
TEST_F(FrameTest, RunCommandsLeaveARunningRunAlone) {
    int starts = 0;
    bool running = true;
    FrameParts parts;
    parts.runInProgress = [&] { return running; };
    parts.startPanelRun = [&](bool) { ++starts; };
    Run([&] {
        // The old frame is destroyed before the new one is built; assigning alone would have both
        // alive for a moment.
        frame_.reset();
        frame_ = std::make_unique<CMainFrame>(parts);
    });
    // A dry run held in pause: F4, Ctrl+T, simulation and the frame check change nothing of it.
    g_runMode = kRunDry;
    // The saved mode differs from the current one, so a command that copied either onto the other
    // would be noticed.
    g_savedRunMode = kRunWhole;
    g_runAbortLatch = 1;
    g_motionBusy = 1;
    g_manualOpsAllowed = 1;
    Run([&] {
        frame_->OnRunProgram();
        frame_->OnDryRun();
        frame_->OnSimulate();
        frame_->OnBorderCheck();
    });
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(g_runMode.load(), kRunDry);
    EXPECT_EQ(g_savedRunMode.load(), kRunWhole);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    // Once it has ended, F4 starts the whole program.
    Run([&] {
        // The flag is changed inside Run, in the same step as the command that reads it.
        running = false;
        g_motionBusy = 0;
        frame_->OnRunProgram();
    });
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(g_runMode.load(), kRunWhole);
    // F4 clears the abort latch only when it really starts a run; above, with the run in progress,
    // it stayed 1.
    EXPECT_EQ(g_runAbortLatch.load(), 0);
}

TEST_F(FrameTest, OutputCommandsSendNoSegmentsIntoAMovingRun) {
    // Counts the frames whose tag, the byte at index 2, is not the command tag. Command frames may
    // still be sent during a move.
    auto segments = [this] {
        int n = 0;
        for (const auto& f : Frames()) n += f[2] != kCommandFrameTag;
        return n;
    };
    g_machineType = kMachineLaser;
    g_motionBusy = 1;
    // Motion busy with manual operation not allowed is a moving run; busy with it allowed, as
    // further down, is a run held in pause.
    g_manualOpsAllowed = 0;
    Run([] {
        OnLaserOff();
        OnGasOn();
        OnGasOff();
        OnShutterOpen();
        OnShutterClose();
    });
    EXPECT_EQ(segments(), 0);  // the moving run carries the new word
    // Held in pause, the card switches at once.
    g_manualOpsAllowed = 1;
    Run([] { OnGasOn(); });
    // Must be an ASSERT, since the word checked next is read from the last frame sent.
    ASSERT_GE(segments(), 2);
    EXPECT_TRUE(LastWord() & 0x0008);
}

TEST_F(FrameTest, CostEstimateLeavesTheRunsModesAlone) {
    SetProgramRow(0, "G91 G22");
    SetProgramRow(1, "G90 G01 X10");
    SetProgramRow(2, "M02");
    // The index counts from 0, so 2 means three rows.
    g_lastLineIndex = 2;
    // The first row leaves the distance mode at 91 but the second switches to G90. Had the
    // estimate written its own mode into the run's, 90 would be found here.
    g_distanceMode = 91;
    Run([] { OnCostEstimate(); });
    EXPECT_EQ(g_distanceMode.load(), 91);
    EXPECT_EQ(CostEstimateUnitWord(), 22);
    // A unit word in a comment is none.
    SetProgramRow(1, "G90 G01 X10 (G21 IN MM)");
    Run([] { OnCostEstimate(); });
    EXPECT_EQ(CostEstimateUnitWord(), 22);
}

// With the hold after a stop set, neither a frame nor a dialog may appear. The zoom and menu
// update calls at the end have no expectation of their own; they just have to return.
TEST_F(FrameTest, GuardsRefuseSilently) {
    g_holdAfterStop = 1;
    Run([] { OnGasToggle(); OnParameterSettings(); });
    EXPECT_TRUE(Frames().empty());
    EXPECT_TRUE(Dialogs().empty());
    g_holdAfterStop = 0;
    Run([] { OnZoom(2.0); });
    ui::CmdUI cmd;
    cmd.id = 32861;
    Run([&] { frame_->OnUpdateCmdUI(cmd); });
}

}  // namespace

// --- I/O diagnosis ---

namespace io_tests {

// The beep listener and the tests both touch beeps_, so each side takes mutex_ first.
class IoTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        g_holdAfterStop = 0;
        g_motionBusy = 0;
        g_runMode = kRunWhole;
        g_outputWord = 0;
        g_xToCOutput = 0;
        g_swapXZOutput = 0;
        g_operatingMode = kOperatingNormal;
        for (auto& p : g_inputPolarity) p = 0;
        for (auto& c : g_limitInputCount) c = 0;
        FormLateMachineStatePaths(dir_.string());
        g_cardPresent = 1;
        g_maxSegmentPulses = 50000;
        // The listener records the pitch in place of a sound. It captures this, so TearDown
        // removes it before the fixture goes away.
        ui::SetBeepListener([this](int hz, int) {
            std::lock_guard lock(mutex_);
            beeps_.push_back(hz);
            return false;
        });
    }
    void TearDown() override {
        ui::SetBeepListener(nullptr);
        DialogFixture::TearDown();
    }
    // Runs the dialog; fn gets it after OnInitDialog and decides how it closes.
    void WithDialog(std::function<int(CIoPortDlg&)> fn) {
        Answer([fn](ui::Dialog& d) { return fn(static_cast<CIoPortDlg&>(d)); });
        Run([] { OnIoPortState(); });
    }
    std::vector<int> beeps_;
};

// With polarity 1 an input that reads 0 counts as active. Bitmap 279 is the lit face and 280 the
// dark one: X minus and Y zero light up, while 1008, whose polarity stayed 0, remains dark.
TEST_F(IoTest, WithoutACardPolarityOneInputsLightAndBeep) {
    g_inputPolarity[kLimitXMinus] = 1;
    g_inputPolarity[kZeroY] = 1;
    int x = 0, y0 = 0, z = 0;
    WithDialog([&](CIoPortDlg& d) {
        d.RefreshInputs();
        x = d.GetDlgItem(1002).GetBitmap();
        y0 = d.GetDlgItem(1006).GetBitmap();
        z = d.GetDlgItem(1008).GetBitmap();
        return ui::IDCANCEL;
    });
    EXPECT_EQ(x, 279);
    EXPECT_EQ(y0, 279);
    EXPECT_EQ(z, 280);
    std::lock_guard lock(mutex_);
    // Two lit inputs give two beeps, 50 Hz and then 500 Hz; the dark ones add none.
    EXPECT_EQ(beeps_, (std::vector<int>{50, 500}));
}

TEST_F(IoTest, AxisChoosesTheCardAndEmptyCountEntriesKeepTheCount) {
    std::vector<int> cards;
    int kept = 0;
    WithDialog([&](CIoPortDlg& d) {
        // Entries 6 and 11 select card 2 and entry 0 card 1. Taking 0 last shows that the choice
        // also goes back.
        for (int sel : {6, 11, 0}) {
            d.GetDlgItem(1425).SetCurSel(sel);
            d.OnSelchangeAxis();
            cards.push_back(g_ioDiagCard);
        }
        // Entry 9 stands for 1000 pulses. Entry 16 has no number, so picking it afterwards must
        // leave the 1000 in place.
        d.GetDlgItem(1415).SetCurSel(9);
        d.OnSelchangePulseCount();
        d.GetDlgItem(1415).SetCurSel(16);
        d.OnSelchangePulseCount();
        kept = g_ioDiagPulseCount;
        return ui::IDCANCEL;
    });
    EXPECT_EQ(cards, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(kept, 1000);
}

TEST_F(IoTest, M07AndFixedPulses) {
    int face = 0;
    WithDialog([&](CIoPortDlg& d) {
        // Switches the output on before the pulses are sent, so its bit 0x0004 has to show up in
        // the words of the segments.
        d.OnToggleOutput(1419);
        face = d.GetDlgItem(1419).GetBitmap();
        d.GetDlgItem(1415).SetCurSel(9);
        d.OnSelchangePulseCount();
        d.OnSendPulses();
        return ui::IDCANCEL;
    });
    EXPECT_EQ(face, 283);
    int pulses = 0, withWord = 0;
    bool dirSet = true;
    for (auto& f : Frames()) {
        // Only segment frames carry axis counts; the command frames in between are passed over.
        if (f[2] != kSegmentFrameTag) continue;
        CardSegmentFrame s = CardSegmentFrame::Decode(f.data());
        withWord += (s.word & 0x0004) != 0;
        // The pulses may be spread over several segments, so they are added up; the direction bit
        // 0x0100 must be set in every one that moves X.
        if (s.group[kAxisX].count) {
            pulses += s.group[kAxisX].count;
            dirSet = dirSet && (s.word & 0x0100);
        }
    }
    EXPECT_GT(withWord, 0);
    EXPECT_EQ(pulses, 1000);
    EXPECT_TRUE(dirSet);
}

TEST_F(IoTest, PolarityClickTakesEffectAtOnceAndOkSavesIt) {
    // The click changes the setting at once, so it survives the Cancel, but the file is not
    // written until an OK, which the second dialog gives without touching anything.
    WithDialog([&](CIoPortDlg& d) {
        d.OnPolarityClick(1430);  // Y0
        return ui::IDCANCEL;
    });
    EXPECT_EQ(g_inputPolarity[kZeroY].load(), 1);
    EXPECT_FALSE(std::filesystem::exists(g_ioPortStatePath));
    EXPECT_EQ(g_machineReady.load(), 1);
    WithDialog([&](CIoPortDlg&) { return ui::IDOK; });
    EXPECT_TRUE(std::filesystem::exists(g_ioPortStatePath));
}

}  // namespace io_tests

// --- special process ---

namespace special_tests {

class SpecialTest : public DialogFixture {
protected:
    // The dialog checks all its fields on OK, so each one needs a usable value here; otherwise a
    // test would be refused for a field it is not about.
    void SetUp() override {
        DialogFixture::SetUp();
        g_optionsPath = (dir_ / "Options.dat").string();
        g_motionBusy = 0;
        g_machineType = kMachineLaser;
        g_accelZ = 1.0f;
        g_accelC = 1.0f;
        g_gasKeepDistance = 10.0f;
        g_seamFineTuneValue = 5.0f;  // as reading Options.dat leaves them
        g_seamFineTuneSteps = 5;
        for (auto* r : {&g_speedRatioCWork, &g_speedRatioAWork, &g_speedRatioBWork, &g_speedRatioCDry,
                        &g_speedRatioADry, &g_speedRatioBDry})
            *r = 1.0f;
        // The second card's axes as a machine has them: none may be 0.
        g_stepEqU = g_stepEqV = g_stepEqW = g_stepEqD = 1.0f;
        for (int i = 0; i < 4; ++i) {
            g_startSpeedExtra[i] = 300.0f;
            g_accelExtra[i] = 1.0f;
        }
    }
};

// A seam fine-tune or a speed ratio outside its range is refused naming the field, the settings
// kept; one within it is stored as typed.
TEST_F(SpecialTest, SeamFineTuneAndSpeedRatiosOutsideTheirRangeAreRefused) {
    // Each refused row has one bad kind of value: fine-tune 0.5 or 45, or ratio 0 or 25. The last
    // row is valid and 7.3 is kept as the value, with 7 as the whole steps.
    const struct {
        const char* fine;
        const char* ratio;
        bool refused;
        float storedFine;
        int steps;
        float storedRatio;
    } cases[] = {{"0.5", "1", true, 5.0f, 5, 1.0f},
                 {"7", "0", true, 5.0f, 5, 1.0f},
                 {"45", "2", true, 5.0f, 5, 1.0f},
                 {"7.3", "25", true, 5.0f, 5, 1.0f},
                 {"7.3", "2.5", false, 7.3f, 7, 2.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fine) + " " + c.ratio);
        bool refused = false;
        Answer([&](ui::Dialog& d) {
            d.SetDlgItemText(1244, c.fine);
            // The same ratio goes into two fields, checked below as the C work ratio and the B dry
            // ratio.
            d.SetDlgItemText(1444, c.ratio);
            d.SetDlgItemText(1453, c.ratio);
            d.OnOK();
            refused = !d.Ended();
            // A refused dialog is still open and has to be closed here. kNoAnswer then tells the
            // fixture that the callback has dealt with the closing itself.
            if (refused) d.OnCancel();
            return ui::kNoAnswer;
        });
        const size_t boxes = Boxes().size();
        Run([] { OnSpecialProcessParams(); });
        EXPECT_EQ(refused, c.refused);
        // Exactly one message per refusal, even when both ratio fields are bad: the exchange stops
        // at the first field that fails.
        EXPECT_EQ(Boxes().size(), boxes + (c.refused ? 1 : 0));
        EXPECT_NEAR(g_seamFineTuneValue.load(), c.storedFine, 1e-5);
        EXPECT_EQ(g_seamFineTuneSteps.load(), c.steps);
        EXPECT_NEAR(g_speedRatioCWork.load(), c.storedRatio, 1e-6);
        EXPECT_NEAR(g_speedRatioBDry.load(), c.storedRatio, 1e-6);
    }
    EXPECT_TRUE(sys::IsReadOnly(g_optionsPath));
}

TEST_F(SpecialTest, LastTickedOfLimitJogAndHandwheelWins) {
    int jog = -1, wheel = -1;
    Answer([&](ui::Dialog& d) {
        d.GetDlgItem(1358).UserClick();
        d.GetDlgItem(1360).UserClick();
        // The clicks are handled in the message loop, so the test waits until the second tick has
        // cleared the first before it reads both boxes.
        ui::RunModalLoop([&] { return d.IsDlgButtonChecked(1360) == 1 && d.IsDlgButtonChecked(1358) == 0; });
        jog = d.IsDlgButtonChecked(1358);
        wheel = d.IsDlgButtonChecked(1360);
        return ui::IDOK;
    });
    Run([] { OnSpecialProcessParams(); });
    EXPECT_EQ(jog, 0);
    EXPECT_EQ(wheel, 1);
    EXPECT_EQ(g_hasHandwheel.load(), 1);
    EXPECT_EQ(g_limitAsJogButtons.load(), 0);
}

TEST_F(SpecialTest, WireFieldIsStoredAtOnceCancelWritesNothingAndOverlapClearsOffLaser) {
    g_wireGapMs[3] = 0;
    g_machineType = kMachinePlasma;
    g_weldCloseOverlap = 4.0f;
    Answer([](ui::Dialog& d) {
        auto& s = static_cast<CSpecialProcessDlg&>(d);
        d.GetDlgItem(1469).SetCurSel(3);
        // The handler is called by hand after the selection is set, so the field stored next
        // belongs to layer index 3.
        s.OnSelchangeLayer();
        d.SetDlgItemText(1441, "77");
        s.OnStoreWireField(1441);
        return ui::IDCANCEL;
    });
    Run([] { OnSpecialProcessParams(); });
    // The wire value and the layer choice stay after Cancel because they go straight into the
    // tables; only the options file waits for OK.
    EXPECT_EQ(g_wireGapMs[3], 77);
    EXPECT_EQ(g_laserLayer.load(), 3);
    EXPECT_FALSE(std::filesystem::exists(g_optionsPath));
    EXPECT_EQ(g_weldCloseOverlap.load(), 0.0f);
}

}  // namespace special_tests

// --- laser power ---

namespace laser_tests {

// Sets up tables for both sides and all layers, so that the sheet opens with values its own checks
// accept.
class LaserTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        FormSettingsPaths(dir_.string());
        g_optionsPath = (dir_ / "Options.dat").string();
        g_machineType = kMachineLaser;
        g_motionBusy = 0;
        g_startSpeed = 300.0f;
        g_rapidSpeed = 6000.0f;
        g_laserStation = 0;
        g_laserLayer = 0;
        g_lastLineIndex = 0;
        for (int s = 0; s < kLaserSides; ++s)
            for (int l = 0; l < kLaserLayers; ++l) {
                // The frequencies differ by side and layer: side 1, layer index 2 gets 1000 + 200
                // + 10 = 1210. A value read from or written to the wrong slot is therefore
                // noticed.
                g_layerPwmFreq[s][l] = 1000.0f + 100 * l + 10 * s;
                g_layerPwmDuty[s][l] = 50.0f;
                g_layerDaPower[s][l] = 5.0f;
                g_layerSpeed[s][l] = 1000.0f;
            }
        g_da2Ratio = 0.5f;
        g_endBreakCount = 5;  // as reading laserpower.dat leaves them
        g_dotCount = 5;
    }
    void Program(const std::vector<std::string>& rows) {
        for (size_t i = 0; i < rows.size(); ++i)
            std::snprintf(g_programLines[i].text, kProgramLineChars + 1, "%s", rows[i].c_str());
        g_lastLineIndex = static_cast<int>(rows.size()) - 1;
    }
    static std::string Row(int i) { return g_programLines[i].text; }
    // Joins rows with the line ends the tests write to disk, one after the last row too, so whole
    // files can be compared as text.
    static std::string Lines(const std::vector<std::string>& rows) {
        std::string out;
        for (const std::string& r : rows) out += r + "\r\n";
        return out;
    }
};

TEST_F(LaserTest, RewriteChangesOnlyWordsOfValuesTheSheetChangedAndReadsNoComment) {
    const std::vector<std::string> rows = {"(FAST START)", "G90", "M07 F5000 Z50 P8 N1", "F1500", "F2000",
                                           "(REF PART)",   "M07 F1000 Z50 P5 N2 R (THICK)", "F600", "F100 (R)",
                                           "M08", "M02"};
    const std::string text = Lines(rows), path = (dir_ / "rows.cnc").string();
    ASSERT_TRUE(sys::ReplaceFile(path, text));
    Run([&] { LoadProgramLines(path.c_str()); });
    // Reading takes the values in range into their side's layer, and changes no row.
    ReadLaserLines();
    // F1500 and F2000 both follow the N1 row and the later one wins. For the second, R outside the
    // comment picks side 1 and N2 the layer index 1; its speed stays 600 although F100 (R) comes
    // after it.
    EXPECT_EQ(g_layerSpeed[0][0], 2000.0f);
    EXPECT_EQ(g_layerSpeed[1][1], 600.0f);
    EXPECT_EQ(g_layerPwmFreq[0][0], 5000.0f);
    EXPECT_EQ(g_layerDaPower[0][0], 8.0f);
    // The table started at 1110 in this slot, so the 1000 can only come from the F word of the N2
    // row. In an M07 row F is the frequency, in a row of its own the speed.
    EXPECT_EQ(g_layerPwmFreq[1][1], 1000.0f);
    // Nothing changed: no line is written.
    std::vector<int> tooLong;
    EXPECT_TRUE(RewriteLaserLines(path, tooLong));
    EXPECT_EQ(*sys::ReadFile(path), text);

    // A changed layer speed reaches that layer's feed rows only; a changed power the P word of
    // its layer rows, every other byte as written.
    g_layerSpeed[0][0] = 2500.0f;
    g_layerDaPower[1][1] = 7.0f;
    EXPECT_TRUE(RewriteLaserLines(path, tooLong));
    EXPECT_TRUE(tooLong.empty());
    std::vector<std::string> expected = rows;
    // Both feed rows of the layer get the new speed, also the F1500 that was overruled when
    // reading. F600 belongs to another layer and stays.
    expected[3] = expected[4] = "F2500.0";
    // Only the P word is replaced, with three decimals. F1000, R and the comment keep their exact
    // text because their values did not change.
    expected[6] = "M07 F1000 Z50 P7.000 N2 R (THICK)";
    EXPECT_EQ(*sys::ReadFile(path), Lines(expected));

    // A line whose new text would not fit stays as it is.
    ASSERT_TRUE(sys::ReplaceFile(path, text));
    // Reading again takes the tables back to the values in the rows, so just the two set below
    // count as changed.
    ReadLaserLines();
    // 1e30 written out has 31 digits before the point, and the row would need it twice.
    g_layerPwmFreq[0][0] = g_layerDaPower[0][0] = 1e30f;
    EXPECT_TRUE(RewriteLaserLines(path, tooLong));
    // The list holds row indexes from 0. A row that is too long is reported there, while the
    // rewrite as a whole still returns true.
    EXPECT_EQ(tooLong, std::vector<int>{2});
    EXPECT_EQ(*sys::ReadFile(path), text);
}

// Rows are read word by word: N1 is not found in N10, an F beside another word is no bare feed,
// and a layer row with a W word stays as it is.
TEST_F(LaserTest, RewriteReadsWordsAsWords) {
    const std::vector<std::string> rows = {"G90", "M07 F5000 Z50 P80 N1", "F2500", "G01 X10 Y0",
                                           "M09 F2000 (gas on)", "M08", "N10 M07 F4000 Z40 P70 N2", "F1800",
                                           "G01 X0 Y0", "M07 F5000 W3 Z50 P80 N1", "M07F5000Z50P80N1", "M08",
                                           "LABL A2", "M07 F5000 Z50 P80 N1 (L)", "F2600", "M02"};
    const std::string path = (dir_ / "words.cnc").string();
    ASSERT_TRUE(sys::ReplaceFile(path, Lines(rows)));
    Run([&] { LoadProgramLines(path.c_str()); });
    ReadLaserLines();
    // 2500 and not 2000: the F in the M09 row stands beside another word and is not taken as a
    // speed.
    EXPECT_EQ(g_layerSpeed[0][0], 2500.0f);
    // N10 is a line number and N2 at the end names the layer, so 1800 goes to layer index 1.
    EXPECT_EQ(g_layerSpeed[0][1], 1800.0f);
    EXPECT_EQ(g_layerSpeed[1][0], 2600.0f);  // after LABL A2 the right station's
    g_layerSpeed[0][0] = 1500.0f;
    g_layerDaPower[0][0] = 6.0f;
    g_layerDaPower[0][1] = 7.0f;
    std::vector<int> tooLong;
    EXPECT_TRUE(RewriteLaserLines(path, tooLong));
    std::vector<std::string> expected = rows;
    // Of the four rows ending in N1, this one and the one without spaces change. The row with W3
    // is left alone, and the one after LABL A2 belongs to the other side, whatever the L in its
    // comment says.
    expected[1] = "M07 F5000 Z50 P6.000 N1";
    expected[10] = "M07F5000Z50P6.000N1";
    expected[2] = "F1500.0";
    expected[6] = "N10 M07 F4000 Z40 P7.000 N2";
    EXPECT_EQ(*sys::ReadFile(path), Lines(expected));
}

// OK on the sheet with nothing changed leaves the program file byte for byte, whatever it holds;
// a changed layer rewrites its own lines only, their comments and the file's mark kept.
TEST_F(LaserTest, OkKeepsTheProgramFileExceptTheLinesOfAChangedLayer) {
    const std::string bom = "\xEF\xBB\xBF";
    // Mixes lower and upper case, comments of both forms and a mark at the start, all of which the
    // rewrite must carry over unchanged.
    const std::string program = bom + "(fast start)\r\nG90\r\n(fast edge)\r\nM07\r\nF1500\r\ng01 x10 y0\r\nf2000\r\n"
                                      "G01 X0 Y0\r\nM08\r\n(REF PART)\r\nm07 f5000 z50 p80 n2 (thick) ; layer two\r\n"
                                      "g01 x5 y5\r\nM02\r\n";
    const std::string path = (dir_ / "prog.cnc").string();
    g_startBreakCount = 3;
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change);
        // The file is written anew for each pass, so the second does not depend on what the first
        // left.
        ASSERT_TRUE(sys::ReplaceFile(path, program));
        std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
        Run([&] { LoadProgramLines(path.c_str()); });
        // Makes sure the program was really loaded; with no rows the file would stay unchanged for
        // the wrong reason.
        ASSERT_GT(g_lastLineIndex.load(), 3);
        Answer([change](ui::Dialog& d) {
            if (change) {
                ui::Dialog& page = *static_cast<ui::PropertySheet&>(d).GetPage(0);
                page.SetDlgItemText(1449, "65");  // layer 2's power
            }
            return ui::IDOK;
        });
        Run([] { OnLaserPowerParams(); });
        std::string expected = program;
        // The search finds p80 n2 but only the three characters p80 are replaced. The sheet's 65
        // is written as 6.500, a tenth of it, and the small p stays.
        if (change) expected.replace(expected.find("p80 n2"), 3, "p6.500");
        EXPECT_EQ(*sys::ReadFile(path), expected);
    }
}

// A frequency the source does not take and a speed beyond the G00 speed are refused naming the
// field and its range, the sheet open and nothing stored; the OK that follows holds a loaded
// frequency beyond the range to it in the file and keeps the counts.
TEST_F(LaserTest, OkRefusesWhatTheTablesCannotTakeAndKeepsTheCounts) {
    g_startBreakCount = 3;
    // This frequency is loaded and not typed: it sits on another side and layer than the fields
    // changed below, so it does not cause a refusal.
    g_layerPwmFreq[1][2] = 50000.0f;
    std::vector<bool> refused;
    Answer([&](ui::Dialog& d) {
        ui::Dialog& page = *static_cast<ui::PropertySheet&>(d).GetPage(0);
        // Speed 9000 is above the rapid 6000 and stays in its field while the frequency is tried.
        // 50000 and 2 are refused for the frequency, which is checked first. 30000 is fine, so the
        // speed is refused once more. With 5000 both fit and the dialog closes.
        for (const auto& [id, text] : std::vector<std::pair<int, const char*>>{
                 {1250, "9000"}, {1442, "50000"}, {1442, "2"}, {1442, "30000"}, {1250, "5000"}}) {
            page.SetDlgItemText(id, text);
            d.OnOK();
            refused.push_back(!d.Ended());
        }
        if (!d.Ended()) d.OnCancel();
        return ui::kNoAnswer;
    });
    Run([] { OnLaserPowerParams(); });
    EXPECT_EQ(refused, (std::vector<bool>{true, true, true, true, false}));
    const std::string speed = "N1 加工速度: 须大于 0.01 且不大于 6000", frequency = "N1 PWM频率: 须在 5 至 40000 之间";
    EXPECT_EQ(Boxes(), (std::vector<std::string>{speed, frequency, frequency, speed}));
    EXPECT_EQ(g_layerPwmFreq[0][0], 30000.0f);
    EXPECT_EQ(g_layerSpeed[0][0], 5000.0f);
    // The loaded 50000 was brought down to the upper limit on the successful OK.
    EXPECT_EQ(g_layerPwmFreq[1][2], 40000.0f);
    EXPECT_EQ(g_startBreakCount.load(), 3);
    EXPECT_TRUE(std::filesystem::exists(g_laserPowerPath));
    EXPECT_TRUE(sys::IsReadOnly(g_optionsPath));
    // Integer division: 50000000 / 30000 is 1666.67 and is kept as 1666.
    EXPECT_EQ(g_pwmPeriodSaved.load(), 50000000 / 30000);
}

TEST_F(LaserTest, RefusedOnTheJetType) {
    g_machineType = kMachineJet;
    Run([] { OnLaserPowerParams(); });
    EXPECT_TRUE(Dialogs().empty());
}

TEST_F(LaserTest, StartEditorDropKeepsTheRampAscending) {
    g_startBreakCount = 5;
    g_startStageLength[0][0] = 10.0f;
    // Five breakpoints are in use; the remaining entries repeat the last one, 10 mm at 50 %.
    const float pos[8] = {0, 2, 4, 6, 10, 10, 10, 10}, pw[8] = {10, 20, 30, 40, 50, 50, 50, 50};
    std::copy(pos, pos + 8, g_startStagePos[0][0]);
    std::copy(pw, pw + 8, g_startStagePower[0][0]);
    int picked = -2;
    Run([&] {
        CCurveEditCtrl editor(0);
        editor.MoveWindow(0, 0, 460, 290);
        editor.Create(nullptr);
        // The plot starts at x 30 and is 400 wide for the 10 mm, with 0 % at y 260 and two pixels
        // per percent. So 4 mm is 30 + 160 = 190, and 30 % is 260 - 60 = 200.
        editor.OnLButtonDown(190, 200, 0);  // breakpoint 2 at (4 mm, 30 %)
        picked = editor.DragIndex();
        editor.OnMouseMove(300, 170, 0);
        // The second press drops the point. The place means 8 mm and 45 %, past breakpoint 3 at 6
        // mm and 40 %. The point is held 0.2 mm before that one and at its power, which gives 5.8
        // mm and 40 %.
        editor.OnLButtonDown(350, 170, 0);  // past breakpoint 3, above its power
        editor.DestroyWindow();
    });
    EXPECT_EQ(picked, 2);
    EXPECT_NEAR(g_startStagePos[0][0][2], 6.0f - 0.2f, 1e-5);
    EXPECT_EQ(g_startStagePower[0][0][2], 40.0f);
}

// Painting shows a stage within its plot and changes no table (an OK with nothing changed then
// writes laserpower.dat back as it was); a dot drop waits for its page, and a drop taken writes
// the stage back as it was shown, a dot time below 0.5 raised to it.
TEST_F(LaserTest, PaintChangesNoTableAndDotDropsWaitForTheirPage) {
    g_dotTime[0][0] = 0.3f;
    g_dotCount = 3;
    // Starts with another stage page as the current one, so the first pair of presses must be
    // ignored; page 3 is the one that belongs to this editor.
    g_lastStagePage = 1;
    std::fill(g_dotStageB[0][0], g_dotStageB[0][0] + 6, 0.0f);
    const float before = g_dotStageA[0][0][1];
    float timeAfterPaint = 0, pointAfterPaint = -1, powerRefused = -1;
    Run([&] {
        CCurveEditCtrl editor(2);
        editor.MoveWindow(0, 0, 460, 290);
        editor.Create(nullptr);
        ui::Dc dc = editor.GetDC();
        editor.OnDraw(dc);
        timeAfterPaint = g_dotTime[0][0];
        pointAfterPaint = g_dotStageB[0][0][1];
        // Point 1 is shown at 0.1 ms of a 0.5 ms plot.
        const int px = 30 + 400 / 5, py = static_cast<int>(260 - 2 * before);
        editor.OnLButtonDown(px, py, 0);
        editor.OnLButtonDown(px, 100, 0);
        powerRefused = g_dotStageA[0][0][1];
        g_lastStagePage = 3;
        editor.OnLButtonDown(px, py, 0);
        // Dropped at the same x, so the time stays 0.1 ms; y 100 means (260 - 100) / 2 = 80 %.
        editor.OnLButtonDown(px, 100, 0);
        editor.DestroyWindow();
    });
    EXPECT_EQ(timeAfterPaint, 0.3f);
    EXPECT_EQ(pointAfterPaint, 0.0f);
    EXPECT_EQ(powerRefused, before);
    EXPECT_EQ(g_dotTime[0][0], 0.5f);
    EXPECT_FLOAT_EQ(g_dotStageB[0][0][1], 0.1f);
    EXPECT_EQ(g_dotStageA[0][0][1], 80.0f);
}

TEST_F(LaserTest, StartLengthChangeRescalesOnlyWithARememberedLength) {
    g_startBreakCount = 5;
    g_startStageLength[0][0] = 10.0f;
    const float pos[8] = {0, 2, 4, 6, 10, 10, 10, 10};
    std::copy(pos, pos + 8, g_startStagePos[0][0]);
    // 0 means that no earlier length is remembered, so there is nothing to form a ratio from.
    g_stageLengthPrevStart = 0.0f;
    float unscaled = 0;
    Answer([&](ui::Dialog& d) {
        auto& page = static_cast<CStagePage&>(*static_cast<ui::PropertySheet&>(d).GetPage(1));
        page.SetDlgItemText(1443, "20");
        // The length changes from 10 to 20 but the points stay where they were, which the saved
        // 2.0 shows.
        page.OnApply();
        unscaled = g_startStagePos[0][0][1];
        page.OnSetFocusLength();  // remembers 20
        page.SetDlgItemText(1443, "40");
        // Now the ratio is 40 / 20 = 2, so 2 mm becomes 4 and 6 mm becomes 12. The changes go into
        // the tables at once and stay after the Cancel below.
        page.OnKillFocusLength();
        return ui::IDCANCEL;
    });
    Run([] { OnLaserPowerParams(); });
    EXPECT_EQ(unscaled, 2.0f);
    EXPECT_EQ(g_startStagePos[0][0][1], 4.0f);
    EXPECT_EQ(g_startStagePos[0][0][3], 12.0f);
    // The last breakpoint is not scaled, as 10 would only become 20; it is put at the stage's full
    // length.
    EXPECT_EQ(g_startStagePos[0][0][4], 40.0f);
    EXPECT_EQ(g_startStageLength[0][0], 40.0f);
}

}  // namespace laser_tests

// --- window model pieces the dialogs need ---

namespace model_tests {

// The comparisons are strict, so two controls that just share an edge do not count as overlapping.
bool Overlap(const ui::WinRect& a, const ui::WinRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST_F(DialogFixture, LongDialogsFlowIntoColumnsInsideTheirBounds) {
    for (int id : {132, 144, 176}) {
        Answer([id](ui::Dialog& d) {
            const ui::WinRect bounds = d.GetClientRect();
            std::vector<ui::WinRect> shown;
            for (ui::Control* c : d.Controls()) {
                // A group box surrounds other controls and would overlap them by design.
                if (!c->IsWindowVisible() || c->Kind() == ui::ControlKind::GroupBox) continue;
                const ui::WinRect r = c->GetWindowRect();
                EXPECT_LE(r.bottom, bounds.bottom) << id << " " << c->GetDlgCtrlID();
                EXPECT_LE(r.right, bounds.right) << id << " " << c->GetDlgCtrlID();
                // Each control is compared with those before it, which covers every pair once.
                for (const ui::WinRect& o : shown) EXPECT_FALSE(Overlap(r, o)) << id << " " << c->GetDlgCtrlID();
                shown.push_back(r);
            }
            return ui::IDCANCEL;
        });
        Run([id] {
            // A plain dialog made from the template is enough, since only the layout is tested and
            // none of the settings are needed.
            ui::Dialog d(id);
            d.DoModal();
        });
    }
    EXPECT_EQ(Dialogs(), (std::vector<int>{132, 144, 176}));
}

// Every field an operator sees has a name of its own for its messages, in every dialog, also in
// those nothing opens yet.
TEST_F(DialogFixture, EveryShownFieldHasANameOfItsOwn) {
    std::vector<std::string> faults;
    for (const ui::DialogTemplate& t : OrvexResources().dialogs) {
        Run([&] {
            ui::Dialog d(t.id);
            // Created without a modal loop, so no answer has to be queued for it.
            d.Create();
            std::map<std::string, int> named;
            for (ui::Control* c : d.Controls()) {
                if (c->Kind() != ui::ControlKind::Edit || !c->IsWindowVisible()) continue;
                const int id = c->GetDlgCtrlID();
                const std::string name = d.FieldName(id);
                const std::string where = std::to_string(t.id) + "/" + std::to_string(id);
                // Inserting into the map fails when the name is already taken; the entry still
                // holds the first field's id, which the message then names.
                if (name.empty())
                    faults.push_back(where + ": no name");
                else if (!named.emplace(name, id).second)
                    faults.push_back(where + ": \"" + name + "\" as " + std::to_string(named[name]));
            }
            d.DestroyWindow();
        });
    }
    // All faults are gathered into one text, so a single run lists every field concerned and not
    // just the first.
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

TEST_F(DialogFixture, SheetShowsOnePageAtATimeAndOkReachesEveryPage) {
    // Counts the OK calls it gets, without passing them on to the base.
    struct Page : ui::PropertyPage {
        explicit Page(int id) : ui::PropertyPage(id) {}
        void OnOK() override { ++oks; }
        int oks = 0;
    };
    // The sheet gets pointers to the pages, so they are declared outside the Run block and outlive
    // it.
    Page a(289), b(290);
    std::vector<bool> visible;
    Answer([&](ui::Dialog& d) {
        auto& sheet = static_cast<ui::PropertySheet&>(d);
        visible.push_back(a.IsWindowVisible());
        visible.push_back(b.IsWindowVisible());
        d.GetDlgItem(ui::PropertySheet::kFirstTab + 1).UserClick();
        // The tab click takes effect in the message loop, so visibility is read again only after
        // the second page has become the active one.
        ui::RunModalLoop([&] { return sheet.GetActiveIndex() == 1; });
        visible.push_back(a.IsWindowVisible());
        visible.push_back(b.IsWindowVisible());
        return ui::IDOK;
    });
    int result = 0;
    Run([&] {
        ui::PropertySheet sheet("Sheet");
        sheet.AddPage(&a);
        sheet.AddPage(&b);
        result = sheet.DoModal();
    });
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(visible, (std::vector<bool>{true, false, false, true}));
    // The first page is hidden when OK comes and is still called, once, like the visible one.
    EXPECT_EQ(a.oks, 1);
    EXPECT_EQ(b.oks, 1);
}

}  // namespace model_tests
