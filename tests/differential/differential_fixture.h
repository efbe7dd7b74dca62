// The differential fixture: a started Orvex whose card emulator answers in process; each program
// is opened, previewed row by row, checked, and run by F4 line by line, and the two readings are
// compared under the table of the places where the preview and the run differ on purpose.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "platform/ui/app.h"
#include "platform/ui/dc.h"
#include "platform/ui/keys.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "program/checker.h"
#include "program/document.h"
#include "program/preview.h"
#include "program/store.h"
#include "runner/run_moves.h"
#include "runner/runner.h"
#include "tests/common/card_on_loopback.h"
#include "tests/common/wait.h"
#include "tools/cardsim/inprocess.h"
#include "tools/cardsim/server.h"

namespace fs = std::filesystem;

namespace difftest {

constexpr double kUmPerPulse = 1.0;
constexpr int kRunCommand = 32784;  // F4: run the whole program  // the demo settings: 1 µm per pulse on X and Y

// Where the preview and the run differ on purpose, and what the comparison does about it.
enum class Treatment {
    kScale,     // the run scales the programmed travel; the preview draws it as written
    kOwnFrame,  // the run's point leaves the preview's frame: lines are compared again after a sync
    kSync,      // both go to the same point (the offset's zero): the comparison starts afresh there
};
struct Deliberate {
    const char* word;
    Treatment treatment;
    const char* reason;
};
inline const Deliberate kDeliberate[] = {
    {"G20", Treatment::kScale,
     "inch scale: the run's factor becomes 25.4 (a G51 before it is dropped); the preview reads inches too"},
    {"G21", Treatment::kScale, "millimetre scale: the run's factor back to 1; the preview reads millimetres"},
    {"G22", Treatment::kScale, "pulse scale: the run's factor is mm per pulse; the preview reads pulses too"},
    {"G51", Treatment::kScale, "scaling: the run multiplies travel by P; the preview draws the program unscaled"},
    {"G50", Treatment::kScale, "scaling off: the run divides by the last P; the preview never scaled"},
    {"M07 with words after it", Treatment::kOwnFrame,
     "the preview ends the row at a pierce point's M07 and reads no word after it; the run reads them all"},
    {"G07/G08", Treatment::kOwnFrame,
     "the preview draws a spline run through its points as they come; the run's spans end where the next "
     "points let the curve end"},
    {"L without a count", Treatment::kOwnFrame,
     "the run repeats such a body until it is stopped; the preview draws it once: the test stops the run"},
    {"an arc without I, J or R", Treatment::kOwnFrame,
     "a bare axis word that continues an arc, or an arc word without a centre: the preview draws it about the "
     "last arc's centre, the run takes the missing centre words as 0"},
    {"G51 P with X or Y after it", Treatment::kOwnFrame,
     "the run takes X and Y after G51 P as the centre of the scaling and moves nothing; the preview reads them "
     "as a move"},
    {"G54..G59", Treatment::kSync,
     "the run's offset move is neither scaled nor shifted and makes its end the new origin; the preview moves "
     "to the same offset"},
};

inline const Deliberate& DeliberateWord(const char* word) {
    for (const Deliberate& d : kDeliberate)
        if (std::string(d.word) == word) return d;
    return kDeliberate[0];
}

// One word of a stored row: its letter and the text after it.
struct Word {
    char letter;
    std::string text;
    double Value() const { return std::strtod(text.c_str(), nullptr); }
    bool Is(const char* code) const {
        // Two digits match on their digits whatever follows; one digit only alone.
        if (letter != code[0]) return false;
        if (code[2] == '\0') return text == std::string(code + 1);
        return text.size() >= 2 && text[0] == code[1] && text[1] == code[2];
    }
};

// The entry of the table that a word of a row falls under, or null.
inline const Deliberate* DeliberateOf(const Word& w) {
    for (const char* code : {"G20", "G21", "G22", "G51", "G50"})
        if (w.Is(code)) return &DeliberateWord(code);
    if (w.Is("G07") || w.Is("G7") || w.Is("G08") || w.Is("G8")) return &DeliberateWord("G07/G08");
    if (w.letter == 'G' && w.text.size() >= 2 && w.text[0] == '5' && w.text[1] >= '4' && w.text[1] <= '9')
        return &DeliberateWord("G54..G59");
    return nullptr;
}

inline std::vector<Word> WordsOf(const char* row) {
    std::vector<Word> out;
    for (const char* p = row; *p; ++p) {
        if (std::isalpha(static_cast<unsigned char>(*p))) {
            out.push_back({static_cast<char>(std::toupper(static_cast<unsigned char>(*p))), {}});
        } else if (!out.empty() && *p != ' ' && *p != '\t' && *p != ',') {
            out.back().text += *p;
        }
    }
    return out;
}

struct Point {
    int row;
    double x, y;  // mm (preview) or pulses (run)
};

struct Outcome {
    std::vector<Point> preview;  // each row the preview read, the pen after it, mm
    std::vector<Point> starts;   // each line the run took, the position at its start, pulses
    CheckFinding finding;
    int result = -1;  // 0 a run that counted its piece, 1 a failed one
    long long moveFrames = 0;  // segment frames with steps the card took in the run
    long long keptX = 0, keptY = 0;
    long long minX = 0, maxX = 0, minY = 0, maxY = 0;  // pulses: how far the head went on the card
    std::vector<std::string> boxes;
};

class Differential : public CardOnLoopback {
protected:
    void SetUp() override {
        CardOnLoopback::SetUp();
        Write("part.cnc", "G91\nM02\n");
        ASSERT_TRUE(Start());
        ASSERT_EQ(g_cardPresent.load(), 1);
        // F4 before the panel is up would end its run with nobody to tell.
        ASSERT_TRUE(Eventually([] {
            bool ready = false;
            ui::Invoke([&] { ready = g_machineReady.load() == 1 && g_operatePanel.IsCreated(); });
            return ready;
        }, std::chrono::seconds(60)));
        // Found on loopback at start-up; from here on the emulator answers in process, at once.
        ui::Invoke([this] { card_ = std::make_unique<cardsim::InProcessCard>(); });
        ASSERT_DOUBLE_EQ(g_mmPerPulseX.load(), kUmPerPulse * 0.001);
        ASSERT_DOUBLE_EQ(g_mmPerPulseY.load(), kUmPerPulse * 0.001);
    }

    void TearDown() override {
        ui::Invoke([this] { card_.reset(); });
        CardOnLoopback::TearDown();
    }

    // Opens, previews, checks and runs one program text.
    Outcome RunProgram(const std::string& text) {
        Outcome o;
        Write("part.cnc", text);
        const std::string path = (dir_ / "part.cnc").string();
        const size_t boxesBefore = Boxes().size();
        ui::Invoke([&] {
            g_document->OnOpenDocument(path.c_str());
            g_headParkSlot = -1;
            ui::Surface surface(640, 480, 0);
            ui::Dc dc(&surface);
            SetPreviewRowHook([&o](int row, double x, double y) { o.preview.push_back({row, x, y}); });
            DrawProgramPreview(&dc);
            SetPreviewRowHook({});
            g_parkOffsetX = 0;
            g_parkOffsetY = 0;
        });
        o.finding = FirstCheckError();
        // A fresh machine for every program: at the origin, unscaled.
        for (auto* p : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB}) *p = 0;
        g_axisScaleX = 1.0;
        g_axisScaleY = 1.0;
        const cardsim::PulseTotals before = card_->card().Kept();
        {
            std::lock_guard<std::mutex> lock(extentMutex_);
            for (long long& e : extent_) e = 0;
        }
        card_->card().SetFrameHook([this, before](size_t, const uint8_t*) {
            const cardsim::PulseTotals k = card_->card().Kept();
            const long long x = k.pulses[kAxisX] - before.pulses[kAxisX], y = k.pulses[kAxisY] - before.pulses[kAxisY];
            std::lock_guard<std::mutex> lock(extentMutex_);
            extent_[0] = std::min(extent_[0], x);
            extent_[1] = std::max(extent_[1], x);
            extent_[2] = std::min(extent_[2], y);
            extent_[3] = std::max(extent_[3], y);
        });
        const size_t enough = o.preview.size() * 4 + 1000;
        runner::SetLineHook([&o, enough](int line) {
            o.starts.push_back({line, static_cast<double>(g_posX.load()), static_cast<double>(g_posY.load())});
            // A body called without a count repeats until it is stopped.
            if (o.starts.size() == enough) g_stopEvent.Set();
        });
        // F4, as the operator starts a run; the panel counts a piece for a run that ends well.
        const int pieces = g_pieceCount.load();
        ui::PostCommand(kRunCommand);
        ui::Invoke([] {});  // the command has started the run thread
        const bool ended = Eventually(
            [] {
                bool idle = false;
                ui::Invoke([&] { idle = g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
                return idle;
            },
            std::chrono::minutes(10));
        runner::SetLineHook({});
        EXPECT_TRUE(ended) << "the run did not end";
        o.result = g_pieceCount.load() > pieces ? 0 : 1;
        const cardsim::PulseTotals after = card_->card().Kept();
        o.moveFrames = static_cast<long long>(after.moveFrames - before.moveFrames);
        o.keptX = after.pulses[kAxisX] - before.pulses[kAxisX];
        o.keptY = after.pulses[kAxisY] - before.pulses[kAxisY];
        card_->card().SetFrameHook(nullptr);
        {
            std::lock_guard<std::mutex> lock(extentMutex_);
            o.minX = extent_[0], o.maxX = extent_[1], o.minY = extent_[2], o.maxY = extent_[3];
        }
        const auto all = Boxes();
        o.boxes.assign(all.begin() + static_cast<long>(boxesBefore), all.end());
        return o;
    }

    // Compares one program's outcome; returns the lines compared. Failures name the program.
    int Compare(const std::string& name, const std::string& text, const Outcome& o) {
        SCOPED_TRACE(name + ":\n" + text);
        if (o.finding.row >= 0) {
            // Refused before any motion, naming the line.
            EXPECT_EQ(o.result, 1);
            EXPECT_TRUE(o.starts.empty()) << "the run took line " << o.starts.front().row + 1;
            EXPECT_EQ(o.moveFrames, 0);
            const std::string named = "第" + std::to_string(EditorLineNumber(o.finding.row)) + "行";
            bool said = false;
            for (const auto& b : o.boxes) said = said || b.find(named) != std::string::npos;
            EXPECT_TRUE(said) << named;
            return 0;
        }
        // The run's end of each line is the start of the next one it took.
        std::vector<Point> ends;
        for (size_t k = 0; k + 1 < o.starts.size(); ++k)
            ends.push_back({o.starts[k].row, o.starts[k + 1].x, o.starts[k + 1].y});
        // A finished run took the rows the preview read, in the same order; a stopped one (a body
        // called without a count) is compared as far as both took the same rows.
        if (o.result == 0) {
            EXPECT_GE(o.starts.size(), o.preview.size());
        }
        size_t n = std::min(ends.size(), o.preview.size());
        for (size_t k = 0; k < n; ++k)
            if (ends[k].row != o.preview[k].row) {
                if (o.result == 0) {
                    ADD_FAILURE() << "visit " << k << ": the run took line " << ends[k].row + 1
                                  << ", the preview row " << o.preview[k].row + 1;
                }
                n = k;
                break;
            }
        double scale = 1.0, g51 = 1.0;  // the run's factor, and its last G51 P
        double unit = 1.0;              // mm per program unit: the part of the factor the preview reads too
        bool compared = true;
        bool absolute = false;       // the distance mode both read (a fresh machine is incremental)
        bool plainFrame = true;      // unscaled and unshifted since the origin: absolute points agree
        bool modalArc = false;       // a bare axis word continues an arc
        double ex = 0, ey = 0;  // pulses, where the run must be
        double px = 0, py = 0;  // mm, the preview's last point
        int count = 0;
        for (size_t k = 0; k < n; ++k) {
            const Point& p = o.preview[k];
            const std::vector<Word> words = WordsOf(g_programLines[p.row].text);
            bool move = false, mode = false, origin = false, offset = false;
            bool straightXY = false, hasX = false, hasY = false, arcWord = false, centre = false;
            double moveScale = scale / unit;
            bool moveSeen = false;
            // X and Y after G92 set the point, each once: they move nothing; a repeated letter
            // after them is a move.
            bool pointWords = false, pointX = false, pointY = false;
            for (size_t i = 0; i < words.size(); ++i) {
                const Word& w = words[i];
                if (w.Is("G92")) {
                    pointWords = true;
                    pointX = pointY = false;
                } else if (w.letter != 'X' && w.letter != 'Y') {
                    pointWords = false;
                } else if (pointWords) {
                    bool& seen = w.letter == 'X' ? pointX : pointY;
                    if (seen) pointWords = false;
                    seen = true;
                }
                const bool motion = w.Is("G00") || w.Is("G01") || w.Is("G02") || w.Is("G03") || w.Is("G0") ||
                                    w.Is("G1") || w.Is("G2") || w.Is("G3") ||
                                    ((w.letter == 'X' || w.letter == 'Y') && !pointWords);
                if (motion && !moveSeen) {
                    moveSeen = true;
                    moveScale = scale / unit;
                }
                move = move || motion;
                if ((w.Is("M07") || w.Is("M7")) && i + 1 < words.size() && !words[i + 1].text.empty() &&
                    words[i + 1].letter != 'F' && words[i + 1].letter != 'N')
                    origin = DeliberateWord("M07 with words after it").treatment == Treatment::kOwnFrame;
                if (w.Is("G51") && i + 2 < words.size() && words[i + 1].letter == 'P' &&
                    (words[i + 2].letter == 'X' || words[i + 2].letter == 'Y'))
                    origin = DeliberateWord("G51 P with X or Y after it").treatment == Treatment::kOwnFrame;
                if (w.Is("G90")) absolute = true;
                if (w.Is("G91")) absolute = false;
                if (w.Is("G90") || w.Is("G91")) mode = true;
                if (w.Is("G00") || w.Is("G01") || w.Is("G0") || w.Is("G1")) straightXY = true;
                if (w.letter == 'X') hasX = true;
                if (w.letter == 'Y') hasY = true;
                if (w.Is("G02") || w.Is("G03") || w.Is("G2") || w.Is("G3") || w.Is("G12") || w.Is("G13")) {
                    modalArc = true;
                    arcWord = true;
                }
                if (w.Is("G00") || w.Is("G01") || w.Is("G0") || w.Is("G1")) modalArc = false;
                if (w.letter == 'I' || w.letter == 'J' || w.letter == 'R') centre = true;
                if ((w.letter == 'X' || w.letter == 'Y') && modalArc) arcWord = true;
                const Deliberate* d = DeliberateOf(w);
                if (d && d->treatment == Treatment::kOwnFrame) origin = true;
                if (d && d->treatment == Treatment::kSync) offset = true;
                if (!d || d->treatment != Treatment::kScale) continue;
                if (w.Is("G20")) scale = unit = 25.4;
                if (w.Is("G21")) scale = unit = 1.0;
                if (w.Is("G22")) scale = unit = g_mmPerPulseX.load();
                if (w.Is("G51") && i + 1 < words.size() && words[i + 1].letter == 'P') {
                    g51 = words[i + 1].Value();
                    scale *= g51;
                }
                if (w.Is("G50")) {
                    if (std::fabs(g51) < 0.00001) g51 = 1.0;
                    scale /= g51;
                }
            }
            const double dx = p.x - px, dy = p.y - py;
            px = p.x;
            py = p.y;
            if (origin) compared = false;
            if (arcWord && !centre && DeliberateWord("an arc without I, J or R").treatment == Treatment::kOwnFrame)
                origin = true, compared = false;
            if (origin || scale != unit || moveScale != 1.0) plainFrame = false;
            // An absolute straight move to X and Y on an unscaled, unshifted frame puts both at
            // the programmed point: the comparison starts again there.
            const bool meet = absolute && !mode && straightXY && hasX && hasY && plainFrame && !origin;
            // An offset move with a move after it on the row: that move is scaled from the offset.
            if (offset && move) {
                ex = p.x * 1000.0 / kUmPerPulse;
                ey = p.y * 1000.0 / kUmPerPulse;
                compared = false;
            } else if (offset || meet) {
                if (offset) plainFrame = scale == unit;
                compared = true;
                ex = p.x * 1000.0 / kUmPerPulse;
                ey = p.y * 1000.0 / kUmPerPulse;
            } else {
                ex += moveScale * dx * 1000.0 / kUmPerPulse;
                ey += moveScale * dy * 1000.0 / kUmPerPulse;
            }
            if (!compared) continue;
            const Point& r = ends[k];
            if (std::fabs(r.x - ex) > 1.0 + 1e-6 || std::fabs(r.y - ey) > 1.0 + 1e-6) {
                ADD_FAILURE() << "line " << p.row + 1 << " \"" << g_programLines[p.row].text << "\": the run ends at ("
                              << r.x << ", " << r.y << ") pulses, the preview at (" << ex << ", " << ey << ")";
                return count;
            }
            ++count;
        }
        return count;
    }

    std::unique_ptr<cardsim::InProcessCard> card_;
    std::mutex extentMutex_;
    long long extent_[4] = {};
};

}  // namespace difftest
