// Process and M-code settings files: cut-start codes, laser word lists, the kept process files,
// pitch tables, galvo values, delays and "Screw.dat".
#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/log.h"
#include "core/options.h"
#include "core/settings_format.h"
#include "core/state.h"
#include "platform/sys/files.h"

using settings_format::CFormat;
using settings_format::Field;
using settings_format::Fields;
using settings_format::Line;
using settings_format::Lines;
using settings_format::ReadSettingsFile;
using settings_format::ReplaceSettingsFile;

// Keeps the process and M-code settings in globals and moves them between memory and small text
// files in the working folder. Files with a fixed layout share one table of formats and variables
// between reader and writer, so both sides follow the same field order. The cut-start codes, the
// output rows and the pitch tables are parsed by hand because they need cutting, range checks or
// derived values. FormSettingsPaths has to run before RewriteAddBase, which takes its path from a
// global, while the other readers and writers are given theirs. Readers also set the values
// derived from what they read.
std::string g_yagMPath;
std::string g_outMPath;
std::string g_turnMPath;
std::string g_onlinePath;
std::string g_addBasePath;
std::string g_screwKerfPath;
std::string g_heightPath;
std::string g_cardDataPath;
std::string g_delayTimePath;
std::string g_screwPath;
int g_cutStartCodes[5][3];
// Zero until a read sets it, so the code table counts as unusable before ReadYagM has run.
std::atomic<int> g_cutCodesValid;
char g_outMLines[kOutMRows][kOutMRowChars];
int g_outMLineCount;
float g_turnMFloats[3];
int g_turnMInts[2];
std::atomic<int> g_teachEndOption;
int g_onlineInts[6];
float g_onlineFloats[2];
float g_onlineF10;
int g_onlineF11;
std::atomic<int> g_portBase;
std::string g_addBaseWord2;
std::string g_addBaseWord3;
std::atomic<int> g_pitchCountX;
std::atomic<int> g_pitchCountY;
// Points are stored from index 1, so 200 entries hold 199 points; ReadScrewKerf sets entry 0 of
// all four tables to zero.
float g_pitchPosX[kPitchEntries];
float g_pitchErrX[kPitchEntries];
float g_pitchPosY[kPitchEntries];
float g_pitchErrY[kPitchEntries];
std::atomic<float> g_pitchCompPosX;
std::atomic<float> g_pitchCompPosY;
std::atomic<float> g_teachPolarScale;
std::atomic<float> g_polarParam[4];
float g_heightL1F6;
int g_graphicArrayInts[6];
float g_graphicArrayFactors[2];
float g_galvoLine2[10];
int g_galvoLine2F11;
float g_galvoLine3[8];
std::atomic<int> g_delayPreEmission;
std::atomic<int> g_delayM07;
std::atomic<int> g_delayM09;
std::atomic<int> g_delayM92;
std::atomic<int> g_delayM91;
std::atomic<int> g_delayM08;
std::atomic<int> g_delayField8;
std::atomic<int> g_delayM03;
std::atomic<int> g_delayM05;
std::atomic<float> g_delayM50;
std::atomic<float> g_delayM55;
std::atomic<float> g_delayM77;
std::atomic<float> g_delayM79;
std::atomic<int> g_delayM10;
std::atomic<int> g_frogLeapLift;
std::atomic<int> g_delayM60;
std::atomic<int> g_delayM65;
// Derived from g_delayM92 by ReadDelayTime and not part of the written layout, so a change to
// g_delayM92 elsewhere does not reach it by itself.
std::atomic<int> g_shutterCloseDelayAbs;
std::atomic<float> g_threadPitch;
std::atomic<float> g_threadTotalLength;
float g_screwParams[4];
float g_screwTeachValues[4];
std::atomic<int> g_screwFlagA;
std::atomic<int> g_cAxisWrapReturn;
std::atomic<int> g_inputToggleIn[2] = {-1, -1};
std::atomic<int> g_inputToggleCode[2];
std::atomic<int> g_scanCols;
std::atomic<int> g_scanRows;
std::atomic<int> g_scanParam3;
std::atomic<int> g_scanParam4;
std::string g_laserPowerPath;
std::string g_scanDataPath;
std::string g_scanModlePath;
char g_laserOnWords[kLaserWords][kLaserWordChars];
std::atomic<int> g_laserOnWordCount;
char g_laserOffWords[kLaserWords][kLaserWordChars];
std::atomic<int> g_laserOffWordCount;
std::atomic<int> g_laserOffLead;
// Working copy of g_laserOffLead. The file is written from g_laserOffLead, so changing this one
// leaves the stored field alone.
std::atomic<int> g_laserOffLeadMs;

namespace {

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }

// The tokens of a text split on blanks, commas and tabs (and a stray CR).
std::vector<std::string> Tokens(std::string_view text) {
    // Runs of separators give no empty tokens: "L1,  M07" yields "L1" and "M07". Callers that
    // index fixed positions resize the result first.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSeparator(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !IsSeparator(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// The number after a token's letter, as atoi reads it (0 when there is none).
int NumberAfterLetter(const std::string& token) {
    // The first character is skipped without being checked: "M07" gives 7, and both "M" and an
    // empty token give 0.
    return token.size() > 1 ? std::atoi(token.c_str() + 1) : 0;
}

// The text before the first "/" split into lines; CR LF and LF end a line.
std::vector<std::string> LinesBeforeSlash(std::string_view text) {
    // A text without a slash is used whole. A slash inside a line also ends the text there, so the
    // rest of that line is dropped with everything below it.
    size_t slash = text.find('/');
    if (slash != std::string_view::npos) text = text.substr(0, slash);
    std::vector<std::string> lines;
    sys::LineReader reader(text);
    std::string line;
    while (reader.Next(line)) lines.push_back(line);
    return lines;
}

// Copies at most size - 1 bytes and always ends with a NUL; a 12-character word going into a
// 10-byte slot keeps its first 9. The size must be at least 1, since size - 1 is unsigned.
void CopyCut(char* dst, size_t size, std::string_view src) {
    size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The fields stand for the globals themselves, so scanning this layout fills them and printing it
// reads them. In each of these layout functions the conversions and the fields must match in
// order, number and type; changing one side alone shifts or misreads the values after it.
Lines TurnMLines() {
    return {{"%f,%f,%f,%d,%d\n",
             {g_turnMFloats[0], g_turnMFloats[1], g_turnMFloats[2], g_turnMInts[0], g_turnMInts[1]}}};
}

// g_teachEndOption sits between the kept values as field 9, and its place in the list is what ties
// it to that column.
Lines OnlineLines() {
    return {{"%d,%d,%d,%d,%d,%d,%f,%f,%d,%f,%d\n",
             {g_onlineInts[0], g_onlineInts[1], g_onlineInts[2], g_onlineInts[3], g_onlineInts[4],
              g_onlineInts[5], g_onlineFloats[0], g_onlineFloats[1], g_teachEndOption, g_onlineF10,
              g_onlineF11}}};
}

Lines AddBaseLines(int& line1) {
    return {{"%d\n", {line1}}, {"%s\n", {g_addBaseWord2}}, {"%s\n", {g_addBaseWord3}}};
}

Lines ScanModleHeader() {
    return {{"%d,%d,%d,%d\n", {g_scanCols, g_scanRows, g_scanParam3, g_scanParam4}}};
}

// Three lines of 14, 11 and 8 fields. g_polarParam[1], which ReadHeight checks, is the third field
// of the first line.
Lines HeightLines() {
    return {{"%f,%f,%f,%f,%f,%f, %d,%d,%d,%d,%d,%d,%f,%f\n",
             {g_teachPolarScale, g_polarParam[0], g_polarParam[1], g_polarParam[2], g_polarParam[3],
              g_heightL1F6, g_graphicArrayInts[0], g_graphicArrayInts[1], g_graphicArrayInts[2],
              g_graphicArrayInts[3], g_graphicArrayInts[4], g_graphicArrayInts[5],
              g_graphicArrayFactors[0], g_graphicArrayFactors[1]}},
            {"%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%d\n",
             {g_galvoLine2[0], g_galvoLine2[1], g_galvoLine2[2], g_galvoLine2[3], g_galvoLine2[4],
              g_galvoLine2[5], g_galvoLine2[6], g_galvoLine2[7], g_galvoLine2[8], g_galvoLine2[9],
              g_galvoLine2F11}},
            {"%f,%f,%f,%f,%f,%f,%f,%f\n",
             {g_galvoLine3[0], g_galvoLine3[1], g_galvoLine3[2], g_galvoLine3[3], g_galvoLine3[4],
              g_galvoLine3[5], g_galvoLine3[6], g_galvoLine3[7]}}};
}

// One line of 18 fields and, unlike the other layouts, without a line end. Field 4 (g_delayM92)
// and field 7 (g_laserOffLead) are the two from which ReadDelayTime sets further values.
Lines DelayTimeLines() {
    return {{"%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%f,%f,%d,%d,%d,%d",
             {g_delayPreEmission, g_delayM07, g_delayM09, g_delayM92, g_delayM91, g_delayM08,
              g_laserOffLead, g_delayField8, g_delayM03, g_delayM05, g_delayM50, g_delayM55, g_delayM77,
              g_delayM79, g_delayM10, g_frogLeapLift, g_delayM60, g_delayM65}}};
}

Lines ScrewLines() {
    return {{"%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%d,%d\n",
             {g_threadPitch, g_threadTotalLength, g_screwParams[0], g_screwParams[1], g_screwParams[2],
              g_screwParams[3], g_screwTeachValues[0], g_screwTeachValues[1], g_screwTeachValues[2],
              g_screwTeachValues[3], g_screwFlagA, g_cAxisWrapReturn}}};
}

}  // namespace

void FormSettingsPaths(const std::string& workFolder) {
    g_yagMPath = sys::JoinPath(workFolder, "YAG_M.dat");
    g_outMPath = sys::JoinPath(workFolder, "OutM.dat");
    g_turnMPath = sys::JoinPath(workFolder, "turnm.dat");
    g_onlinePath = sys::JoinPath(workFolder, "Online.dat");
    g_addBasePath = sys::JoinPath(workFolder, "add_base.dat");
    g_screwKerfPath = sys::JoinPath(workFolder, "Screwkerf.dat");
    g_scanModlePath = sys::JoinPath(workFolder, "scanmodle.dat");
    g_heightPath = sys::JoinPath(workFolder, "Height.dat");
    g_cardDataPath = sys::JoinPath(workFolder, "carddata.dat");
    g_delayTimePath = sys::JoinPath(workFolder, "delaytime.dat");
    g_screwPath = sys::JoinPath(workFolder, "Screw.dat");
    g_laserPowerPath = sys::JoinPath(workFolder, "laserpower.dat");
    g_scanDataPath = sys::JoinPath(workFolder, "scandat.dat");
}

// --- "YAG_M.dat" ---

bool ReadYagM(const std::string& path) {
    auto text = ReadSettingsFile(path);
    if (!text) return false;  // no message: the cut codes simply stay unused
    // Assumed valid until a row fails below. A true return means only that the file was read, so
    // users of the codes have to test this flag.
    g_cutCodesValid = 1;
    // The table holds 10 lines of 35 characters; longer lines are cut, later lines dropped.
    std::vector<std::string> lines = LinesBeforeSlash(*text);
    if (lines.size() > 10) lines.resize(10);
    for (std::string& l : lines)
        if (l.size() > 35) l.resize(35);
    // Only the first five lines carry codes. A shorter file is filled up with empty lines, whose
    // first code reads as 0 and fails the range check, so a missing row also clears the flag.
    lines.resize(5);
    for (int i = 0; i < 5; ++i) {
        std::vector<std::string> t = Tokens(lines[static_cast<size_t>(i)]);
        // Guarantees that t[1] to t[3] exist. The label in t[0] is not looked at: rows count by
        // position, whatever "L" number they carry.
        t.resize(4);
        const int first = NumberAfterLetter(t[1]);
        // Only the first code is range-checked; the others are stored as read. "L1 M07" passes and
        // gives 7, 0, 0, while "L1 M02 M07" is refused.
        if (first < 3 || first > 92) {
            // Rows before the bad one are already overwritten and the later ones keep their old
            // codes, so the table may be mixed when the flag is 0.
            g_cutCodesValid = 0;
            break;
        }
        g_cutStartCodes[i][0] = first;
        g_cutStartCodes[i][1] = NumberAfterLetter(t[2]);
        g_cutStartCodes[i][2] = NumberAfterLetter(t[3]);
    }
    return true;
}

bool WriteYagM(const std::string& path) {
    std::string out;
    for (int i = 0; i < 5; ++i)
        out += CFormat("L%d M%02d M%02d M%02d\n", i + 1, g_cutStartCodes[i][0], g_cutStartCodes[i][1],
                       g_cutStartCodes[i][2]);
    // The slash is the end mark at which LinesBeforeSlash stops.
    out += "/\n";
    return ReplaceSettingsFile(path, out);
}

// --- "OutM.dat" ---

bool ReadOutM(const std::string& path) {
    auto text = ReadSettingsFile(path);
    if (!text) {
        core::Message("cann't open file OutM.dat");
        return false;
    }
    // Counts the stored rows; it goes to g_outMLineCount only after the loop.
    int rows = 0;
    int bindings = 0;
    for (std::string raw : LinesBeforeSlash(*text)) {
        // A row is kept as the written file will read back: it ends at a NUL, and a CR at its
        // end (before the line end, or where the row is cut) would be taken for part of the
        // line end by the next read.
        raw.resize(std::min(raw.size(), raw.find('\0')));
        while (!raw.empty() && raw.back() == '\r') raw.pop_back();
        size_t from = raw.find_first_of("GIM");
        std::string line = from == std::string::npos ? std::string() : raw.substr(from);
        if (rows < kOutMRows) {
            char* row = g_outMLines[rows++];
            CopyCut(row, kOutMRowChars, line);
            // Cutting to 35 characters can leave a CR from the middle of the row at its end, so
            // the trimming is repeated on the stored copy.
            for (size_t n = std::strlen(row); n > 0 && row[n - 1] == '\r'; --n) row[n - 1] = '\0';
        }
        if (line.find("M07") != std::string::npos || line.find("M08") != std::string::npos) {
            // A row holding both codes counts as the M07 list. A later row of the same kind
            // replaces the earlier list.
            const bool on = line.find("M07") != std::string::npos;
            char(&words)[kLaserWords][kLaserWordChars] = on ? g_laserOnWords : g_laserOffWords;
            // The words come from the uncut line, so those beyond the 35 stored characters still
            // count. At most 8 are taken, each cut to 9 characters.
            std::vector<std::string> t = Tokens(line);
            const int n = static_cast<int>(std::min<size_t>(t.size(), kLaserWords));
            for (int w = 0; w < n; ++w) CopyCut(words[w], kLaserWordChars, t[static_cast<size_t>(w)]);
            (on ? g_laserOnWordCount : g_laserOffWordCount) = n;
        } else if (line.find('I') != std::string::npos && line.find('O') != std::string::npos) {
            std::vector<std::string> t = Tokens(line);
            // Makes t[1] exist even for a single token. "I3 O12" binds input 3 to code 12.
            t.resize(2);
            if (!t[0].empty() && (t[0][0] == 'I' || t[0][0] == 'i')) {
                g_inputToggleIn[bindings] = NumberAfterLetter(t[0]);
                g_inputToggleCode[bindings] = NumberAfterLetter(t[1]);
            }
            // The slot is counted even when the first token does not begin with I, in which case
            // it keeps its old binding. Stopping at two keeps the index inside the two-entry
            // arrays.
            if (++bindings == 2) break;
        }
    }
    g_outMLineCount = rows;
    return true;
}

bool WriteOutM(const std::string& path) {
    std::string out;
    for (int i = 0; i < g_outMLineCount && i < kOutMRows; ++i) {
        out += g_outMLines[i];
        out += '\n';
    }
    out += "/\n";
    return ReplaceSettingsFile(path, out);
}

// --- "turnm.dat", "Online.dat" ---

bool ReadTurnM(const std::string& path) {
    return settings_format::ReadLayout(path, "cann't open file turnm.dat", TurnMLines());
}

bool WriteTurnM(const std::string& path) {
    return ReplaceSettingsFile(path, settings_format::PrintLines(TurnMLines()));
}

bool ReadOnline(const std::string& path) {
    return settings_format::ReadLayout(path, "cann't open file Online.dat", OnlineLines());
}

bool WriteOnline(const std::string& path) {
    return ReplaceSettingsFile(path, settings_format::PrintLines(OnlineLines()));
}

// --- "add_base.dat" ---

bool ReadAddBase(const std::string& path) {
    auto text = ReadSettingsFile(path);
    if (!text) {
        core::Message("cann't open file add_base.dat");
        return false;
    }
    // Starts from the current base and is published only after a successful scan, so g_portBase
    // never changes on a failed read.
    int base = g_portBase;
    // A file that opens but yields no field is treated like one that cannot be opened, with the
    // same message and result.
    if (settings_format::ScanStream(*text, AddBaseLines(base)) == 0) {
        core::Message("cann't open file add_base.dat");
        return false;
    }
    g_portBase = base;
    return true;
}

bool WriteAddBase(const std::string& path) {
    int base = g_portBase;
    return ReplaceSettingsFile(path, settings_format::PrintLines(AddBaseLines(base)));
}

// Unlike the other writers it uses the formed path and shows its own message. Only the file gets
// the 0; g_portBase in memory is unchanged.
bool RewriteAddBase() {
    // Without a card the base is written as 0, so the next start does not trust it.
    int base = g_cardPresent.load() == 1 ? g_portBase.load() : 0;
    bool ok = ReplaceSettingsFile(g_addBasePath, settings_format::PrintLines(AddBaseLines(base)));
    if (!ok) core::Message("Can not open file: add_base.dat");
    return ok;
}

// --- "Screwkerf.dat" ---

namespace {

// One axis: the count, the nominal and the measured positions, checked as they are read. False
// when the count is not there.
bool ReadPitchAxis(std::string_view text, size_t& pos, std::atomic<int>& count, float* table,
                   float* errors, bool yAxis) {
    // pos moves on through the text with each scan, so the calls must follow the file's order:
    // count, all nominal values, then all measured ones.
    if (settings_format::ScanAt(text, pos, "%d", {count}) != 1) return false;
    const int n = std::max(0, count.load());
    // Values beyond the table's 199 points are read past, so the next part stays in step.
    const int kept = std::min(n, kPitchMaxPoints);
    count = kept;
    // One entry more than the points, because the index starts at 1 like the tables'.
    std::vector<float> nominal(static_cast<size_t>(kept) + 1, 0.0f);
    float v = 0.0f;
    for (int k = 1; k <= n; ++k) {
        // Ends the loop at the first missing number, so a count far larger than the data does not
        // keep it running.
        if (settings_format::ScanAt(text, pos, "%f", {v}) != 1) break;
        if (k <= kept) nominal[static_cast<size_t>(k)] = v;
    }
    for (int k = 1; k <= n; ++k) {
        if (settings_format::ScanAt(text, pos, "%f", {v}) != 1) break;
        if (k > kept) continue;
        const float error = v - nominal[static_cast<size_t>(k)];
        table[k] = nominal[static_cast<size_t>(k)];
        errors[k] = error;
        // Compared with the count in the file, not the kept one: with 250 points in the file,
        // point 199 is not the last.
        const bool last = k == n;
        // Truncation lets an error of 5.9 pass and reports 6.0, but the last Y point is reported
        // from just above 5.0. A reported point is still stored; the check only shows messages.
        const bool bad = (yAxis && last) ? std::fabs(error) > 5.0f
                                         : std::trunc(std::fabs(error)) > 5.0f;
        if (!bad) continue;
        core::Message(yAxis ? "螺距补偿数据(Y轴)有错误" : "螺距补偿数据(X轴)有错误");
        if (!last) core::Message(CFormat("第%d点的数据可能不对!", k).c_str());
    }
    return true;
}

std::string PrintPitchAxis(int n, const float* table, const float* errors) {
    std::string out = CFormat("%d\n", n);
    for (int k = 1; k <= n; ++k) out += settings_format::PlainReal(table[k]) + (k == n ? "\n" : " ");
    // Only the error is held in memory, so the measured position is rebuilt as nominal plus error.
    // With no points the axis is just its "0" line.
    for (int k = 1; k <= n; ++k) out += settings_format::PlainReal(table[k] + errors[k]) + (k == n ? "\n" : " ");
    return out;
}

}  // namespace

bool ReadScrewKerf(const std::string& path) {
    auto text = ReadSettingsFile(path);
    bool read = false;
    if (text) {
        size_t pos = 0;
        read = ReadPitchAxis(*text, pos, g_pitchCountX, g_pitchPosX, g_pitchErrX, false);
        // Continues where the X part ended. Its result is not used: a file without a Y part still
        // counts as read, and Y keeps its previous values.
        if (read) ReadPitchAxis(*text, pos, g_pitchCountY, g_pitchPosY, g_pitchErrY, true);
    }
    if (!read) core::Message("cann't open file Screwkerf.dat");
    // Done even when the read failed, so entry 0 and the lookup positions start from zero in
    // either case.
    g_pitchPosX[0] = g_pitchErrX[0] = g_pitchPosY[0] = g_pitchErrY[0] = 0.0f;
    g_pitchCompPosX = 0.0f;
    g_pitchCompPosY = 0.0f;
    return read;
}

bool WriteScrewKerf(const std::string& path) {
    // The counts are clamped again because they index the tables while printing.
    const int nx = std::clamp(g_pitchCountX.load(), 0, kPitchMaxPoints);
    const int ny = std::clamp(g_pitchCountY.load(), 0, kPitchMaxPoints);
    return ReplaceSettingsFile(path, PrintPitchAxis(nx, g_pitchPosX, g_pitchErrX) +
                                         PrintPitchAxis(ny, g_pitchPosY, g_pitchErrY));
}

// --- "scanmodle.dat" ---

bool ReadScanModle(const std::string& path) {
    // Only the header is used; the grid after it is not kept.
    if (!settings_format::ReadLayout(path, "cann't open file 'scanmodle.dat'", ScanModleHeader())) return false;
    // A header with 1500 columns is used as 1300, and a later write stores the limited number.
    if (g_scanCols.load() > 1300) g_scanCols = 1300;
    if (g_scanRows.load() > 1200) g_scanRows = 1200;
    return true;
}

bool WriteScanModle(const std::string& path) {
    return ReplaceSettingsFile(path, settings_format::PrintLines(ScanModleHeader()));
}

// --- "Height.dat" ---

bool ReadHeight(const std::string& path) {
    if (!settings_format::ReadLayout(path, "cann't open file 'Height.dat'", HeightLines())) return false;
    // The pivot distance divides the polar step: a zero would stop every polar move. A value
    // that prints as "0.000000" counts as zero too: no pivot is that short.
    const std::string printed = CFormat("%f", g_polarParam[1].load());
    if (printed == "0.000000" || printed == "-0.000000") g_polarParam[1] = 200.0f;
    return true;
}

bool WriteHeight(const std::string& path) {
    return ReplaceSettingsFile(path, settings_format::PrintLines(HeightLines()));
}

// --- "delaytime.dat" ---

bool ReadDelayTime(const std::string& path) {
    if (!settings_format::ReadLayout(path, "Can not find file : delaytime.dat", DelayTimeLines())) return false;
    g_laserOffLeadMs = g_laserOffLead.load();
    // The close-ahead time of the most negative field is the longest one, never an overflow.
    const int m92 = g_delayM92.load();
    // A field of -300 gives 300, and 150 gives 0. The lowest int has no positive counterpart, so
    // negating it would overflow; it becomes 2147483647 instead.
    g_shutterCloseDelayAbs = m92 >= 0 ? 0 : (m92 == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -m92);
    return true;
}

bool WriteDelayTime(const std::string& path) {
    return ReplaceSettingsFile(path, settings_format::PrintLines(DelayTimeLines()));
}

// --- "Screw.dat" ---

bool ReadScrew(const std::string& path) {
    // The null in place of the message text makes a missing file silent; only the return value
    // tells the caller.
    return settings_format::ReadLayout(path, nullptr, ScrewLines());  // no message
}

bool WriteScrew(const std::string& path) {
    return ReplaceSettingsFile(path, settings_format::PrintLines(ScrewLines()));
}
