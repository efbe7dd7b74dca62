// Shape description files and the parameter and variable tables.
#include "shapes/shape_file.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/sys/files.h"
#include "platform/sys/text.h"
#include "shapes/expr.h"
#include "shapes/state.h"

namespace lintrum {

// Turns the text of a shape into a list of elements whose end points are already absolute. A load
// clears the list and the variables, takes ten parameter values, pushes the head, then evaluates
// the element lines in file order, each starting where the one before ended. Pattern programs are
// first rewritten as such text, so both sources share one loader. When parameter values change
// later, PropagateParams walks the same list again without rereading the file.
std::vector<ShapeElement> g_elementList;
double g_paramValues[10] = {};
ParamEntry g_paramTable[10] = {{'A', 0}, {'B', 0}, {'C', 0}, {'D', 0}, {'E', 0},
                               {'F', 0}, {'G', 0}, {'H', 0}, {'I', 0}, {'J', 0}};

namespace {

// Variable texts of the current shape; cleared with the element list.
std::array<std::string, 100> g_variableTexts;
// Kept apart from the texts because a variable may be defined with an empty text.
std::array<bool, 100> g_variableDefined{};

// Sizes are counted as fgets counts them, so a read takes one character less: 80 here. The rest of
// a longer line comes back as the next line.
constexpr size_t kParamLineBuffer = 81;
constexpr size_t kElementLineBuffer = 254;
constexpr size_t kFieldChars = 80;

void StripLineEnd(std::string& s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
}

// Splits at ';' as strtok does: empty parts between separators do not count.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ';') ++i;
        if (i >= line.size()) break;
        size_t end = line.find(';', i);
        if (end == std::string::npos) end = line.size();
        parts.push_back(line.substr(i, end - i));
        i = end;
    }
    return parts;
}

// A later definition of the same number replaces the earlier one.
void DefineVariable(const ShapeElement& e) {
    double n = EvaluateField(e.text1);
    // A number outside 0..99 defines nothing.
    if (!(n >= 0 && n < 100)) return;
    // The fraction is cut off, so 7.9 defines variable 7.
    int index = static_cast<int>(n);
    g_variableTexts[index] = e.text2;
    g_variableDefined[index] = true;
}

// A parameter line: one character (its letter, not compared), blanks, the default value.
double ParseParamLine(const std::string& line) {
    size_t i = 1;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // from_chars does not accept a leading plus sign.
    if (i < line.size() && line[i] == '+') ++i;
    double value = 0;
    // Parsing stops at the first character that is not part of the number, so "B  12.5" with its
    // line end still attached gives 12.5.
    auto r = std::from_chars(line.data() + i, line.data() + line.size(), value);
    return r.ec == std::errc() ? value : 0.0;
}

ShapeElement Head() {
    ShapeElement h;
    h.number = 0;
    h.kind = "M";
    h.text1 = h.text2 = h.text3 = h.text4 = "                0.00";
    return h;
}

}  // namespace

// Loading and PropagateParams both ask here, so they agree on which elements move the end point.
bool NoDisplacement(const std::string& kind) {
    return kind.empty() || kind[0] == 'V' || kind[0] == 'I' || kind[0] == 'S' || kind == "FM";
}

// The pointer refers to the table itself; the next load or FreeElementList changes the text behind
// it.
const std::string* VariableText(int n) {
    if (n < 0 || n > 99 || !g_variableDefined[n]) return nullptr;
    return &g_variableTexts[n];
}

bool ReadRawLine(std::string_view text, size_t& pos, size_t n, std::string& line, bool& eof) {
    line.clear();
    eof = false;
    if (pos >= text.size()) {
        eof = true;
        return false;
    }
    while (pos < text.size() && line.size() + 1 < n) {
        char c = text[pos++];
        line += c;
        if (c == '\n') return true;
    }
    // A true result can come with eof set, so a caller that needs a complete line must test both.
    eof = pos >= text.size() && (line.empty() || line.back() != '\n');
    return true;
}

void FreeElementList() {
    g_elementList.clear();
    for (auto& t : g_variableTexts) t.clear();
    g_variableDefined.fill(false);
}

bool LoadShapeFile(const std::string& name) {
    // Done before reading, so a failed load leaves nothing of the previous shape.
    FreeElementList();
    auto text = sys::ReadFile(sys::MapPath(g_etcFolder + name));
    if (!text) {
        for (double& v : g_paramValues) v = 0;
        g_elementList.push_back(Head());
        return false;
    }
    return LoadShapeText(*text);
}

std::string PatternAsShapeText(std::string_view program) {
    std::string out;
    // LoadShapeText requires ten parameter lines before the elements; a pattern has no parameters,
    // so all are zero.
    for (char c = 'A'; c <= 'J'; ++c) out += std::string(1, c) + "  0\n";
    // Position, G90/G91 and the motion code carry over from line to line.
    double x = 0, y = 0;
    bool relative = false;
    int motion = -1;
    size_t pos = 0;
    while (pos < program.size()) {
        size_t end = program.find('\n', pos);
        if (end == std::string_view::npos) end = program.size();
        std::string line(program.substr(pos, end - pos));
        pos = end + 1;
        // Everything from the first ; or ( to the end of the line is dropped.
        if (const size_t c = line.find_first_of(";("); c != std::string::npos) line.resize(c);
        // An axis not named on the line must not move: that is 0 in relative mode and the current
        // position in absolute mode.
        double to[2] = {relative ? 0 : x, relative ? 0 : y}, centre[2] = {0, 0};
        bool moved = false;
        for (size_t i = 0; i < line.size();) {
            const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
            if (!std::isalpha(static_cast<unsigned char>(letter))) {
                ++i;
                continue;
            }
            const char* start = line.c_str() + i + 1;
            char* after = nullptr;
            const double v = std::strtod(start, &after);
            i = static_cast<size_t>(after - line.c_str()) + (after == start ? 1 : 0);
            if (after == start) continue;
            // Only the exact values 0 to 3 change the motion, so a word such as G17 leaves it as
            // it was.
            if (letter == 'G' && (v == 0 || v == 1 || v == 2 || v == 3)) motion = static_cast<int>(v);
            else if (letter == 'G' && v == 90) relative = false;
            else if (letter == 'G' && v == 91) relative = true;
            else if (letter == 'X' || letter == 'Y') {
                to[letter - 'X'] = v;
                moved = true;
            } else if (letter == 'I' || letter == 'J') {
                centre[letter - 'I'] = v;
            }
        }
        // Lines that only set modes, and moves before the first G00 to G03, produce no element.
        if (!moved || motion < 0) continue;
        // Elements hold displacements: from x = 10, X25 gives 15 under G90 and 25 under G91.
        const double dx = relative ? to[0] : to[0] - x, dy = relative ? to[1] : to[1] - y;
        x += dx;
        y += dy;
        // Indexed by the motion code, so the order must stay G00, G01, G02, G03.
        static const char* const kKinds[] = {"M", "L", "CW", "CC"};
        out += sys::Format("%s;%.6f;%.6f", kKinds[motion], dx, dy);
        if (motion >= 2) out += sys::Format(";%.6f;%.6f", centre[0], centre[1]);
        out += "\n";
    }
    return out;
}

bool LoadPatternFile(const std::string& name) {
    auto text = sys::ReadFile(sys::MapPath(g_etcFolder + name));
    if (!text) {
        FreeElementList();
        g_elementList.push_back(Head());
        return false;
    }
    return LoadShapeText(PatternAsShapeText(*text));
}

bool LoadShapeText(std::string_view text) {
    FreeElementList();
    size_t pos = 0;
    std::string line;
    bool eof = false;
    bool complete = true;
    // Comment lines come only before the first parameter line.
    bool got = ReadRawLine(text, pos, kParamLineBuffer, line, eof);
    while (got && !line.empty() && (line[0] == '#' || line[0] == '@'))
        got = ReadRawLine(text, pos, kParamLineBuffer, line, eof);
    for (int i = 0; i < 10; ++i) {
        // The first parameter line was already read while skipping comments.
        if (i > 0) got = ReadRawLine(text, pos, kParamLineBuffer, line, eof);
        g_paramValues[i] = 0;
        if (!got) {
            // The loop goes on so that the remaining parameters are set to zero.
            complete = false;
            continue;
        }
        g_paramValues[i] = ParseParamLine(line);
    }
    g_elementList.push_back(Head());
    if (!complete) return false;

    for (;;) {
        // An element line counts only once its line end has been read, which is why
        // PatternAsShapeText ends each one with a newline.
        if (!ReadRawLine(text, pos, kElementLineBuffer, line, eof) || eof) break;
        std::vector<std::string> parts = SplitFields(line);
        std::string kind = parts.empty() ? std::string() : parts[0];
        // A line holding only a kind still has its line end attached.
        StripLineEnd(kind);
        if (!kind.empty() && (kind[0] == '#' || kind[0] == '@')) continue;
        if (kind.size() > 2) kind.resize(2);

        ShapeElement e;
        e.kind = kind;
        auto field = [&](size_t i) {
            std::string f = i < parts.size() ? parts[i] : std::string();
            StripLineEnd(f);
            if (f.size() > kFieldChars) f.resize(kFieldChars);
            return f;
        };
        e.text1 = field(1);
        e.text2 = field(2);
        char k = kind.empty() ? '\0' : kind[0];
        if (k == 'V' || k == 'C' || k == 'D' || k == 'I') {
            e.text3 = field(3);
            e.text4 = field(4);
        } else if (k == 'T' || k == 'S' || (k == 'F' && kind != "FM")) {
            e.text3 = field(3);
            e.text4 = "0.00";
        } else if (kind == "FM") {
            e.text4 = "0.00";
        }
        // This reference is valid only until the push_back below, which may move the list's
        // storage.
        const ShapeElement& prev = g_elementList.back();
        e.number = prev.number + 1;
        e.x = prev.x;
        e.y = prev.y;
        if (!NoDisplacement(kind)) {
            // Fields are evaluated with the values in force now: after an end point at x = 10, a
            // first field of "5" puts this one at 15.
            e.x += EvaluateField(e.text1);
            e.y += EvaluateField(e.text2);
        }
        g_elementList.push_back(std::move(e));
        // Uses the stored element, since e was moved from.
        if (k == 'V') DefineVariable(g_elementList.back());
    }
    return true;
}

void LoadDefaultParams() {
    if (g_notParametric) return;
    for (int i = 0; i < 10; ++i) g_paramTable[i] = {static_cast<char>('A' + i), g_paramValues[i]};
}

void PropagateParams(const ParamEntry table[10]) {
    // Must come before the walk, because the field texts are evaluated against these values.
    for (int i = 0; i < 10; ++i) g_paramValues[i] = table[i].value;
    double x = 0, y = 0;
    // Starts after the head, which stays at (0, 0).
    for (size_t i = 1; i < g_elementList.size(); ++i) {
        ShapeElement& e = g_elementList[i];
        if (!NoDisplacement(e.kind)) {
            x += EvaluateField(e.text1);
            y += EvaluateField(e.text2);
        }
        // Elements without displacement take the running point too, as they do in loading.
        e.x = x;
        e.y = y;
    }
}

}  // namespace lintrum
