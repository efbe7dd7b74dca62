// scanf- and printf-style field lists for the settings files, in the C locale whatever the
// user's locale: one format per line, fields bound to the globals they fill.
#pragma once
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings_format {

// One field of a line, bound to the value it is read into and written from.
class Field {
public:
    enum class Kind { Int, AtomicInt, Float, AtomicFloat, AtomicDouble, String, Char, AtomicChar };
    Field(int& v) : kind_(Kind::Int), p_(&v) {}
    Field(std::atomic<int>& v) : kind_(Kind::AtomicInt), p_(&v) {}
    Field(float& v) : kind_(Kind::Float), p_(&v) {}
    Field(std::atomic<float>& v) : kind_(Kind::AtomicFloat), p_(&v) {}
    Field(std::atomic<double>& v) : kind_(Kind::AtomicDouble), p_(&v) {}
    Field(std::string& v) : kind_(Kind::String), p_(&v) {}
    Field(char& v) : kind_(Kind::Char), p_(&v) {}
    Field(std::atomic<char>& v) : kind_(Kind::AtomicChar), p_(&v) {}

    Kind kind() const { return kind_; }
    bool IsInteger() const { return kind_ == Kind::Int || kind_ == Kind::AtomicInt; }
    bool IsReal() const {
        return kind_ == Kind::Float || kind_ == Kind::AtomicFloat || kind_ == Kind::AtomicDouble;
    }
    bool IsChar() const { return kind_ == Kind::Char || kind_ == Kind::AtomicChar; }

    void SetInt(int v) const;
    void SetReal(float v) const;
    void SetString(std::string_view v) const;
    void SetChar(char v) const;
    int GetInt() const;
    double GetReal() const;
    std::string GetString() const;
    char GetChar() const;

private:
    Kind kind_;
    void* p_;
};

using Fields = std::vector<Field>;

// Reads text against a scanf format: white space in the format (line ends too) skips any white
// space, "%d" reads an int (one sign at most, held at the int range), "%f" a float, "%s" a word,
// "%c" one character, any other character must match. Stops at the first mismatch; fields not
// reached keep their values. Returns the number of fields filled. A format whose conversions do
// not fit the fields is a program error (abort).
int Scan(std::string_view text, const char* format, const Fields& fields);
// The same, continuing at pos and leaving pos after the last character taken (for values
// spread over lines).
int ScanAt(std::string_view text, size_t& pos, const char* format, const Fields& fields);

// Prints the fields with a printf format ("%d", "%f", "%.3f", "%s", "%c", literal text).
std::string Print(const char* format, const Fields& fields);

// One line of a settings file's layout: its format and the fields it binds.
struct Line {
    const char* format;
    Fields fields;
};
using Lines = std::vector<Line>;

// Reads the formats one after the other from one stream of text, as the C scanf family reads a
// file: white space, line ends included, separates fields, so a blank line or a field moved to
// the next line shifts nothing (CR LF and LF alike). A read that stops early leaves the rest of
// its fields unchanged and the next one starts at the next field; a field that is not there (a
// damaged one, the end of the text) ends the whole read, so nothing after it is taken from the
// wrong place. Returns the number of fields filled; perLine, when given, gets each line's.
size_t ScanStream(std::string_view text, const Lines& lines, std::vector<int>* perLine = nullptr);
// All lines printed one after the other.
std::string PrintLines(const Lines& lines);

// The file's text, or nothing when it cannot be opened (or its path was never formed).
std::optional<std::string> ReadSettingsFile(const std::string& path);
// Reads a file laid out as lines into their globals. A file that is missing, or holds no field
// of its layout, shows missingMessage (none when null) and returns false with every value as it
// was.
bool ReadLayout(const std::string& path, const char* missingMessage, const Lines& lines);
// Replaces the file whole; false when it cannot be written or the path was never formed.
bool ReplaceSettingsFile(const std::string& path, std::string_view content);

// A real as "%f" writes it (six decimals) when that reads back as the same float, else with the
// fewest further decimals that do (an exponent form for the very smallest): what a "%f" field
// of the layouts prints, so every written value reads back unchanged.
std::string PlainReal(double v);

// snprintf in the C locale.
std::string CFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The whole part of v as an int, saturated at the int range (NaN gives 0).
int WholePart(double v);

}  // namespace settings_format
