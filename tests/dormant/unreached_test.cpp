/*
 * Feeds scripted answers to the console password routines through in-memory streams, and to the
 * dialogs through the fixture's Answer callback. ConsoleLogin changes the stored hash in place, so
 * a change made in one run is what the next run logs in against. One test uses a real
 * pseudo-terminal, because echo exists only on a terminal. The dialog tests put their input in
 * globals before the dialog opens and clear it afterwards, as globals outlive the test.
 */
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/sys/secret.h"
#include "programming/console_login.h"
#include "programming/unreached_dialogs.h"
#include "tests/common/wait.h"
#include "tests/dialogs/fixture.h"

namespace {

// Abcdef1 fails on its 7 characters and 1234567A on the missing lower case letter. The
// 18-character text passes, so there is no limit of 14 in this check; the console routine applies
// that one.
TEST(ConsolePassword, StrongNeedsLowerUpperDigitAndEightCharacters) {
    struct Case {
        const char* text;
        int strong;
    };
    const Case cases[] = {{"Abcdefg1", 1}, {"Abcdef1", 0},   {"abcdefg1", 0}, {"ABCDEFG1", 0},
                          {"Abcdefgh", 0}, {"1234567A", 0},  {"aB3aB3aB3aB3aB3aB3", 1}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsStrongPassword(c.text), c.strong);
    }
}

// Runs one console routine on the given input; the text it wrote.
template <class F>
std::string Console(const std::string& input, F routine) {
    // A stream opened with "r" is never written to, which is why the const can be cast away.
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    routine(in, out);
    std::fclose(in);
    // Closing flushes the stream and settles buf and len, so they are read only after this; the
    // buffer then belongs to the caller, who frees it.
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

// Moves on by one character after a hit, so overlapping hits count too: aa is found twice in aaa.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ConsolePassword, ChangeThenTheNewPasswordLogsInAndTheOldDoesNot) {
    std::string stored = sys::HashSecret("Old1pass");
    ASSERT_FALSE(stored.empty());
    bool changed = false;
    // The answers in order: change, a wrong old password, the right one, a weak new one, a pair
    // that differs, a pair that agrees. The length hint comes once for each of the three new
    // passwords tried.
    const std::string out = Console(
        "1\nwrong\nOld1pass\nweak\nNew2Passw\nNew2Passx\nNew2Passw\nNew2Passw\n",
        [&](std::FILE* in, std::FILE* o) { changed = ConsoleLogin(stored, in, o); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(Count(out, "\nWrong password,please input the previous password corrently!\n"), 1u);
    EXPECT_EQ(Count(out, "\n\nThe password security level is too low to be accepted by system!\n\n"), 1u);
    EXPECT_EQ(Count(out, "\n\nThe passwords you inputed twice are different!\nfailed modified!\n\n"), 1u);
    EXPECT_EQ(Count(out, "The length of password must be at least 8 but not beyond 14.\n"), 3u);
    ASSERT_NE(out.find("\n\nSuccessfully modified!\n"), std::string::npos);
    EXPECT_EQ(stored.find("New2Passw"), std::string::npos);  // kept as a hash only

    bool loggedIn = false;
    // Choice 0 is the login: the old password is refused and asked for again, the new one ends it,
    // hence two prompts.
    const std::string login = Console("0\nOld1pass\nNew2Passw\n", [&](std::FILE* in, std::FILE* o) {
        loggedIn = ConsoleLogin(stored, in, o);
    });
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(Count(login, "\nWrong password!\n\n"), 1u);  // the old one refused once
    EXPECT_EQ(Count(login, "\n\nPlease input password:"), 2u);
}

TEST(ConsolePassword, BadChoicesOverlongWordsAndEndOfInput) {
    std::string stored = sys::HashSecret("Good1pass");
    bool ok = true;
    // A 15-character word is refused whole, its tail never read as the next answer.
    const std::string out = Console("x\n7\n0\nGood1passGood1pa\n", [&](std::FILE* in, std::FILE* o) {
        ok = ConsoleLogin(stored, in, o);
    });
    EXPECT_FALSE(ok);  // the input ended before a right password
    // x and 7 are each refused as a choice before 0 is taken.
    EXPECT_EQ(Count(out, "\nInvalid choice!Please choose again!\n\n"), 2u);
    EXPECT_EQ(Count(out, "\nWrong password!\n\n"), 1u);

    // Abcdefgh12345678 has lower case, upper case and digits but is 16 long, over the 14; it gets
    // the weak-password message once, and the next two answers are the new pair.
    const std::string tooLong = Console("1\nGood1pass\nAbcdefgh12345678\nGood2pass\nGood2pass\n",
                                        [&](std::FILE* in, std::FILE* o) { ok = ConsoleLogin(stored, in, o); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(Count(tooLong, "security level is too low"), 1u);
    EXPECT_TRUE(sys::SecretMatches("Good2pass", stored));
}

TEST(ConsolePassword, EmptyStoredPasswordMatchesNothing) {
    std::string stored;
    // Starts true, so the false below has to come from the routine.
    bool ok = true;
    Console("\n", [&](std::FILE* in, std::FILE* o) { ok = ConsoleCheckPassword(stored, in, o); });
    EXPECT_FALSE(ok);
    // The previous password can never be given: no change, the stored value stays empty.
    Console("1\n\"\"\nAny1pass\n", [&](std::FILE* in, std::FILE* o) { ok = ConsoleLogin(stored, in, o); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(stored.empty());
}

TEST(ConsolePassword, EchoIsOffWhileThePasswordIsTypedOnATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The stream takes over slave, so closing in closes it and only master is closed by hand.
    std::FILE* in = fdopen(slave, "r");
    std::FILE* out = std::tmpfile();
    const std::string stored = sys::HashSecret("Echo1pass");
    bool ok = false;
    std::thread reader([&] { ok = ConsoleCheckPassword(stored, in, out); });
    auto echoOn = [&] {
        termios t{};
        tcgetattr(slave, &t);
        return (t.c_lflag & ECHO) != 0;
    };
    // Typing waits until echo is off; text sent earlier would be echoed by the terminal itself.
    EXPECT_TRUE(Eventually([&] { return !echoOn(); }));
    const char typed[] = "Echo1pass\n";
    ASSERT_EQ(write(master, typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(echoOn());  // given back as it was
    // Nothing of the password came back to the terminal.
    char echoed[256] = {};
    // Without O_NONBLOCK the read would hang when nothing was echoed, which is a good outcome
    // here; -1 then counts as empty text.
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = read(master, echoed, sizeof echoed - 1);
    EXPECT_EQ(std::string(echoed, n > 0 ? size_t(n) : 0).find("Echo1pass"), std::string::npos);
    std::fclose(in);
    std::fclose(out);
    close(master);
}

using UnreachedDialogs = DialogFixture;

// Of the four controls looked at, 1113 alone is enabled at first. By the time a code is typed it
// is closed again, and OnChangePassword opens 1113 and 1114 together only if the code matches.
TEST_F(UnreachedDialogs, AdministratorCodeOpensTheOtherCodesOnlyWhenItMatches) {
    struct Case {
        const char* stored;  // null: nothing stored
        const char* typed;
        bool opens;
    };
    const Case cases[] = {{nullptr, "", false}, {nullptr, "anything", false}, {"Adm1nCode", "", false},
                          {"Adm1nCode", "Adm1nCod", false}, {"Adm1nCode", "Adm1nCode", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " / " + c.typed);
        g_adminCodeHash = c.stored ? sys::HashSecret(c.stored) : std::string();
        bool initOperator = false, initOthers = true, radio = false, opened = false, openedByTyping = false;
        Answer([&](ui::Dialog& dlg) {
            auto& d = static_cast<CUserLevelDlg&>(dlg);
            initOperator = d.GetDlgItem(1113).IsWindowEnabled();
            initOthers = d.GetDlgItem(1114).IsWindowEnabled() || d.GetDlgItem(1115).IsWindowEnabled() ||
                         d.GetDlgItem(1324).IsWindowEnabled();
            radio = d.IsDlgButtonChecked(1117) == 1;
            // Typing before the change is asked for opens nothing.
            d.OnAdministrator();
            d.SetDlgItemText(1115, c.typed);
            d.OnChangeAdminCode();
            openedByTyping = d.GetDlgItem(1113).IsWindowEnabled() || d.GetDlgItem(1114).IsWindowEnabled();
            d.OnChangePassword();
            opened = d.GetDlgItem(1113).IsWindowEnabled() && d.GetDlgItem(1114).IsWindowEnabled();
            return ui::IDCANCEL;
        });
        Run([] {
            CUserLevelDlg dlg;
            dlg.DoModal();
        });
        EXPECT_TRUE(initOperator);
        EXPECT_FALSE(initOthers);
        EXPECT_TRUE(radio);
        EXPECT_FALSE(openedByTyping);
        EXPECT_EQ(opened, c.opens);
    }
    g_adminCodeHash.clear();
}

// The text is mapped to a list index: IS620N, SV630N and SV600EN share index 1, and an unknown
// text gives -1, no selection, with the 12 items still there.
TEST_F(UnreachedDialogs, ServoModelChosenFromTheDriveText) {
    struct Case {
        const char* model;
        int index;
    };
    const Case cases[] = {{"MADLN05BE", 0}, {"IS620N", 1}, {"SV630N", 1}, {"SV600EN", 1},
                          {"KS100E", 2},    {"L6N", 3},    {"", -1},       {"MR-J4", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        g_servoModelText = c.model;
        // 99 and the -2 below are results no case expects, so a dialog that leaves them alone
        // fails.
        g_servoModelIndex = 99;
        g_servoAxisCount = 4;
        int shown = -2, items = 0;
        std::string count;
        Answer([&](ui::Dialog& d) {
            shown = d.GetDlgItem(1484).GetCurSel();
            items = d.GetDlgItem(1484).GetCount();
            count = d.GetDlgItemText(1485);
            return ui::IDCANCEL;
        });
        Run([] {
            CServoModelDlg dlg;
            dlg.DoModal();
        });
        EXPECT_EQ(shown, c.index);
        EXPECT_EQ(g_servoModelIndex.load(), c.index);
        EXPECT_EQ(items, 12);
        EXPECT_EQ(count, "4");
    }
    g_servoModelText.clear();
    g_servoAxisCount = 0;

    int limitOn = 1, shownOn = 1;
    Answer([&](ui::Dialog& d) {
        shownOn = d.IsDlgButtonChecked(1110);
        d.CheckDlgButton(1110, 1);
        return ui::IDOK;
    });
    Run([&] {
        CSoftLimitDlg dlg;
        // The 1 set here does not survive the opening, but the limit of 1200 comes back unchanged.
        dlg.m_limitOn = 1;
        dlg.m_limit[0][1] = 1200;
        dlg.DoModal();
        limitOn = dlg.m_limitOn;
        EXPECT_FLOAT_EQ(dlg.m_limit[0][1], 1200);
    });
    EXPECT_EQ(shownOn, 0);  // the dialog opens with protection off
    EXPECT_EQ(limitOn, 1);  // as the operator ticked it
}

}  // namespace
