// Dual-station merge and array copy of part programs.
#include "program/merge.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/state.h"
#include "motion/tokenizer.h"
#include "platform/sys/files.h"
#include "program/row_scan.h"
#include "program/store.h"

ArraySettings g_arraySettings;

namespace {

void BlankWaitIn(char* text) {
    if (!std::strstr(text, "WAIT IN")) return;
    size_t len = std::strlen(text);
    std::memset(text, ' ', 13);
    if (len < 13) text[13] = '\0';
}

// The rows of the loaded program before its first "M02" row.
void AppendStationRows(std::string& out, bool second) {
    int last = g_lastLineIndex.load();
    for (int r = 0; r <= last && r < kMaxProgramLines; ++r) {
        char* text = g_programLines[r].text;
        if (std::strstr(text, "M02")) break;
        BlankWaitIn(text);
        rowscan::ScanRow(r);
        if (second && std::strstr(text, "M03")) out += "M05";
        else if (second && std::strstr(text, "M04")) out += "M06";
        else out += text;
        out += '\n';
    }
}

}  // namespace

std::string WorkFolderFile(const char* name) {
    if (g_workFolder[0] == '\0') return sys::MapPath(name);
    return sys::JoinPath(g_workFolder, name);
}

void AppendFirstStation(std::string& out) {
    out += "LABL A0\nIF IN1 GOTO A1\nIF IN2 GOTO A2\nGOTO A0\nLABL A1\n";
    AppendStationRows(out, false);
    out += "GOTO A0\n";
}

void AppendSecondStation(std::string& out) {
    out += "LABL A2\n";
    AppendStationRows(out, true);
    out += "GOTO A0\nM02\n";
}

int ArrayShiftLine(int row, const char* text, int xMul, int yMul, int outRow, std::string* line) {
    (void)row;
    std::string out;
    if (!std::strstr(text, "G0") && !std::strchr(text, 'X') && !std::strchr(text, 'Y')) {
        out = text;
    } else {
        SplitTextIntoWords(text, nullptr);
        double sx = xMul * static_cast<double>(g_arraySettings.distX);
        double sy = yMul * static_cast<double>(g_arraySettings.distY);
        char buf[64];
        for (int k = 0; k < kWordSlots; ++k) {
            const char* w = WordAt(k);
            if (w[0] == '\0' || w[0] == ' ') break;
            if (w[0] == 'X') {
                std::snprintf(buf, sizeof buf, " X%.4f", WordNumber(w) + sx);
                out += buf;
            } else if (w[0] == 'Y') {
                std::snprintf(buf, sizeof buf, " Y%.4f", WordNumber(w) + sy);
                out += buf;
            } else {
                out += w;
            }
        }
    }
    out += " \n";
    if (outRow >= 0 && outRow < kMaxProgramLines) {
        std::string stored = out.substr(0, out.size() - 1);
        SetProgramRow(outRow, stored.c_str());
    }
    if (line) *line = std::move(out);
    return 0;
}

namespace {

// Rounding noise of the turn (sin of pi) must not print as "-0.0000".
double Clean(double v) { return std::fabs(v) < 5e-6 ? 0.0 : v; }

// A ring copy: every X/Y point turned about the centre, I/J vectors turned with it.
std::string RotateLine(const char* text, double angle, double cx, double cy, double& lastX, double& lastY) {
    std::string out;
    if (!std::strstr(text, "G0") && !std::strchr(text, 'X') && !std::strchr(text, 'Y')) return std::string(text) + " \n";
    SplitTextIntoWords(text, nullptr);
    double c = std::cos(angle), s = std::sin(angle);
    char buf[96];
    for (int k = 0; k < kWordSlots; ++k) {
        const char* w = WordAt(k);
        if (w[0] == '\0' || w[0] == ' ') break;
        if (w[0] == 'X' || w[0] == 'Y') {
            if (w[0] == 'X') {
                lastX = WordNumber(w);
                if (WordAt(k + 1)[0] == 'Y') lastY = WordNumber(WordAt(++k));
            } else {
                lastY = WordNumber(w);
            }
            double dx = lastX - cx, dy = lastY - cy;
            std::snprintf(buf, sizeof buf, " X%.4f Y%.4f", Clean(cx + c * dx - s * dy), Clean(cy + s * dx + c * dy));
            out += buf;
        } else if (w[0] == 'I' || w[0] == 'J') {
            double i = 0, j = 0;
            if (w[0] == 'I') {
                i = WordNumber(w);
                if (WordAt(k + 1)[0] == 'J') j = WordNumber(WordAt(++k));
            } else {
                j = WordNumber(w);
            }
            std::snprintf(buf, sizeof buf, " I%.4f J%.4f", Clean(c * i - s * j), Clean(s * i + c * j));
            out += buf;
        } else {
            out += w;
        }
    }
    return out + " \n";
}

}  // namespace

std::string BuildArrayProgram() {
    ArraySettings& a = g_arraySettings;
    if (a.countX < 1) a.countX = 1;
    if (a.countY < 1) a.countY = 1;
    if (a.ringCount < 1) a.ringCount = 1;
    int n = g_lastLineIndex.load();
    if (n > kArrayMaxRows) n = kArrayMaxRows;
    std::vector<std::string> rows;
    for (int j = 0; j + 1 < n; ++j) rows.emplace_back(g_programLines[j].text);

    std::string out;
    int k = 0;
    char buf[96];
    auto copy = [&](int xMul, int yMul) {
        std::string line;
        for (size_t j = 0; j < rows.size(); ++j) {
            ArrayShiftLine(static_cast<int>(j), rows[j].c_str(), xMul, yMul, k, &line);
            if (line.find("M02") != std::string::npos) continue;
            out += line;
            ++k;
        }
    };

    if (a.ring) {
        const double cx = a.ringCenterX, cy = a.ringCenterY;
        for (int m = 0; m < a.ringCount; ++m) {
            double angle = 2 * M_PI * m / a.ringCount;
            if (m > 0) {
                double c = std::cos(angle), s = std::sin(angle);
                std::snprintf(buf, sizeof buf, "G00 X%.4f Y%.4f\n", Clean(cx - c * cx + s * cy), Clean(cy - s * cx - c * cy));
                out += buf;
                ++k;
            }
            double lastX = 0, lastY = 0;
            for (const std::string& r : rows) {
                std::string line = RotateLine(r.c_str(), angle, cx, cy, lastX, lastY);
                if (line.find("M02") != std::string::npos) continue;
                out += line;
                ++k;
            }
        }
    } else {
        bool first = true;
        for (int jy = 0; jy < a.countY; ++jy) {
            int y = a.orderY == 0 ? jy : a.countY - 1 - jy;
            // Zigzag turns back on every other row; sawtooth starts each row at the same side.
            bool reverse = (a.orderX != 0) != (a.pathMode == 0 && jy % 2 == 1);
            for (int ix = 0; ix < a.countX; ++ix) {
                int x = reverse ? a.countX - 1 - ix : ix;
                if (!first || x != 0 || y != 0) {
                    std::snprintf(buf, sizeof buf, "G00 X%.4f Y%.4f\n", x * static_cast<double>(a.distX),
                                  y * static_cast<double>(a.distY));
                    out += buf;
                    ++k;
                }
                first = false;
                copy(x, y);
            }
        }
    }
    if (a.endMode == 0) out += "G00 X0 Y0 Z0 C0\n";
    out += "M02\n";
    return out;
}
