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
#include <functional>
#include <iterator>
#include <map>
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
#include "motion/linear_move.h"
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
#include "program/report.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "runner/run_internal.h"
#include "runner/run_moves.h"
#include "runner/runner.h"
#include "tests/common/card_on_loopback.h"
#include "tests/common/wait.h"
#include "tools/cardsim/inprocess.h"
#include "tools/cardsim/server.h"

namespace fs = std::filesystem;

namespace difftest {

constexpr double kUmPerPulse = 1.0;
// Pulses a point of the preview's path may lie from the run's, and the other way round.
constexpr double kPathTolerance = 12.0;
constexpr int kRunCommand = 32784;  // F4: run the whole program  // the demo settings: 1 µm per pulse on X and Y

// Where the preview and the run differ on purpose, and what the comparison does about it.
enum class Treatment {
    kScale,     // the run scales the programmed travel; the preview draws it as written
    kOwnFrame,  // the run's point leaves the preview's frame: lines are compared again after a sync
    kSync,      // both go to the same point (the offset's zero): the comparison starts afresh there
    kEnds,      // both end the row at the same point but take their own way to it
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
    {"L without a count", Treatment::kOwnFrame,
     "the run repeats such a body until it is stopped; the preview draws it once: the test stops the run"},
    {"an arc without I, J or R", Treatment::kOwnFrame,
     "a bare axis word that continues an arc, or an arc word without a centre: the preview draws it about the "
     "last arc's centre, the run takes the missing centre words as 0"},
    {"G51 P with X or Y after it", Treatment::kOwnFrame,
     "the run takes X and Y after G51 P as the centre of the scaling and moves nothing; the preview reads them "
     "as a move"},
    {"an arc whose end is off its circle", Treatment::kEnds,
     "the circle through the start about the centre misses the end (or the radius barely spans the chord): the "
     "run and the preview each close the gap their own way; the line after it is compared at its ends too"},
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
    std::vector<Point> path;             // points along what the preview draws, mm
    std::vector<size_t> previewPathEnd;  // for each row the preview read: where its points end
    std::vector<Point> run;              // the card's position after each frame that moved, pulses
    std::vector<size_t> startFrames;     // for each line the run took: frames the card had then
    CheckFinding finding;
    int result = -1;  // 0 a run that counted its piece, 1 a failed one
    long long moveFrames = 0;  // segment frames with steps the card took in the run
    long long keptX = 0, keptY = 0;
    long long minX = 0, maxX = 0, minY = 0, maxY = 0;  // pulses: how far the head went on the card
    std::vector<std::string> boxes;
    std::vector<std::string> listed;  // the check's list after the open: each line's number and text
    int previewEndlessRow = -1;       // the row the preview says repeats until stopped
    // At each line the run took, as it started: what the card had received (pulses), and where
    // the run's trace stood (its counters turned to the card's orientation, pulses; the run
    // places the trace's origin as it starts).
    std::vector<Point> cardStarts, traceStarts;
    // At each line: its move goes on from the move before, whose last frame it blends with.
    std::vector<bool> goesOn;
    Point traceEnd{-1, 0, 0};
    // At each box the run raised: what the card had received then, and the position counters.
    std::vector<Point> cardAtBox, countersAtBox;
};

// The texts the check draws into its list, by their line on the window; boxes go on to the window.
class ListRecorder : public prog::ReportSink {
public:
    explicit ListRecorder(prog::ReportSink* window) : window_(window) {}
    void DrawText(int x, int y, std::string_view text) override {
        if (x == 300) numbers_[y] = std::string(text);
        if (x == 340) texts_[y] = std::string(text);
    }
    void Message(std::string_view text) override {
        if (window_) window_->Message(text);
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (const auto& [y, text] : texts_) {
            auto n = numbers_.find(y);
            out.push_back((n == numbers_.end() ? std::string() : n->second) + text);
        }
        return out;
    }

private:
    prog::ReportSink* window_;
    std::map<int, std::string> numbers_, texts_;
};

class Differential : public CardOnLoopback {
protected:
    void SetUp() override {
        CardOnLoopback::SetUp();
        // Boxes are recorded and answered as ever; one the run raises also notes the card then.
        ui::SetResponder([this](const ui::Request& r) {
            if (r.kind != ui::Request::Kind::MessageBox) return ui::IDCANCEL;
            std::lock_guard lock(mutex_);
            boxes_.push_back(r.text);
            if (boxHook_) boxHook_();
            return ui::IDOK;
        });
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
            prog::ReportSink* const window = prog::CurrentReportSink();
            ListRecorder list(window);
            prog::SetReportSink(&list);
            g_document->OnOpenDocument(path.c_str());
            prog::SetReportSink(window);
            o.listed = list.Lines();
            g_headParkSlot = -1;
            ui::Surface surface(640, 480, 0);
            ui::Dc dc(&surface);
            SetPreviewRowHook([&o](int row, double x, double y) {
                o.preview.push_back({row, x, y});
                o.previewPathEnd.push_back(o.path.size());
            });
            SetPreviewPathHook([&o](int row, double x, double y) { o.path.push_back({row, x, y}); });
            DrawProgramPreview(&dc);
            o.previewEndlessRow = g_previewEndlessCallRow;
            SetPreviewRowHook({});
            SetPreviewPathHook({});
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
            runPath_.clear();
            runStarts_.clear();
        }
        card_->card().SetFrameHook([this, before](size_t, const uint8_t*) {
            const cardsim::PulseTotals k = card_->card().Kept();
            const long long x = k.pulses[kAxisX] - before.pulses[kAxisX], y = k.pulses[kAxisY] - before.pulses[kAxisY];
            std::lock_guard<std::mutex> lock(extentMutex_);
            extent_[0] = std::min(extent_[0], x);
            extent_[1] = std::max(extent_[1], x);
            extent_[2] = std::min(extent_[2], y);
            extent_[3] = std::max(extent_[3], y);
            if (runPath_.empty() || runPath_.back().x != x || runPath_.back().y != y)
                runPath_.push_back({-1, static_cast<double>(x), static_cast<double>(y)});
        });
        const size_t enough = o.preview.size() * 4 + 1000;
        auto trace = [](int line) { return Point{line, double(g_tracePulseX.load()), -g_tracePulseY.load()}; };
        {
            std::lock_guard<std::mutex> lock(mutex_);
            boxHook_ = [this, &o, before] {
                const cardsim::PulseTotals k = card_->card().Kept();
                o.cardAtBox.push_back({-1, double(k.pulses[kAxisX] - before.pulses[kAxisX]),
                                       double(k.pulses[kAxisY] - before.pulses[kAxisY])});
                o.countersAtBox.push_back({-1, double(g_posX.load()), double(g_posY.load())});
            };
        }
        runner::SetLineHook([this, &o, enough, before, trace](int line) {
            o.starts.push_back({line, static_cast<double>(g_posX.load()), static_cast<double>(g_posY.load())});
            const cardsim::PulseTotals k = card_->card().Kept();
            o.cardStarts.push_back({line, double(k.pulses[kAxisX] - before.pulses[kAxisX]),
                                    double(k.pulses[kAxisY] - before.pulses[kAxisY])});
            o.traceStarts.push_back(trace(line));
            rowscan::CodeRow row;  // as the run reads it
            rowscan::ReadCodeRow(line, row);
            const int modal = g_modalMotion.load();
            rowscan::PassOverLengthOffset(row, modal == 0 || modal == 100 ? "G00" : "G01");
            o.goesOn.push_back(runner::GoesOnMoving(row));
            {
                std::lock_guard<std::mutex> lock(extentMutex_);
                runStarts_.push_back(runPath_.size());
            }
            // A body called without a count repeats until it is stopped.
            if (o.starts.size() == enough || line == stopAtLine_) g_stopEvent.Set();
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
        o.traceEnd = trace(-1);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            boxHook_ = nullptr;
        }
        o.result = g_pieceCount.load() > pieces ? 0 : 1;
        const cardsim::PulseTotals after = card_->card().Kept();
        o.moveFrames = static_cast<long long>(after.moveFrames - before.moveFrames);
        o.keptX = after.pulses[kAxisX] - before.pulses[kAxisX];
        o.keptY = after.pulses[kAxisY] - before.pulses[kAxisY];
        card_->card().SetFrameHook(nullptr);
        {
            std::lock_guard<std::mutex> lock(extentMutex_);
            o.minX = extent_[0], o.maxX = extent_[1], o.minY = extent_[2], o.maxY = extent_[3];
            o.run = runPath_;
            o.startFrames = runStarts_;
        }
        const auto all = Boxes();
        o.boxes.assign(all.begin() + static_cast<long>(boxesBefore), all.end());
        return o;
    }

    // Distance from a point to the segment a-b.
    static double ToSegment(double px, double py, const Point& a, const Point& b) {
        const double vx = b.x - a.x, vy = b.y - a.y, len2 = vx * vx + vy * vy;
        double t = len2 > 0 ? ((px - a.x) * vx + (py - a.y) * vy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(px - (a.x + t * vx), py - (a.y + t * vy));
    }

    // How far a point lies beyond what a polyline allows: its distance to segment i less
    // allow[i], the least over the segments (0 or below: within). Both paths are walked in order:
    // the search starts at the segment the last point matched and looks at the whole line only
    // when none of the segments after it takes the point.
    static double Beyond(double px, double py, const std::vector<Point>& line, const std::vector<double>& allow,
                         size_t& hint) {
        if (line.size() == 1) return std::hypot(px - line[0].x, py - line[0].y) - allow[0];
        const size_t segments = line.size() - 1;
        for (size_t i = hint; i < segments && i < hint + 64; ++i) {
            const double d = ToSegment(px, py, line[i], line[i + 1]) - allow[i];
            if (d <= 0) {
                hint = i;
                return d;
            }
        }
        double best = 1e300;
        for (size_t i = 0; i < segments; ++i) {
            const double d = ToSegment(px, py, line[i], line[i + 1]) - allow[i];
            if (d < best) best = d, hint = i;
        }
        return best;
    }

    // Radius of the circle through three points (huge when they lie on a line).
    static double Circumradius(const Point& a, const Point& b, const Point& c) {
        const double ab = std::hypot(b.x - a.x, b.y - a.y), bc = std::hypot(c.x - b.x, c.y - b.y);
        const double ca = std::hypot(a.x - c.x, a.y - c.y);
        const double cross = std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
        return cross > 1e-9 ? ab * bc * ca / (2 * cross) : 1e300;
    }

    // The paths of visit k, point by point: what the preview draws for the row (from its pen
    // before the row, moved onto where the run started the line) and the card's positions while
    // the run took the line. Each point of either lies within `tolerance` pulses of the other's
    // path; the preview's straight pieces are sampled every 0.2 mm. Empty when they agree.
    static std::string PathsApart(const Outcome& o, size_t k, double tolerance) {
        const double perMm = 1000.0 / kUmPerPulse;
        const Point before = k == 0 ? Point{-1, 0, 0} : o.preview[k - 1];
        const double shiftX = o.starts[k].x - before.x * perMm, shiftY = o.starts[k].y - before.y * perMm;
        std::vector<Point> drawn{{-1, o.starts[k].x, o.starts[k].y}};
        const size_t from = k == 0 ? 0 : o.previewPathEnd[k - 1];
        for (size_t i = from; i < o.previewPathEnd[k]; ++i)
            drawn.push_back({-1, o.path[i].x * perMm + shiftX, o.path[i].y * perMm + shiftY});
        // The card's frames while the run took the line; a frame of either neighbour may still
        // have been held in the delay line when the line started, so the run's own points skip
        // the first frame and its path reaches one frame into the next line.
        const size_t first = std::min(o.startFrames[k], o.run.size());
        const size_t last = k + 1 < o.startFrames.size() ? std::min(o.startFrames[k + 1], o.run.size()) : o.run.size();
        // Frames that cannot be told apart by line (the run sent the line's first or last frame
        // earlier or later than one held frame) leave the line compared at its ends.
        auto at = [&](size_t i, const Point& p) {
            return i < o.run.size() && std::hypot(o.run[i].x - p.x, o.run[i].y - p.y) <= tolerance;
        };
        const bool held = first > 0 && at(first - 1, o.starts[k]);
        if (!(at(first, o.starts[k]) || held) || (k + 1 < o.starts.size() && !at(last, o.starts[k + 1]) &&
                                                   !(last > 0 && at(last - 1, o.starts[k + 1]))))
            return "";
        std::vector<Point> ran{{-1, o.starts[k].x, o.starts[k].y}};
        for (size_t i = first; i < std::min(last + 1, o.run.size()); ++i) ran.push_back(o.run[i]);
        if (k + 1 < o.starts.size()) ran.push_back({-1, o.starts[k + 1].x, o.starts[k + 1].y});
        auto apart = [](const char* what, double x, double y, double d) {
            std::ostringstream m;
            m << what << " (" << x << ", " << y << ") lies " << d << " pulses from the other's path";
            return m.str();
        };
        // The card runs an arc between its frames' ends: a piece of the run's path lies off its
        // chord by the chord's sagitta on the circle its neighbours show.
        std::vector<double> ranAllow(ran.size(), tolerance);
        for (size_t i = 0; i + 1 < ran.size(); ++i) {
            double r = 1e300;
            if (i > 0) r = std::min(r, Circumradius(ran[i - 1], ran[i], ran[i + 1]));
            if (i + 2 < ran.size()) r = std::min(r, Circumradius(ran[i], ran[i + 1], ran[i + 2]));
            const double chord = std::hypot(ran[i + 1].x - ran[i].x, ran[i + 1].y - ran[i].y);
            ranAllow[i] += std::min(chord * chord / (8 * r), chord / 2);
        }
        size_t hint = 0;
        for (size_t i = 0; i + 1 < drawn.size() || (i == 0 && drawn.size() == 1); ++i) {
            const Point& a = drawn[i];
            const Point& b = drawn.size() == 1 ? a : drawn[i + 1];
            const int steps = std::max(1, static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / (0.2 * perMm)));
            for (int s = i == 0 ? 0 : 1; s <= steps; ++s) {
                const double x = a.x + (b.x - a.x) * s / steps, y = a.y + (b.y - a.y) * s / steps;
                const double d = Beyond(x, y, ran, ranAllow, hint);
                if (d > 0) return apart("the preview's point", x, y, d + tolerance);
            }
        }
        // The run's own points lie on what the preview draws.
        const std::vector<double> drawnAllow(drawn.size(), tolerance);
        hint = 0;
        for (size_t i = first + 1; i < last; ++i) {
            const double d = Beyond(o.run[i].x, o.run[i].y, drawn, drawnAllow, hint);
            if (d > 0) return apart("the run's point", o.run[i].x, o.run[i].y, d + tolerance);
        }
        return "";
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
        bool afterGap = false;          // the line before was an arc whose end is off its circle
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
            double centreI = 0, centreJ = 0, radius = 0;  // program units
            bool hasR = false;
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
                if (w.letter == 'I') centreI = w.Value();
                if (w.letter == 'J') centreJ = w.Value();
                if (w.letter == 'R') radius = w.Value(), hasR = true;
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
            // An arc by its centre words whose end lies off the circle through its start, or by a
            // radius that its chord barely fits or outgrows.
            const bool offCircle =
                arcWord && ((!hasR && (centreI != 0 || centreJ != 0) &&
                             std::fabs(std::hypot(centreI, centreJ) * unit -
                                       std::hypot(dx - centreI * unit, dy - centreJ * unit)) > 0.005) ||
                            (hasR && 2 * std::fabs(radius) * unit < std::hypot(dx, dy) + 0.01));
            // The way the run closes such a gap reaches into the frames of the line after it.
            const bool endsOnly = (offCircle || afterGap) &&
                                  DeliberateWord("an arc whose end is off its circle").treatment == Treatment::kEnds;
            afterGap = offCircle;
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
            // Between its ends, the path of an unscaled move too.
            if (move && !offset && !endsOnly && moveScale == 1.0 && scale == unit) {
                const std::string apart = PathsApart(o, k, kPathTolerance);
                if (!apart.empty()) {
                    ADD_FAILURE() << "line " << p.row + 1 << " \"" << g_programLines[p.row].text << "\": " << apart;
                    return count;
                }
            }
            ++count;
        }
        return count;
    }

    std::unique_ptr<cardsim::InProcessCard> card_;
    std::function<void()> boxHook_;  // guarded by mutex_
    int stopAtLine_ = -1;  // the stop is asked as the run starts this row, as Esc or 结束 ask it
    std::mutex extentMutex_;
    long long extent_[4] = {};
    std::vector<Point> runPath_;     // guarded by extentMutex_
    std::vector<size_t> runStarts_;  // guarded by extentMutex_
};

}  // namespace difftest
