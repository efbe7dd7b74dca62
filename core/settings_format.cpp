// scanf- and printf-style field lists for the settings files, in the C locale.
#include "core/settings_format.h"

#include "core/log.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/sys/files.h"

namespace settings_format {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void SkipSpace(std::string_view t, size_t& pos) {
    while (pos < t.size() && IsSpace(t[pos])) ++pos;
}

[[noreturn]] void FormatMismatch(const char* format) {
    std::fprintf(stderr, "settings format does not fit its fields: %s\n", format);
    std::abort();
}

// A "%d" number: one optional sign, then digits, as strtol takes them ("--12" is no number).
bool ParseInt(std::string_view t, size_t& pos, int& out) {
    size_t p = pos;
    bool negative = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) negative = t[p++] == '-';
    if (p >= t.size() || t[p] < '0' || t[p] > '9') return false;
    // The magnitude stops growing past the int range; the digits are still taken.
    constexpr long long kCap = 1LL << 32;
    long long v = 0;
    for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p)
        if (v < kCap) v = v * 10 + (t[p] - '0');
    if (negative) v = -v;
    // scanf leaves an out-of-range value undefined; hold it at the int range
    if (v > std::numeric_limits<int>::max()) v = std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) v = std::numeric_limits<int>::min();
    out = static_cast<int>(v);
    pos = p;
    return true;
}

// A "%f" number: optional sign, then a decimal or exponent form, "inf" or "nan".
bool ParseFloat(std::string_view t, size_t& pos, float& out) {
    size_t p = pos;
    bool negative = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) negative = t[p++] == '-';
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) return false;
    const char* first = t.data() + p;
    const char* last = t.data() + t.size();
    float v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ptr == first) return false;
    if (ec == std::errc::result_out_of_range) {
        // overflow reads as infinity, underflow as zero, as strtof does
        double d = std::strtod(std::string(first, ptr).c_str(), nullptr);
        v = std::fabs(d) > 1 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (ec != std::errc()) {
        return false;
    }
    out = negative ? -v : v;
    pos = static_cast<size_t>(ptr - t.data());
    return true;
}

locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

std::string VFormat(const char* format, va_list ap) {
    locale_t old = uselocale(CLocale());
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, ap);
        out.resize(static_cast<size_t>(n));
    }
    uselocale(old);
    return out;
}

}  // namespace

void Field::SetInt(int v) const {
    if (kind_ == Kind::Int) *static_cast<int*>(p_) = v;
    else static_cast<std::atomic<int>*>(p_)->store(v);
}

void Field::SetReal(float v) const {
    switch (kind_) {
        case Kind::Float: *static_cast<float*>(p_) = v; break;
        case Kind::AtomicFloat: static_cast<std::atomic<float>*>(p_)->store(v); break;
        default: static_cast<std::atomic<double>*>(p_)->store(v); break;
    }
}

void Field::SetString(std::string_view v) const { static_cast<std::string*>(p_)->assign(v); }

void Field::SetChar(char v) const {
    if (kind_ == Kind::Char) *static_cast<char*>(p_) = v;
    else static_cast<std::atomic<char>*>(p_)->store(v);
}

int Field::GetInt() const {
    return kind_ == Kind::Int ? *static_cast<const int*>(p_)
                              : static_cast<const std::atomic<int>*>(p_)->load();
}

double Field::GetReal() const {
    switch (kind_) {
        case Kind::Float: return *static_cast<const float*>(p_);
        case Kind::AtomicFloat: return static_cast<const std::atomic<float>*>(p_)->load();
        default: return static_cast<const std::atomic<double>*>(p_)->load();
    }
}

std::string Field::GetString() const { return *static_cast<const std::string*>(p_); }

char Field::GetChar() const {
    return kind_ == Kind::Char ? *static_cast<const char*>(p_)
                               : static_cast<const std::atomic<char>*>(p_)->load();
}

namespace {

// One read of format from pos. conversionFailed tells a conversion that found no field of its
// kind (a damaged field or the end of the text) from a literal that did not match.
int ScanRead(std::string_view t, size_t& pos, const char* format, const Fields& fields, bool& conversionFailed) {
    conversionFailed = false;
    // The conversions must fit the fields whatever the text holds.
    size_t conversions = 0;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') continue;
        ++f;
        if (*f == '%') continue;
        if (conversions >= fields.size()) FormatMismatch(format);
        const Field& fd = fields[conversions++];
        bool fits = (*f == 'd' && fd.IsInteger()) || (*f == 'f' && fd.IsReal()) ||
                    (*f == 's' && fd.kind() == Field::Kind::String) || (*f == 'c' && fd.IsChar());
        if (!fits) FormatMismatch(format);
    }
    if (conversions != fields.size()) FormatMismatch(format);

    int filled = 0;
    size_t next = 0;
    for (const char* f = format; *f; ++f) {
        if (IsSpace(*f)) {
            SkipSpace(t, pos);
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            if (*f == '%') ++f;
            if (pos >= t.size() || t[pos] != *f) return filled;
            ++pos;
            continue;
        }
        ++f;
        const Field& fd = fields[next++];
        bool ok = true;
        if (*f == 'c') {
            ok = pos < t.size();
            if (ok) fd.SetChar(t[pos++]);
        } else {
            SkipSpace(t, pos);
            if (*f == 'd') {
                int v;
                ok = ParseInt(t, pos, v);
                if (ok) fd.SetInt(v);
            } else if (*f == 'f') {
                float v;
                ok = ParseFloat(t, pos, v);
                if (ok) fd.SetReal(v);
            } else {
                size_t start = pos;
                while (pos < t.size() && !IsSpace(t[pos])) ++pos;
                ok = pos > start;
                if (ok) fd.SetString(t.substr(start, pos - start));
            }
        }
        if (!ok) {
            conversionFailed = true;
            return filled;
        }
        ++filled;
    }
    return filled;
}

}  // namespace

int Scan(std::string_view text, const char* format, const Fields& fields) {
    size_t pos = 0;
    return ScanAt(text, pos, format, fields);
}

int ScanAt(std::string_view t, size_t& pos, const char* format, const Fields& fields) {
    bool conversionFailed;
    return ScanRead(t, pos, format, fields, conversionFailed);
}

std::string Print(const char* format, const Fields& fields) {
    std::string out;
    size_t next = 0;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out += *f;
            continue;
        }
        if (f[1] == '%') {
            out += '%';
            ++f;
            continue;
        }
        // one conversion: flags, width and precision, then its letter
        const char* start = f++;
        while (*f && std::string_view("-+ #0123456789.").find(*f) != std::string_view::npos) ++f;
        if (!*f || next >= fields.size()) FormatMismatch(format);
        std::string conversion(start, static_cast<size_t>(f - start) + 1);
        const Field& fd = fields[next++];
        switch (*f) {
            case 'd':
                if (!fd.IsInteger()) FormatMismatch(format);
                out += CFormat(conversion.c_str(), fd.GetInt());
                break;
            case 'f':
                if (!fd.IsReal()) FormatMismatch(format);
                out += conversion == "%f" ? PlainReal(fd.GetReal()) : CFormat(conversion.c_str(), fd.GetReal());
                break;
            case 's':
                if (fd.kind() != Field::Kind::String) FormatMismatch(format);
                // A word is written as it was read, bytes after a NUL included: cut short at
                // the NUL, an empty word would leave its line empty and shift the fields after it.
                if (conversion == "%s") out += fd.GetString();
                else out += CFormat(conversion.c_str(), fd.GetString().c_str());
                break;
            case 'c':
                if (!fd.IsChar()) FormatMismatch(format);
                out += CFormat(conversion.c_str(), fd.GetChar());
                break;
            default:
                FormatMismatch(format);
        }
    }
    if (next != fields.size()) FormatMismatch(format);
    return out;
}

std::string PlainReal(double v) {
    std::string s = CFormat("%f", v);
    if (!std::isfinite(v)) return s;
    // Six decimals, as the files have always held them, unless they would read back as another
    // value (a step equivalent of 0.0000001 reads back as 0): then as many more as it takes.
    const float want = static_cast<float>(v);
    auto readsBack = [want](const std::string& text) {
        size_t pos = 0;
        float got = 0;
        return ParseFloat(text, pos, got) && pos == text.size() && got == want;
    };
    for (int decimals = 7; decimals <= 12 && !readsBack(s); ++decimals) s = CFormat("%.*f", decimals, v);
    if (!readsBack(s)) s = CFormat("%.9g", v);
    return s;
}

std::string CFormat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = VFormat(format, ap);
    va_end(ap);
    return s;
}

size_t ScanStream(std::string_view text, const Lines& lines, std::vector<int>* perLine) {
    if (perLine) perLine->assign(lines.size(), 0);
    size_t pos = 0;
    size_t filled = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Each line's read starts at its first field, also after a short line whose read stopped
        // at its line end (a "%c" never takes that line end for a field).
        SkipSpace(text, pos);
        bool conversionFailed;
        const int n = ScanRead(text, pos, lines[i].format, lines[i].fields, conversionFailed);
        if (perLine) (*perLine)[i] = n;
        filled += static_cast<size_t>(n);
        // From a field that is not there on, every later read would fail as well, or take the
        // damaged text as a word or a character: the read ends here.
        if (conversionFailed) break;
    }
    return filled;
}

std::string PrintLines(const Lines& lines) {
    std::string out;
    for (const Line& l : lines) out += Print(l.format, l.fields);
    return out;
}

std::optional<std::string> ReadSettingsFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return sys::ReadFile(path);
}

bool ReadLayout(const std::string& path, const char* missingMessage, const Lines& lines) {
    auto text = ReadSettingsFile(path);
    if (!text || ScanStream(*text, lines) == 0) {
        if (missingMessage) core::Message(missingMessage);
        return false;
    }
    return true;
}

bool ReplaceSettingsFile(const std::string& path, std::string_view content) {
    if (path.empty()) return false;
    return sys::ReplaceFile(path, content);
}

int WholePart(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace settings_format
