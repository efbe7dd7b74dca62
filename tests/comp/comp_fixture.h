// Compensation under test: the window filled from program text in incremental mode, forward,
// with message boxes answered and kept.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "platform/ui/msgbox.h"
#include "program/store.h"
#include "runner/comp.h"
#include "runner/words.h"

namespace comptest {

constexpr double kPi = 3.14159265358979323846;

// "G02 X.. Y.. I.. J.." of an arc of radius R that starts at `start` (rad, seen from its centre)
// and turns by `sweep` (rad) in the word's direction.
inline std::string ArcText(int kind, double R, double start, double sweep) {
    const double end = kind == 2 ? start - sweep : start + sweep;
    const double x = R * (std::cos(end) - std::cos(start)), y = R * (std::sin(end) - std::sin(start));
    const double i = -R * std::cos(start), j = -R * std::sin(start);
    char text[128];
    std::snprintf(text, sizeof text, "G0%d X%.12f Y%.12f I%.12f J%.12f", kind, x, y, i, j);
    return text;
}

inline std::string LineText(double length, double direction) {
    char text[96];
    std::snprintf(text, sizeof text, "G01 X%.12f Y%.12f", length * std::cos(direction),
                  length * std::sin(direction));
    return text;
}

class CompTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_distanceMode = 91;
        g_moveInterruptState = 3;
        g_runDirection = 1;
        g_pathPointIndex = 0;
        g_currentLine = 0;
        g_lastLineIndex = 0;
        SetProgramRow(0, "");
        SetProgramRow(1, "");
        for (double& v : g_lastProgPos) v = 0;
        for (auto& e : g_compWindow) e = CompElement{};
        ui::SetResponder([this](const ui::Request& r) {
            boxes.push_back(r.text);
            return ui::IDOK;
        });
    }
    void TearDown() override { ui::SetResponder({}); }

    // Reads one element of `text` into the next slot; the reader's result.
    int Read(const std::string& text) {
        SplitTextIntoWords(text.c_str(), nullptr);
        int n = 0;
        while (n < kWordSlots && g_lineWords[n].text[0] != ' ' && g_lineWords[n].text[0] != '\0') ++n;
        g_lineWordCount = n;
        g_wordIndex = 0;
        return runner::ReadCompElement(st);
    }

    // The corner of two elements on `side` with the radius r; the corner's result.
    int Corner(const std::string& first, const std::string& second, int side, double r) {
        st = RunState{};
        g_compSide = side;
        g_compRadius = r;
        g_cornerP1[0] = g_cornerP1[1] = g_cornerP2[0] = g_cornerP2[1] = 99;  // a previous corner's
        EXPECT_EQ(Read(first), 0);
        EXPECT_EQ(Read(second), 0);
        EXPECT_EQ(st.compSlot, 2);
        return runner::ComputeCompCorner(st);
    }

    RunState st;
    std::vector<std::string> boxes;
};

}  // namespace comptest
