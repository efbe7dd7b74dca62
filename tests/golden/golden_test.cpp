// Recorded outputs of the checker, the preview and the corner look-ahead over a corpus of
// programs: any change to how rows are read must leave every one of them as it was, bit for bit.
// Run with ORVEX_GOLDEN_UPDATE=1 to record them afresh (only when a result is meant to change).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "platform/ui/dc.h"
#include "program/checker.h"
#include "program/draw_view.h"
#include "program/plot.h"
#include "program/preview.h"
#include "program/report.h"
#include "program/store.h"
#include "tests/preview/preview_fixture.h"
#include "resources/resources.h"
#include "runner/runner.h"

namespace fs = std::filesystem;

namespace {

// Holds "corpus", the programs read, and "expected", one text file of recorded outputs for each
// program.
const fs::path kGoldenDir = fs::path(ORVEX_SOURCE_DIR) / "tests" / "golden";

// Catches what the loader and the checker report and turns it into lines of text in call order, so
// the order of the reports is compared along with their wording.
class Recorder : public prog::ReportSink {
public:
    void DrawText(int x, int y, std::string_view text) override {
        out << "draw " << x << ' ' << y << ' ' << text << '\n';
    }
    void Message(std::string_view text) override { out << "message " << text << '\n'; }
    std::ostringstream out;
};

// Hexadecimal floating point loses no bits, so equal text means an equal value: 0.5 and its
// nearest neighbour print differently. Floats widen to double exactly and can go through here too.
std::string Hex(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// XOR then multiply for each byte, in the manner of FNV-1a. Bytes are taken by shifting, lowest
// first, so the byte order of the machine does not matter. The constants are part of every
// recorded hash: changing one invalidates them all.
uint64_t Fnv(const std::vector<uint32_t>& px) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t p : px) {
        for (int b = 0; b < 4; ++b) {
            h ^= (p >> (8 * b)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// A deterministic mixture of every kind of row, in upper and lower case, with words run
// together, stray characters and substrings of other words.
std::vector<std::string> GeneratedProgram(int rows) {
    uint32_t seed = 12345;
    // A linear congruential generator whose unsigned arithmetic wraps at 32 bits by definition, so
    // the rows are the same on every platform. The low 8 bits are dropped because they repeat in
    // short cycles. The first step gives 3554416254, shifted 13884438, so the first next(6) is 0
    // and a single-word row comes first. n must not be 0.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto num = [&](double span) {
        char b[32];
        // next gives 0 to 200000, which maps to -1 to 1 times span. A draw of 150000 with span 80
        // prints 40.000.
        std::snprintf(b, sizeof b, "%.3f", (static_cast<double>(next(200001)) / 100000.0 - 1.0) * span);
        return std::string(b);
    };
    // Adding, removing or moving an entry here or in kSingles changes the generated program from
    // that draw on, and the outputs must then be recorded afresh.
    static const char* const kHeads[] = {"G00 ", "G01 ", "G02 ", "G03 ", "G1", "G0", "G2", "G3", "", "g01 ",
                                         "G21 ", "G012 ", "N10 G01 ", "G01X", "G12 ", "G13 "};
    static const char* const kSingles[] = {"M07", "M08", "M07 N2", "M07 F900 N4", "M09", "M10", "M03", "M05",
                                           "M91", "M92", "F800", "G04 P1", "T2", "M7", "M8", "G90", "G91",
                                           "M21", "M22", "G95", "G96", "IN3", "M50", "S100", "(note", "M06"};
    std::vector<std::string> out{"G90", "G00 X0 Y0"};
    // Stops one short of rows to leave room for the closing M02, so 3000 asked for gives exactly
    // 3000.
    while (static_cast<int>(out.size()) < rows - 1) {
        if (next(6) == 0) {
            out.push_back(kSingles[next(sizeof kSingles / sizeof *kSingles)]);
            continue;
        }
        std::string r = kHeads[next(sizeof kHeads / sizeof *kHeads)];
        // Any 2 or 3 in the head counts, so "G21 " and "G012 " get centre words as well. That is
        // wanted variety: such words then also stand on rows that are not arcs.
        const bool arc = r.find('2') != std::string::npos || r.find('3') != std::string::npos;
        // After the head "G01X" this makes a doubled X, another irregular row for the readers.
        r += "X" + num(80);
        if (next(4) != 0) r += " Y" + num(80);
        if (next(8) == 0) r += " Z" + num(5);
        if (arc || next(10) == 0) {
            r += " I" + num(20);
            if (next(3) != 0) r += " J" + num(20);
        }
        if (next(5) == 0) r += " F" + std::to_string(100 + next(9000));
        // The cut may fall inside a number or leave a word without its value.
        if (r.size() > 71) r.resize(71);
        out.push_back(r);
    }
    out.push_back("M02");
    return out;
}

void SetChecks() {
    g_rapidSpeed = 6000;
    g_softLimitOn = 0;
    g_turningLayout = 0;
}

void SetPreview() { previewtest::SetPreviewDefaults(); }

// Puts the look-ahead in the middle of a run. Variant 0 starts from standstill, five moves into
// the cut and without delays; variant 1 starts at speed 20000, one move in, with every delay set
// to 1 and another path control value. All inputs are written, so the second pass does not depend
// on the first.
void SetLookAhead(int variant) {
    g_operatingMode = kOperatingRun;
    g_motionBusy = 1;
    g_runMode = kRunWhole;
    g_laserOn = 1;
    g_lookAheadArmed = 1;
    g_pathControl = variant == 0 ? 64 : 60;
    g_coordRotation = 0.0;
    g_cornerBlendGain = 10.0f;
    g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = g_stepEqA = g_stepEqB = 1.0f;
    g_moveStepEq = 1.0f;
    g_accelStepX = 100;
    g_startRateXY[0] = 1000;
    g_currentSpeed = variant == 0 ? 0.0 : 20000.0;
    g_endRate = 1000.0;
    g_smallCircleRadius = 0.0f;
    g_movesSinceCutStart = variant == 0 ? 5 : 1;
    const int d = variant == 0 ? 0 : 1;
    g_delayM07 = g_delayM08 = g_delayM09 = g_delayM10 = g_delayM91 = g_delayM92 = d;
    g_cutStartTangent = 0.25;
    g_prevCornerSeverity = 0.0;
    g_lookAheadLines = 0;
    for (double& v : g_lastProgPos) v = 0.0;
}

// Takes back the running state and the distance mode, which RecordLookAhead changes as it reads
// rows. Without this the next program would be checked as if a run were going on.
void ClearLookAhead() {
    g_distanceMode = 90;
    g_operatingMode = kOperatingNormal;
    g_motionBusy = 0;
    g_laserOn = 0;
    g_lookAheadArmed = 0;
}

// The kind of move a row makes, by reading it plainly: 1 straight, 2 clockwise, 3
// counter-clockwise, 0 none; a row that starts with an axis word continues the last kind.
int MoveKind(const std::string& row, int* modal) {
    size_t i = 0;
    // A leading row number is skipped up to the next space or capital letter, so "N10 G01 X5" is
    // judged from its G.
    if (!row.empty() && row[0] == 'N') {
        i = 1;
        while (i < row.size() && row[i] != ' ' && !(row[i] >= 'A' && row[i] <= 'Z')) ++i;
        while (i < row.size() && row[i] == ' ') ++i;
    }
    if (i >= row.size()) return 0;
    if (row[i] == 'G') {
        // At most two digits are read: "G012" gives 1 and is a straight move, "G21" gives 21 and
        // is none. A bare G leaves n at 0 and counts as straight.
        int n = 0, digits = 0;
        size_t k = i + 1;
        while (k < row.size() && row[k] >= '0' && row[k] <= '9' && digits < 2) n = n * 10 + (row[k++] - '0'), ++digits;
        int kind = 0;
        if (n == 0 || n == 1) kind = 1;
        if (n == 2 || n == 12) kind = 2;
        if (n == 3 || n == 13) kind = 3;
        // Only a real move replaces the remembered kind, so a G90 between two arcs does not break
        // the continuation.
        if (kind) *modal = kind;
        return kind;
    }
    // A row that starts with Z or with a lower case letter gives 0.
    if (row[i] == 'X' || row[i] == 'Y') return *modal;
    return 0;
}

// g_lastLineIndex is the index of the last row, not a count, hence the <=. The texts are copied,
// so the list stays as it was whatever later happens to the store.
std::vector<std::string> StoreRows() {
    std::vector<std::string> rows;
    for (int r = 0; r <= g_lastLineIndex.load(); ++r) rows.emplace_back(g_programLines[r].text);
    return rows;
}

void RecordCheck(std::ostream& out) {
    // The messages depend on the language, so the whole check runs once for each. The second run
    // starts from the globals the first one left, which makes the order part of the record.
    for (int zh = 1; zh >= 0; --zh) {
        g_chineseUi = zh;
        Recorder rec;
        prog::SetReportSink(&rec);
        const int errors = CheckProgram();
        // The sink points to a local object and must be taken away before rec goes out of scope.
        prog::SetReportSink(nullptr);
        out << "check " << (zh ? "zh" : "en") << " errors " << errors << '\n' << rec.out.str();
        // What the checker leaves in globals is recorded too, since a change in how rows are read
        // may show there without altering a message.
        out << "left " << g_leftLayerCodeSeen.load() << " right " << g_rightLayerCodeSeen.load() << " calls "
            << int(g_programCallsSubprogram.load()) << " station " << g_laserStation.load() << " mode "
            << g_distanceMode.load() << '\n';
        out << "g14";
        for (float v : g_g14Park) out << ' ' << Hex(v);
        out << "\nlayers";
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < kLaserSlots; ++i)
                out << ' ' << Hex(g_layerPwmFreq[s][i]) << ',' << Hex(g_layerPwmDuty[s][i]) << ','
                    << Hex(g_layerDaPower[s][i]);
        out << '\n';
    }
    g_chineseUi = 1;
}

// Draws the program in three settings, each time on a new surface so that no pixel carries over.
// name serves only to label the image dumps.
void RecordPreview(std::ostream& out, const char* name) {
    SetPreview();
    for (int variant = 0; variant < 3; ++variant) {
        if (variant == 1) g_headParkSlot = 4, g_cameraViewOn = 1;
        // The settings are not reset between variants, so this one takes back the park slot and
        // camera view of variant 1 before adding mirror, rotation and zoom.
        if (variant == 2) g_simMirror = 1, g_headParkSlot = -1, g_cameraViewOn = 0, g_coordRotation = 0.3, g_simZoom = 0.6;
        g_previewLayer = 0;
        ui::Surface surface(800, 600, 0);
        ui::Dc dc(&surface);
        DrawProgramPreview(&dc);
        int w = 0, h = 0;
        const std::vector<uint32_t> px = surface.Copy(&w, &h);
        char hash[32];
        std::snprintf(hash, sizeof hash, "%016" PRIx64, Fnv(px));
        // The view limits, scale and extents are read after drawing, because the drawing works
        // them out. They help to tell a wrong scale from a wrong line when the pixel hash differs.
        out << "preview " << variant << " pixels " << hash << " view " << g_viewMinX.load() << ' '
            << g_viewMaxX.load() << ' ' << g_viewMinY.load() << ' ' << g_viewMaxY.load() << ' '
            << g_viewMinZ.load() << ' ' << g_viewMaxZ.load() << " scale " << Hex(g_viewScale.load())
            << " extent " << Hex(g_programMinX) << ' ' << Hex(g_programMaxX) << ' ' << Hex(g_programMinY)
            << ' ' << Hex(g_programMaxY) << " nested " << g_previewNestingStopRow << " layer "
            << g_previewLayer.load() << " m50 " << int(g_programUsesM50.load()) << '\n';
        out << "picks " << g_pickTotal;
        for (int i = 0; i < g_pickTotal; ++i) out << ' ' << g_pickLine[i] << ':' << Hex(g_pickX[i]) << ':' << Hex(g_pickY[i]);
        out << '\n';
        for (const ui::TextRun& t : surface.TextRuns()) out << "text " << t.x << ' ' << t.y << ' ' << t.text << '\n';
        // A dump of the drawn pixels of the small programs shows where a difference lies.
        if (std::getenv("ORVEX_GOLDEN_PIXELS")) {
            std::ofstream dump(std::string("/tmp/golden_") + name + "_" + std::to_string(variant) + ".ppm", std::ios::binary);
            dump << "P6 " << w << ' ' << h << " 255\n";
            for (uint32_t p : px) dump << char(p >> 16) << char(p >> 8) << char(p);
        }
    }
    SetPreview();
}

// Calls the look-ahead for each move as a run would and records the globals in which it leaves its
// results. Values it keeps from one corner to the next are not reset between rows, so one changed
// line can alter those after it.
void RecordLookAhead(std::ostream& out) {
    const std::vector<std::string> rows = StoreRows();
    for (int variant = 0; variant < 2; ++variant) {
        SetLookAhead(variant);
        int modal = 0;
        g_distanceMode = 91;
        // The last row is left out, as no row follows it to form a corner with.
        for (int r = 0; r + 1 < static_cast<int>(rows.size()); ++r) {
            const std::string& row = rows[r];
            if (row.find("G90") != std::string::npos) g_distanceMode = 90;
            if (row.find("G91") != std::string::npos) g_distanceMode = 91;
            const int kind = MoveKind(row, &modal);
            // Comes after the G90 and G91 search and after MoveKind, so that skipped rows still
            // set the distance mode and the remembered kind.
            if (kind == 0 || r < 2) continue;
            g_currentLine = r;
            // Varies the feed from 600 to 2400 by row number; row 10 gives 600 + 300 * 3 = 1500.
            const double feed = 600.0 + 300.0 * (r % 7);
            LookAheadCornerSpeed(feed, kind, r);
            out << "la " << variant << ' ' << r << ' ' << kind << " S " << Hex(g_cornerSeverity) << " F "
                << Hex(g_cornerSpeedFactor) << " raw " << Hex(g_cornerSeverityRaw) << " local "
                << Hex(g_cornerSeverityLocal) << " t " << Hex(g_segStartTangent) << ' ' << Hex(g_nextSegTangent)
                << " r " << Hex(g_arcRadius) << " cut " << Hex(g_lastCutSegLength) << " n " << g_lookAheadLines
                << " brake " << Hex(g_brakeDistance) << " dir";
            for (int a = 0; a < 6; ++a) out << ' ' << Hex(g_segEndDir[a]) << '/' << Hex(g_nextSegDir[a]);
            out << " pulses";
            for (int a = 0; a < 6; ++a) out << ' ' << g_cornerBlendPulses[a];
            out << '\n';
            // Absolute moves carry their end to the next call, as the executors leave it.
            for (double& v : g_lastProgPos) v = 0.0;
        }
    }
    ClearLookAhead();
}

// What one program's outputs may not inherit from the program before it.
void ForgetEarlierPrograms() {
    for (float& v : g_g14Park) v = 0.0f;
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < kLaserSlots; ++i) g_layerPwmFreq[side][i] = g_layerPwmDuty[side][i] = g_layerDaPower[side][i] = 0.0f;
    g_laserStation = 0;
    g_programUsesM50 = 0;
    g_segStartTangent = g_nextSegTangent = g_lastCutSegLength = g_arcRadius = g_brakeDistance = 0.0;
    g_cornerSeverity = 1.0;
    g_cornerSpeedFactor = 0.0;
    g_cornerSeverityRaw = 1.0f;
    g_cornerSeverityLocal = 0.0;
    for (int32_t& p : g_cornerBlendPulses) p = 0;
    for (int a = 0; a < 6; ++a) g_segEndDir[a] = g_nextSegDir[a] = 0.0;
}

// Expects the program to be in the store already. The three stages share globals and append to one
// text, so their order is fixed by the recorded files.
std::string Outputs(const char* name) {
    ForgetEarlierPrograms();
    std::ostringstream out;
    RecordCheck(out);
    RecordPreview(out, name);
    RecordLookAhead(out);
    return out.str();
}

// A long run of look-ahead lines as one hash per 64 lines, so that the recorded file stays
// small; a difference still shows which lines hold it.
std::string Digest(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    std::string line, group;
    int first = 0, count = 0, number = 0;
    auto flush = [&] {
        // Makes a flush with nothing collected harmless, since every line that is not look-ahead
        // output calls it.
        if (count == 0) return;
        uint64_t h = 1469598103934665603ull;
        // Read as unsigned so that the hash does not depend on whether char is signed.
        for (unsigned char c : group) {
            h ^= c;
            h *= 1099511628211ull;
        }
        char buf[96];
        std::snprintf(buf, sizeof buf, "la-block %d %d %016" PRIx64 "\n", first, count, h);
        out << buf;
        group.clear();
        count = 0;
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("la ", 0) == 0) {
            if (count == 0) first = number;
            group += line + "\n";
            // A run of 150 lines becomes blocks of 64, 64 and 22. Each is labelled with the number
            // of its first line, counted from 1 in the undigested text.
            if (++count == 64) flush();
            continue;
        }
        // Closes a block early so that the other lines keep their place between the hashes.
        flush();
        out << line << '\n';
    }
    flush();
    return out.str();
}

void Compare(const std::string& name, const std::string& actual) {
    const fs::path expected = kGoldenDir / "expected" / (name + ".txt");
    // The variable only has to be set; its value is not looked at. In this mode nothing is
    // compared, so the test passes whatever the outputs are.
    if (std::getenv("ORVEX_GOLDEN_UPDATE")) {
        std::ofstream(expected, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(expected, std::ios::binary);
    ASSERT_TRUE(in) << "no recorded outputs at " << expected;
    std::stringstream want;
    want << in.rdbuf();
    if (want.str() == actual) return;
    std::istringstream a(actual), b(want.str());
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ga = static_cast<bool>(std::getline(a, la));
        const bool gb = static_cast<bool>(std::getline(b, lb));
        if (!ga && !gb) break;
        // ga != gb catches a text that is longer by an empty line, where la and lb would be equal.
        // Only the first difference is reported, since later ones often follow from it.
        if (la != lb || ga != gb) {
            ADD_FAILURE() << name << " line " << line << "\n  recorded: " << lb << "\n  now:      " << la;
            return;
        }
    }
}

class Golden : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/orvex_golden_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("ORVEX_REGISTRY", (dir_ / "registry").c_str(), 1);
        SetChecks();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(Golden, CorpusProgramsKeepTheirRecordedOutputs) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kGoldenDir / "corpus")) files.push_back(e.path());
    // A directory is listed in no set order. Sorting makes the programs run in the same sequence
    // everywhere.
    std::sort(files.begin(), files.end());
    // Keeps a missing or emptied corpus from passing as a success.
    ASSERT_GE(files.size(), 7u);
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        // Outputs does this again, but loading comes before it and must not start from the last
        // program's values either.
        ForgetEarlierPrograms();
        Recorder load;
        prog::SetReportSink(&load);
        LoadProgramLines(f.c_str());
        prog::SetReportSink(nullptr);
        std::string all = "load " + std::to_string(g_lastLineIndex.load()) + "\n" + load.out.str();
        // The rows are recorded as stored, so a change in loading shows here and not only through
        // its effects.
        for (const std::string& r : StoreRows()) all += "row " + r + "\n";
        all += Outputs(f.stem().c_str());
        Compare(f.stem().string(), all);
    }
}

TEST_F(Golden, GeneratedProgramKeepsItsRecordedOutputs) {
    const std::vector<std::string> rows = GeneratedProgram(3000);
    BlankFillProgramLines();
    for (size_t i = 0; i < rows.size(); ++i) SetProgramRow(static_cast<int>(i), rows[i].c_str());
    // The 3000 rows take indices 0 to 2999 and the empty one 3000, which is also the last index.
    // The look-ahead leaves out the last row, so it still reads up to M02.
    SetProgramRow(static_cast<int>(rows.size()), "");
    g_lastLineIndex = static_cast<int>(rows.size());
    Compare("generated", Digest(Outputs("generated")));
}

}  // namespace
