// A started program's fixture with the card emulator on loopback: the demo settings, the card's
// address and a free local port in the environment, the emulator's port beside them.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/wait.h"
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/server.h"

class CardOnLoopback : public StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        CopyDemo();
        ::setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
        ::setenv("ORVEX_LOCAL_PORT", std::to_string(FreePort()).c_str(), 1);
        ASSERT_TRUE(server_.Start(0x7F000001u, 0));
        ::setenv("ORVEX_CARD_PORT", std::to_string(server_.Port()).c_str(), 1);
    }
    void TearDown() override {
        server_.card().SetFrameHook(nullptr);
        StartupFixture::TearDown();
        server_.Stop();
    }
    cardsim::Server server_;
};
