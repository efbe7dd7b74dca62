/*
 * Gives each settings test a folder of its own and a record of the messages shown, and offers
 * helpers that find or replace the numbers in a file's text. SetUp hooks Record into
 * core::ShowMessage and TearDown unhooks it; what arrives between them collects in the one list
 * behind Messages(). The number helpers share the scanner Numbers and copy the text between its
 * tokens unchanged.
 */
#include "tests/settings/fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"

namespace settings_test {

namespace {
void Record(const char* text) { Messages().emplace_back(text); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Holds a position in the scanned text, not a copy, so callers can also copy what lies between
// tokens.
struct Token {
    size_t pos, len;
    bool real;
};

// Numbers as "-?digits(.digits)?", in order.
std::vector<Token> Numbers(const std::string& t) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < t.size()) {
        // A minus counts only directly before a digit, so "5-3" gives 5 and -3.
        const bool sign = t[i] == '-' && i + 1 < t.size() && Digit(t[i + 1]);
        if (!sign && !Digit(t[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        i += sign ? 1 : 0;
        while (i < t.size() && Digit(t[i])) ++i;
        bool real = false;
        // A point needs a digit after it: "1." is the integer 1, and "1.2.3" gives 1.2 and 3.
        if (i + 1 < t.size() && t[i] == '.' && Digit(t[i + 1])) {
            real = true;
            ++i;
            while (i < t.size() && Digit(t[i])) ++i;
        }
        out.push_back({start, i - start, real});
    }
    return out;
}
}  // namespace

std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
}

void ScratchFolder::SetUp() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/orvex-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Messages().clear();
    core::ShowMessage = Record;
}

void ScratchFolder::TearDown() {
    core::ShowMessage = nullptr;
    std::error_code ec;
    // Restores write permission first, since a test may leave read-only entries behind.
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
}

void ScratchFolder::Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
}

std::string ScratchFolder::Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

std::string DistinctNumbers(const std::string& text, int base) {
    std::string out;
    size_t last = 0;
    int n = base;
    for (const Token& tk : Numbers(text)) {
        out += text.substr(last, tk.pos - last);
        // With n = 11 a real becomes 11.171875, as 11 * 15625 = 171875; the largest fraction, 63 *
        // 15625 = 984375, still fits six digits.
        char buf[32];
        // sixty-fourths print exactly with six decimals and survive a float
        if (tk.real) std::snprintf(buf, sizeof buf, "%d.%06d", n, (n % 64) * 15625);
        else std::snprintf(buf, sizeof buf, "%d", n);
        out += buf;
        last = tk.pos + tk.len;
        ++n;
    }
    return out + text.substr(last);
}

std::vector<std::string> NumberTokens(const std::string& text) {
    std::vector<std::string> out;
    for (const Token& tk : Numbers(text)) out.push_back(text.substr(tk.pos, tk.len));
    return out;
}

std::string ZeroNumbers(const std::string& text) {
    std::string out;
    size_t last = 0;
    for (const Token& tk : Numbers(text)) {
        out += text.substr(last, tk.pos - last);
        // The token includes its sign, so a negative number loses its minus too.
        out += tk.real ? "0.000000" : "0";
        last = tk.pos + tk.len;
    }
    return out + text.substr(last);
}

}  // namespace settings_test
