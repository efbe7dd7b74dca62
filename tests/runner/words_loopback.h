// Part programs run on a thread of the test, as the panel's run thread calls the runner,
// against the card emulator on loopback.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "core/card_link.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "platform/net/udp.h"
#include "platform/ui/app.h"
#include "program/document.h"
#include "program/preview.h"
#include "program/store.h"
#include "runner/runner.h"
#include "tests/common/wait.h"
#include "tests/common/card_on_loopback.h"
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/server.h"

class WordsOnLoopback : public CardOnLoopback {
protected:

    // Starts the program (1 µm per pulse in the demo settings) and opens the program text.
    void StartWith(const std::string& program) {
        Write("part.cnc", program);
        ASSERT_TRUE(Start());
        ASSERT_EQ(g_cardPresent.load(), 1);
        Reopen(program);
    }

    // Opens another program text in the started application.
    void Reopen(const std::string& program) {
        Write("part.cnc", program);
        const std::string path = (dir_ / "part.cnc").string();
        ui::Invoke([&] {
            ASSERT_NE(g_document, nullptr);
            g_document->OnOpenDocument(path.c_str());
            g_headParkSlot = -1;
            g_parkOffsetX = 0;
            g_parkOffsetY = 0;
        });
        ASSERT_GE(g_lastLineIndex.load(), 1);
        base_ = server_.card().Kept();
    }

    // RunPartProgram in the whole-program mode on a thread of its own.
    int RunOnThread() {
        int result = -1;
        std::thread run([&] {
            g_runMode = kRunWhole;
            g_runStartLine = 0;  // a start from the first line, as the panel makes it
            result = RunPartProgram(nullptr, kRunWhole, 0, nullptr, 1);
        });
        run.join();
        return result;
    }

    // RunOnThread with a hook on every frame the card takes; the hook ends with the run.
    int RunWithHook(cardsim::Card::FrameHook hook) {
        server_.card().SetFrameHook(std::move(hook));
        const int result = RunOnThread();
        server_.card().SetFrameHook(nullptr);
        return result;
    }

    long long Kept(int axis) { return server_.card().Kept().pulses[axis] - base_.pulses[axis]; }

    cardsim::PulseTotals base_;
};
