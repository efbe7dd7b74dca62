// Text of files and programs: numbers in the C locale whatever the user's locale, the GBK and
// UTF-8 encodings of program files, and their line ends.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Puts LC_NUMERIC back to "C" for the whole process (a GUI toolkit sets it from the
// environment); call once after the toolkit starts.
void UseCNumericLocale();

// printf into a std::string (C numeric locale once UseCNumericLocale has run).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// True when the bytes are well-formed UTF-8 (plain ASCII included).
bool IsUtf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence at byte i of s, or 0.
size_t Utf8Length(std::string_view s, size_t i);

// GBK to UTF-8. A byte that is no GBK character is copied as it is, so it stays apart from the
// UTF-8 around it and goes back unchanged through Utf8ToGbk.
std::string GbkToUtf8(std::string_view gbk);
// UTF-8 to GBK. Bytes that are not UTF-8 are copied as they are; a character GBK has no code
// for becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);

// Upper-cases the ASCII letters of a NUL-terminated program row. The bytes of a double-byte
// GBK character are left as they are (a trail byte may look like a small letter); a row that
// is UTF-8 has no such bytes.
void UpperCaseRow(char* row);

// The value of one hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

// True when the text's first line end is CR LF.
bool UsesCrLf(std::string_view text);

// A text file as the editor shows it and as a save writes it back: the editor gets UTF-8 with
// LF line ends; a save writes each line nobody changed with its bytes and line end as they
// came, and new or changed lines in the file's own encoding and line end.
class FileText {
public:
    enum class Encoding { Utf8, Gbk };

    FileText() = default;  // a new file: UTF-8, LF
    explicit FileText(std::string bytes);

    Encoding encoding() const { return encoding_; }
    bool crlf() const { return lineEnd_ == "\r\n"; }
    // The text for the editor: UTF-8, lines separated by LF.
    std::string EditorText() const;
    // The same text, taken once: a file whose every line end is its own line end and whose
    // text is UTF-8 gives up its bytes for it, since a save of such a file needs none of them.
    // EditorText is empty after that for such a file.
    std::string TakeEditorText();
    // The bytes a save writes for the editor's text.
    std::string FileBytes(std::string_view editorText) const;
    // The file as it stands after such a save: its lines, with this file's encoding and line end
    // kept even when the bytes alone no longer tell them.
    FileText Saved(std::string_view bytes) const;

private:
    // A line as offsets into the file's bytes and the editor's text: a large program keeps one
    // copy of each, not three strings per line.
    struct Line {
        uint32_t bytes = 0, bytesLen = 0;  // without its line end
        uint32_t text = 0, textLen = 0;    // as the editor shows it
        uint8_t end = 0;                   // 0: none (the last), 1: "\n", 2: "\r\n"
    };
    std::string_view Bytes(const Line& l) const { return std::string_view(bytes_).substr(l.bytes, l.bytesLen); }
    std::string_view Text(const Line& l) const;
    std::string Encode(std::string_view text) const;
    void ReadLines(std::string bytes);
    // True when the bytes are the editor's text with each LF written as the file's line end:
    // UTF-8, and no CR but those of the line ends, which are all the same.
    bool Uniform(std::string_view bytes) const;

    Encoding encoding_ = Encoding::Utf8;
    std::string lineEnd_ = "\n";
    // A uniform file keeps no lines: a save writes the editor's text with the file's line end.
    bool uniform_ = true;
    std::string bytes_;
    std::string text_;  // GBK files only: the editor's text of the lines, one after the other
    std::vector<Line> lines_;
};

}  // namespace sys
