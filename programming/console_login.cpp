// Console login and password change. Passwords are read with echo off on a terminal, held only
// as long as needed and wiped; the stored form is a salted hash.
#include "programming/console_login.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/sys/secret.h"

namespace {

// Echo off on a terminal for as long as it lives.
class EchoOff {
public:
    explicit EchoOff(std::FILE* in) : fd_(fileno(in)) {
        // Input from a pipe or file is left alone: active_ stays false and the destructor then
        // changes nothing.
        if (fd_ < 0 || !isatty(fd_) || tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards terminal input that has arrived but not been read, so keys typed
        // ahead of the prompt are not taken as the password.
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    // A copy would switch echo back on when it died, while the original still needed it off.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// When tooLong is set, text holds only the first kConsoleWordMax characters, so it must not be
// compared or hashed as the answer.
struct Word {
    std::string text;
    bool tooLong = false;
};

// One blank-separated word; a word longer than kConsoleWordMax is read whole and flagged, so
// its tail never becomes the next answer. None at the end of the input.
std::optional<Word> ReadWord(std::FILE* in) {
    int c;
    do c = std::fgetc(in);
    while (c != EOF && std::isspace(c));
    if (c == EOF) return std::nullopt;
    Word w;
    for (; c != EOF && !std::isspace(c); c = std::fgetc(in)) {
        if (w.text.size() < kConsoleWordMax) w.text.push_back(char(c));
        else w.tooLong = true;
    }
    return w;
}

std::optional<Word> ReadPassword(std::FILE* in, std::FILE* out) {
    // Brings the prompt out before the read blocks, since it may not end in a newline.
    std::fflush(out);
    EchoOff quiet(in);
    auto w = ReadWord(in);
    if (isatty(fileno(in))) std::fputc('\n', out);  // the Enter the terminal did not echo
    return w;
}

void Print(std::FILE* out, const char* text) { std::fputs(text, out); }
// A line as puts writes it: the text and one more line end.
void Line(std::FILE* out, const char* text) {
    std::fputs(text, out);
    std::fputc('\n', out);
}

// The number a whole word gives, -1 for anything else.
int ParseChoice(const std::string& text) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole word must be a number: "1" and "01" give 1, while "1x" and "2" give -1.
    return end != text.c_str() && *end == '\0' && (v == 0 || v == 1) ? int(v) : -1;
}

// Wipes the word whatever the outcome, so it can be checked only once. A word that was cut is
// refused unhashed, or its first part alone could match.
bool Matches(Word& w, const std::string& storedHash) {
    const bool same = !w.tooLong && sys::SecretMatches(w.text, storedHash);
    sys::WipeSecret(w.text);
    return same;
}

}  // namespace

// Counts only ASCII letters and digits, and the length is in bytes. The upper limit is not tested
// here; the caller looks at tooLong for that.
int IsStrongPassword(const std::string& text) {
    bool lower = false, upper = false, digit = false;
    for (char ch : text) {
        lower |= ch >= 'a' && ch <= 'z';
        upper |= ch >= 'A' && ch <= 'Z';
        digit |= ch >= '0' && ch <= '9';
    }
    return lower && upper && digit && text.size() >= std::size_t(kConsolePasswordMin) ? 1 : 0;
}

bool ConsoleCheckPassword(const std::string& storedHash, std::FILE* in, std::FILE* out, bool* ended) {
    Print(out, "\n\nPlease input password:");
    auto w = ReadPassword(in, out);
    // Lets the caller tell the end of the input from a wrong password, since both return false.
    if (ended) *ended = !w;
    return w && Matches(*w, storedHash);
}

// Asks for the old password until it matches, then for a new one until it is strong and typed
// twice alike. storedHash is assigned only in the last step, so every false return leaves the old
// password in force.
bool ConsoleChangePassword(std::string& storedHash, std::FILE* in, std::FILE* out) {
    Print(out, "\n\nYou must input pervious password corrently to have the right to modify password!\n");
    Print(out, "Please input the previous password:");
    for (;;) {
        auto w = ReadPassword(in, out);
        if (!w) return false;
        if (Matches(*w, storedHash)) break;
        Print(out, "\nWrong password,please input the previous password corrently!\n");
        Print(out, "Please input the previous password:");
    }
    // Carries the reason for a refusal into the next round, where it is printed above the rules.
    const char* heading = "\n\nNow you have the right to modify password.\n";
    for (;;) {
        Print(out, heading);
        Print(out, "The new password you set must include string,uppercase and number for satety!\n");
        std::fprintf(out, "The length of password must be at least %d but not beyond 14.\n", kConsolePasswordMin);
        Print(out, "Please input the new password:");
        auto fresh = ReadPassword(in, out);
        if (!fresh) return false;
        // The flag has to be tested too: the cut text of a word that is too long could pass as
        // strong.
        if (fresh->tooLong || !IsStrongPassword(fresh->text)) {
            sys::WipeSecret(fresh->text);
            heading = "\n\nThe password security level is too low to be accepted by system!\n\n";
            continue;
        }
        Print(out, "The security level is enough.\nplease input the new password again:");
        auto again = ReadPassword(in, out);
        if (!again) {
            sys::WipeSecret(fresh->text);
            return false;
        }
        const bool same = !again->tooLong && again->text == fresh->text;
        // Wiped before the outcome is looked at, so neither branch leaves the second copy behind.
        sys::WipeSecret(again->text);
        if (!same) {
            sys::WipeSecret(fresh->text);
            heading = "\n\nThe passwords you inputed twice are different!\nfailed modified!\n\n";
            continue;
        }
        // The hash is made from the plain text, so the wipe can only follow it; the wipe still
        // comes before the failure check, so that exit is covered as well.
        std::string hash = sys::HashSecret(fresh->text);
        sys::WipeSecret(fresh->text);
        if (hash.empty()) return false;  // hashing failed: keep the old password
        Print(out, "\n\nSuccessfully modified!\n");
        storedHash = std::move(hash);
        return true;
    }
}

// True after a matching password or a completed change, which counts as a login without asking
// again. The end of the input returns false at every prompt.
bool ConsoleLogin(std::string& storedHash, std::FILE* in, std::FILE* out) {
    for (;;) {
        Print(out, "\n\nPlease login now or modify your password before going into using interface.\n");
        Print(out, "Do you want to login now or modify your password?\nchoose 1(modify password) or 0(login)\nyou choose:");
        std::fflush(out);
        auto choice = ReadWord(in);
        if (!choice) return false;
        const int pick = choice->tooLong ? -1 : ParseChoice(choice->text);
        if (pick == 0) {
            // Without this flag the loop would prompt forever once the input had ended, as each
            // further check would return false.
            bool ended = false;
            while (!ConsoleCheckPassword(storedHash, in, out, &ended)) {
                if (ended) return false;
                Line(out, "\nWrong password!\n");
            }
            return true;
        }
        if (pick == 1) return ConsoleChangePassword(storedHash, in, out);
        Line(out, "\nInvalid choice!Please choose again!\n");
    }
}
