/*
 * Converts program text between GBK and UTF-8 and lets a file be edited without disturbing the
 * lines nobody touched. A FileText first settles encoding and line end from the bytes, then either
 * keeps the file as uniform, with no line table, or splits it into lines held as offsets. Saving a
 * uniform file needs only the editor's text; any other file has its editor lines matched back to
 * the stored ones so that their original bytes can be reused. The UTF-8 check underlies both the
 * choice of encoding and the handling of bytes that do not convert.
 */
#include "platform/sys/text.h"

#include <algorithm>
#include <iconv.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace sys {

void UseCNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

// Formats twice: the first pass only measures, on a copy because vsnprintf uses up its argument
// list. The extra byte holds the terminating NUL and is trimmed afterwards. An empty result or a
// format error gives an empty string.
std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

// The lead byte gives the length and the following bytes add six bits each: C3 A9 gives (3 << 6) |
// 0x29 = 0xE9, length 2. The index must lie inside the text, as the first byte is read unchecked.
size_t Utf8Length(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past 0x10FFFF. C0 80 has the right shape but
    // decodes to 0, which is below 0x80, so it returns 0.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

namespace {

// Converts with iconv; where a sequence cannot be converted, `stray` puts out what stands for it
// (given the input position) and returns how many bytes it took.
template <class Stray>
std::string Convert(const char* to, const char* from, std::string_view in, Stray stray) {
    std::string out;
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out.assign(in);  // no converter: the bytes stay as they are
        return out;
    }
    out.reserve(in.size() * 3 / 2 + 16);
    size_t pos = 0;
    char buf[4096];
    while (pos < in.size()) {
        char* src = const_cast<char*>(in.data() + pos);
        size_t left = in.size() - pos;
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = ::iconv(cd, &src, &left, &dst, &room);
        int err = r == static_cast<size_t>(-1) ? errno : 0;
        out.append(buf, static_cast<size_t>(dst - buf));
        // iconv lowers the count of bytes left by what it consumed, so the position lands on the
        // first unconverted byte.
        pos = in.size() - left;
        // The output buffer was full; its contents are already appended, so the next round goes on
        // from the new position.
        if (err == E2BIG) continue;
        // EINVAL is a sequence cut off at the end of the input. It is treated like an invalid one,
        // and stray must take at least one byte or the loop would never end.
        if (err == EILSEQ || err == EINVAL) {
            pos += stray(out, pos);
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else if (err != 0) {
            break;
        }
    }
    ::iconv_close(cd);
    return out;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        // Runs of ASCII by blocks: a program is mostly ASCII.
        while (i + 16 <= bytes.size()) {
            uint64_t w[2];
            std::memcpy(w, bytes.data() + i, sizeof w);
            // A set high bit in any of the 16 bytes ends the fast run; the sequence check then
            // takes one character before blocks are tried again.
            if (((w[0] | w[1]) & 0x8080808080808080u) != 0) break;
            i += 16;
        }
        if (i == bytes.size()) break;
        size_t n = Utf8Length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string GbkToUtf8(std::string_view gbk) {
    return Convert("UTF-8", "GBK", gbk, [&](std::string& out, size_t pos) {
        out.push_back(gbk[pos]);
        return size_t{1};
    });
}

std::string Utf8ToGbk(std::string_view utf8) {
    return Convert("GBK", "UTF-8", utf8, [&](std::string& out, size_t pos) {
        // The whole character is skipped, so one that takes three bytes in UTF-8 becomes a single
        // '?', not three.
        size_t n = Utf8Length(utf8, pos);
        if (n == 0) {
            out.push_back(utf8[pos]);  // not UTF-8: a byte kept from the file
            return size_t{1};
        }
        out.push_back('?');
        return n;
    });
}

void UpperCaseRow(char* row) {
    bool utf8 = IsUtf8(row);
    for (unsigned char* p = reinterpret_cast<unsigned char*>(row); *p; ++p) {
        // In the bytes 81 61 62 the 61 is a trail byte and stays, while 62 becomes 'B'. The test
        // of the next byte keeps the skip from stepping over the terminating NUL.
        if (!utf8 && *p >= 0x81 && *p <= 0xFE && p[1] != '\0') {
            ++p;  // a double-byte character: its trail byte is no letter
        } else if (*p >= 'a' && *p <= 'z') {
            *p = static_cast<unsigned char>(*p - 'a' + 'A');
        }
    }
}

bool UsesCrLf(std::string_view text) {
    size_t nl = text.find('\n');
    return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r';
}

// Encoding and line end must be set before the lines are read, since the split depends on both.
// Plain ASCII counts as UTF-8.
FileText::FileText(std::string bytes) {
    encoding_ = IsUtf8(bytes) ? Encoding::Utf8 : Encoding::Gbk;
    lineEnd_ = UsesCrLf(bytes) ? "\r\n" : "\n";
    ReadLines(std::move(bytes));
}

// Carrying the encoding over matters when a GBK file is saved with only ASCII left: detection from
// the bytes would turn it into UTF-8.
FileText FileText::Saved(std::string_view bytes) const {
    FileText t;
    t.encoding_ = encoding_;
    t.lineEnd_ = lineEnd_;
    // A uniform file keeps none of its bytes.
    t.ReadLines(t.Uniform(bytes) ? std::string() : std::string(bytes));
    return t;
}

// With CR LF as the line end, "a\r\nb\n" fails on its second LF; with LF as the line end, a single
// CR anywhere is enough to fail.
bool FileText::Uniform(std::string_view bytes) const {
    if (encoding_ != Encoding::Utf8) return false;
    const bool crlf = lineEnd_ == "\r\n";
    for (size_t cr = bytes.find('\r'); cr != std::string_view::npos; cr = bytes.find('\r', cr + 1))
        if (!crlf || cr + 1 == bytes.size() || bytes[cr + 1] != '\n') return false;
    if (crlf) {
        // Every LF after its CR.
        for (size_t nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n', nl + 1))
            if (nl == 0 || bytes[nl - 1] != '\r') return false;
    }
    return true;
}

void FileText::ReadLines(std::string taken) {
    lines_.clear();
    text_.clear();
    uniform_ = Uniform(taken);
    bytes_ = std::move(taken);
    if (uniform_) return;
    // The view is taken after the move, so it refers to the member that the line offsets index.
    const std::string_view bytes = bytes_;
    lines_.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    const bool gbk = encoding_ == Encoding::Gbk;
    size_t pos = 0;
    for (;;) {
        size_t nl = bytes.find('\n', pos);
        Line line;
        line.bytes = static_cast<uint32_t>(pos);
        // The last line is stored even when empty: "a\n" gives "a" with end 1 and then "" with end
        // 0, the same split FileBytes makes of the editor's text.
        if (nl == std::string_view::npos) {
            line.bytesLen = static_cast<uint32_t>(bytes.size() - pos);
        } else {
            size_t stop = nl;
            // Only the CR right before the LF belongs to the line end; others stay in the line's
            // bytes.
            if (stop > pos && bytes[stop - 1] == '\r') --stop;
            line.bytesLen = static_cast<uint32_t>(stop - pos);
            line.end = stop < nl ? 2 : 1;
        }
        if (gbk) {
            line.text = static_cast<uint32_t>(text_.size());
            text_ += GbkToUtf8(Bytes(line));
            line.textLen = static_cast<uint32_t>(text_.size() - line.text);
        }
        lines_.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
}

// The result is a view into the stored text or bytes, valid only while those strings stay
// unchanged.
std::string_view FileText::Text(const Line& l) const {
    return encoding_ == Encoding::Gbk ? std::string_view(text_).substr(l.text, l.textLen) : Bytes(l);
}

std::string FileText::EditorText() const {
    if (uniform_) {
        std::string out = bytes_;
        std::erase(out, '\r');
        return out;
    }
    // Counts the separators, one fewer than the lines, to reserve the exact size.
    size_t size = lines_.empty() ? 0 : lines_.size() - 1;
    for (const Line& l : lines_) size += Text(l).size();
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) out += '\n';
        out += Text(lines_[i]);
    }
    return out;
}

std::string FileText::TakeEditorText() {
    if (!uniform_) return EditorText();
    std::string out = std::move(bytes_);
    bytes_.clear();
    std::erase(out, '\r');  // a uniform file's only CRs are those of its line ends
    return out;
}

std::string FileText::Encode(std::string_view text) const {
    return encoding_ == Encoding::Gbk ? Utf8ToGbk(text) : std::string(text);
}

// Take a file "a\r\nb\nc" edited to "a\nx\nc". The first and last lines match and keep their
// bytes, "x" is new and gets the file's line end, and the result is "a\r\nx\r\nc".
std::string FileText::FileBytes(std::string_view editorText) const {
    if (uniform_) {
        // Each line, changed or not, is its UTF-8 text and the file's line end.
        if (lineEnd_ == "\n") return std::string(editorText);
        std::string out;
        out.reserve(editorText.size() + static_cast<size_t>(std::count(editorText.begin(), editorText.end(), '\n')));
        for (char c : editorText) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }
    std::vector<std::string_view> now;
    for (size_t pos = 0;;) {
        size_t nl = editorText.find('\n', pos);
        if (nl == std::string_view::npos) {
            now.push_back(editorText.substr(pos));
            break;
        }
        now.push_back(editorText.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // Which line of the file each line of the editor still is: the same lines at both ends,
    // then in between each line matched to the next unused file line of the same text.
    std::vector<int> from(now.size(), -1);
    size_t head = 0;
    while (head < now.size() && head < lines_.size() && now[head] == Text(lines_[head])) from[head] = static_cast<int>(head), ++head;
    size_t tail = 0;
    // Both limits subtract the head, so no line is matched from both ends: with "a" twice in the
    // file and once in the editor, the head takes it and the tail stays 0.
    while (tail < now.size() - head && tail < lines_.size() - head &&
           now[now.size() - 1 - tail] == Text(lines_[lines_.size() - 1 - tail])) {
        from[now.size() - 1 - tail] = static_cast<int>(lines_.size() - 1 - tail);
        ++tail;
    }
    std::unordered_map<std::string_view, std::vector<size_t>> where;
    // Filled from the bottom up, so the back of each list is the lowest unused index and can be
    // popped cheaply.
    for (size_t j = lines_.size() - tail; j-- > head;) where[Text(lines_[j])].push_back(j);  // nearest last
    // Matches must move forward through the file. If lines p and q at indexes 1 and 2 are swapped,
    // q takes 2 and this becomes 3; p's place 1 is then dropped and p is written as a new line.
    size_t next = head;
    for (size_t i = head; i < now.size() - tail; ++i) {
        auto it = where.find(now[i]);
        if (it == where.end()) continue;
        auto& places = it->second;
        while (!places.empty() && places.back() < next) places.pop_back();
        if (places.empty()) continue;
        from[i] = static_cast<int>(places.back());
        next = places.back() + 1;
        places.pop_back();
    }

    std::string out;
    for (size_t i = 0; i < now.size(); ++i) {
        bool last = i + 1 == now.size();
        if (from[i] >= 0) {
            const Line& line = lines_[static_cast<size_t>(from[i])];
            out += Bytes(line);
            // A line that was last in the file has no end of its own, so it takes the file's line
            // end once another line follows it.
            if (!last) out += line.end == 0 ? lineEnd_ : line.end == 2 ? "\r\n" : "\n";
        } else {
            out += Encode(now[i]);
            if (!last) out += lineEnd_;
        }
    }
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace sys
