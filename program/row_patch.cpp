// Writes rows that a command changed back into the operator's program file, line by line.
#include "program/row_patch.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include "platform/sys/files.h"
#include "program/report.h"
#include "program/store.h"

std::vector<std::string> CopyProgramRows() {
    const int last = std::min(g_lastLineIndex.load(), kMaxProgramLines - 1);
    std::vector<std::string> rows(static_cast<size_t>(std::max(last + 1, 0)));
    for (int r = 0; r <= last; ++r) rows[static_cast<size_t>(r)] = g_programLines[r].text;
    return rows;
}

namespace {

// The "(...)" comments of a line's code as written, each after one blank. An unclosed '(' runs
// to the end.
std::string ParenComments(std::string_view code) {
    std::string out;
    int depth = 0;
    for (char c : code) {
        if (c == '(' && depth++ == 0) out += ' ';
        if (depth > 0) out += c;
        if (c == ')' && depth > 0) --depth;
    }
    return out;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A word of a line as written: its letter, the blanks after an axis letter, its number.
struct LineWord {
    size_t at, number, end;  // where it starts, where its number starts, where it ends
};

// The words of a line's code (before ';', outside "(...)"), as the load splits them.
std::vector<LineWord> LineWords(std::string_view line) {
    std::string code(line.substr(0, line.find(';')));
    int depth = 0;
    for (char& c : code) {
        const bool open = c == '(';
        if (open) ++depth;
        const bool close = c == ')' && depth > 0;
        if (depth > 0) c = ' ';
        if (close) --depth;
    }
    std::vector<LineWord> words;
    for (size_t i = 0; i < code.size();) {
        if (!Letter(code[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (std::string_view("ABCIJXYZ").find(Upper(code[i])) != std::string_view::npos) {
            size_t k = j;
            while (k < code.size() && code[k] == ' ') ++k;
            if (k > j && k < code.size() && std::string_view("0123456789+-.").find(code[k]) != std::string_view::npos) j = k;
        }
        const size_t number = j;
        while (j < code.size() && !Letter(code[j]) && code[j] != ' ' && code[j] != ',' && code[j] != '\t') ++j;
        words.push_back({i, number, j});
        i = j;
    }
    return words;
}

}  // namespace

std::optional<std::string> PatchLineNumbers(std::string_view line, std::string_view rowText) {
    // The row's words; its "(...)" comments are the line's, where they stand.
    std::string row(rowText);
    int depth = 0;
    for (char& c : row) {
        const bool open = c == '(';
        if (open) ++depth;
        const bool close = c == ')' && depth > 0;
        if (depth > 0) c = ' ';
        if (close) --depth;
    }
    std::vector<std::string_view> rowWords;
    for (size_t i = 0; i < row.size();) {
        while (i < row.size() && row[i] == ' ') ++i;
        if (i >= row.size()) break;
        const size_t end = std::min(row.find(' ', i), row.size());
        rowWords.push_back(std::string_view(row).substr(i, end - i));
        i = end;
    }
    struct Change {
        size_t at, len;
        std::string text;
    };
    std::vector<Change> changes;
    const std::vector<LineWord> words = LineWords(line);
    size_t r = 0;
    for (const LineWord& w : words) {
        // The word as the row holds it: capitals, no blanks after its letter.
        std::string loaded(1, Upper(line[w.at]));
        for (size_t i = w.number; i < w.end; ++i) loaded += Upper(line[i]);
        if (r < rowWords.size() && rowWords[r] == loaded) {
            ++r;
            continue;
        }
        // A mode word the rewrite left out goes with the blanks after it (before it at the end).
        if ((loaded == "G90" || loaded == "G91") && (r >= rowWords.size() || rowWords[r] != loaded)) {
            size_t from = w.at, to = w.end;
            while (to < line.size() && (line[to] == ' ' || line[to] == '\t')) ++to;
            if (to == line.size() || line[to] == ';')
                while (from > 0 && (line[from - 1] == ' ' || line[from - 1] == '\t')) --from;
            changes.push_back({from, to - from, ""});
            continue;
        }
        // Else only the number of a word of the same letter may differ.
        if (r >= rowWords.size() || rowWords[r].empty() || rowWords[r][0] != loaded[0]) return std::nullopt;
        changes.push_back({w.number, w.end - w.number, std::string(rowWords[r].substr(1))});
        ++r;
    }
    if (r != rowWords.size()) return std::nullopt;
    std::string out(line);
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) out.replace(it->at, it->len, it->text);
    return out;
}

std::vector<FileLine> SplitFileLines(std::string_view all) {
    std::vector<FileLine> lines;
    for (size_t pos = 0; pos < all.size();) {
        size_t nl = all.find('\n', pos);
        size_t stop = nl == std::string_view::npos ? all.size() : nl;
        size_t textEnd = stop > pos && all[stop - 1] == '\r' ? stop - 1 : stop;
        lines.push_back({all.substr(pos, textEnd - pos), all.substr(textEnd, (nl == std::string_view::npos ? stop : nl + 1) - textEnd)});
        pos = nl == std::string_view::npos ? all.size() : nl + 1;
    }
    return lines;
}

size_t EndWordColumn(std::string_view text) {
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth == 0 && c == ';') break;
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (depth > 0 || (c != 'M' && c != 'm')) continue;
        size_t j = i + 1;
        while (j < text.size() && text[j] == ' ') ++j;
        const std::string_view code = text.substr(j, 2);
        if (code == "02" || code == "30") return i;
    }
    return std::string_view::npos;
}

FileBody SplitFileBody(std::string_view file) {
    FileBody body;
    if (file.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        body.byteOrderMark = file.substr(0, kByteOrderMark.size());
        file.remove_prefix(kByteOrderMark.size());
    }
    body.lines = SplitFileLines(file);
    body.usualEnd = !body.lines.empty() && !body.lines[0].end.empty() ? body.lines[0].end : "\n";
    return body;
}

std::string InsertFileLine(std::string_view file, size_t before, std::string_view text) {
    const FileBody body = SplitFileBody(file);
    const std::vector<FileLine>& lines = body.lines;
    const std::string_view usual = body.usualEnd;
    std::string out(body.byteOrderMark);
    for (size_t i = 0; i <= lines.size(); ++i) {
        if (i == std::min(before, lines.size())) (out += text) += usual;
        if (i == lines.size()) break;
        (out += lines[i].text) += lines[i].end.empty() && i + 1 == lines.size() && before >= lines.size() ? usual
                                                                                                         : lines[i].end;
    }
    return out;
}

std::string LineComments(std::string_view line, bool withParens) {
    size_t semi = line.find(';');
    std::string out = withParens ? ParenComments(line.substr(0, semi)) : std::string();
    if (semi != std::string_view::npos) {
        while (semi > 0 && (line[semi - 1] == ' ' || line[semi - 1] == '\t')) --semi;
        out += line.substr(semi);
    }
    return out;
}

bool WriteChangedRows(const std::string& path, const std::vector<std::string>& before) {
    auto file = sys::ReadFile(path);
    if (!file) return false;
    const std::vector<FileLine> lines = SplitFileLines(*file);
    // The rows of each editor line whose text the run changed; a line split into rows gets them all.
    std::map<int, std::string> changed;
    const int last = std::min(g_lastLineIndex.load(), kMaxProgramLines - 1);
    for (int r = 0; r <= last; ++r) {
        const size_t i = static_cast<size_t>(r);
        if (i < before.size() && before[i] == g_programLines[r].text) continue;
        const int line = g_rowEditorLine[r];
        if (line >= 0 && static_cast<size_t>(line) < lines.size()) changed.emplace(line, std::string());
    }
    if (changed.empty()) return true;
    std::map<int, int> rowsOn;  // rows of each changed line
    for (int r = 0; r <= last; ++r)
        if (changed.count(g_rowEditorLine[r])) ++rowsOn[g_rowEditorLine[r]];
    for (int r = 0; r <= last; ++r) {
        auto it = changed.find(g_rowEditorLine[r]);
        if (it == changed.end()) continue;
        // A corrected row carries its own line end: the file's line keeps its own instead.
        std::string_view row = g_programLines[r].text;
        while (!row.empty() && (row.back() == '\n' || row.back() == '\r' || row.back() == ' ')) row.remove_suffix(1);
        if (!it->second.empty() && !row.empty()) it->second += ' ';
        it->second += row;
    }
    std::string out;
    out.reserve(file->size() + 64);
    for (size_t l = 0; l < lines.size(); ++l) {
        auto it = changed.find(static_cast<int>(l));
        // A line of one row whose words kept their order: only its numbers change.
        std::optional<std::string> patched;
        if (it != changed.end() && rowsOn[static_cast<int>(l)] == 1) patched = PatchLineNumbers(lines[l].text, it->second);
        if (patched) {
            out += *patched;
        } else if (it != changed.end()) {
            // A byte-order mark before the first line is no part of its row.
            if (l == 0 && lines[0].text.substr(0, 3) == kByteOrderMark) out += kByteOrderMark;
            out += it->second;
            // The line's "(...)" comments stay as written where the new row holds none.
            out += LineComments(lines[l].text, it->second.find('(') == std::string::npos);
        } else {
            out += lines[l].text;
        }
        out += lines[l].end;
    }
    // Replaced whole: a failure leaves the old file as it was.
    return sys::ReplaceFile(path, out);
}


std::string UnwrittenProgramMessage(const std::string& programPath) {
    const bool readOnly = sys::IsReadOnly(sys::MapPath(programPath));
    char msg[400];
    std::snprintf(msg, sizeof msg,
                  readOnly ? prog::Lang("%s为只读文件，程序未改变", "File %s is read only, program unchanged")
                           : prog::Lang("%s无法写入，程序未改变", "File %s cannot be written, program unchanged"),
                  FileNamePart(programPath).c_str());
    return msg;
}
