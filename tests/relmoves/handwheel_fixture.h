// A scripted handwheel on the 1 um machine: each read takes the next (A, B, C) deltas; when the
// script runs out the stop event ends the move.
#pragma once
#include <vector>

#include "motion/arc_frame.h"
#include "motion/arc_shared.h"
#include "motion/bevel_moves.h"
#include "motion/handwheel_follow.h"
#include "runner/words.h"
#include "tests/motion/linear_fixture.h"

namespace hwtest {

struct Deltas {
    int a, b, c;
};

inline std::vector<Deltas>& Script() {
    static std::vector<Deltas> s;
    return s;
}
inline size_t& ScriptAt() {
    static size_t i = 0;
    return i;
}
inline std::vector<double>& Overrides() {
    static std::vector<double> o;
    return o;
}

// The read at which Esc goes down (none when past the script).
inline size_t& EscAt() {
    static size_t i = 0;
    return i;
}

inline void ScriptedReader(int* a, int* b, int* c) {
    Overrides().push_back(g_feedOverride.load());
    if (ScriptAt() == EscAt()) ui::SetKeyState(ui::VK_ESCAPE, true);
    Deltas d{0, 0, 0};
    if (ScriptAt() < Script().size()) d = Script()[ScriptAt()++];
    else g_stopEvent.Set();
    *a = d.a;
    *b = d.b;
    *c = d.c;
}

// A fresh script; its first read is the one the move drops at its entry.
inline void NewScript() {
    Script().assign(1, Deltas{0, 0, 0});
    ScriptAt() = 0;
}

inline void Add(int times, Deltas d) {
    for (int i = 0; i < times; ++i) Script().push_back(d);
}

struct Offset {
    double dX, dY;
};
inline std::vector<Offset>& OffsetMoves() {
    static std::vector<Offset> o;
    return o;
}
inline int RecordOffset(ui::Dc*, double dX, double dY, double, double, double, int, const char*, int) {
    OffsetMoves().push_back({dX, dY});
    return 0;
}

class HandwheelFixture : public lintest::LinearFixture {
protected:
    void SetUp() override {
        LinearFixture::SetUp();
        NewScript();
        EscAt() = 1000000;
        Overrides().clear();
        OffsetMoves().clear();
        g_handwheelReader = ScriptedReader;
        g_straightMoveExec = RecordOffset;
        arc::g_arcMessageBox = lintest::RecordMessage;
        ResetHandwheelOffsetState();
        g_stepResidueX = g_stepResidueY = 0;
        for (double& r : g_pulseRemainder) r = 0;
        g_stepCounter = 1;
        g_homingActive = 0;
        LoadRows({"G91", "G01 X10", "G01 X5", "M02"});
        g_currentLine = 1;
        Settle();
    }
    void TearDown() override {
        g_handwheelReader = ReadHandwheelDeltas;
        g_straightMoveExec = ExecLinearMove;
        g_stopEvent.Reset();
        LinearFixture::TearDown();
    }
    std::vector<lintest::Frame> TimedFrames() {
        std::vector<lintest::Frame> out;
        for (const lintest::Frame& f : Frames())
            if (!f.command && f.period[kAxisB] == 3900) out.push_back(f);
        return out;
    }
};

}  // namespace hwtest
