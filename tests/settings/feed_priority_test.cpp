// A refused real-time priority is told once: one status-bar text and one line in the day's log,
// however many feeding threads meet it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/feed_priority.h"
#include "core/log.h"
#include "core/state.h"
#include "tests/common/without_realtime.h"
#include "tests/settings/fixture.h"

using namespace settings_test;

namespace {

class FeedPriority : public ScratchFolder {};

TEST_F(FeedPriority, RefusalToldOnceInTheStatusBarAndTheLog) {
    const std::string dir = dir_;
    // The body reports by return value: 1 is a wrong number of status texts, 2 a log without the
    // message and its limit, 3 a repeated log line.
    const int rc = testrt::InChildWithoutRealTime([dir] {
        setenv("TZ", "UTC", 1);
        tzset();
        SetLogFolder(dir);
        // The last second of a UTC day: in a zone ahead of UTC the line would land in the next
        // day's file, hence the fixed TZ.
        SetLogClock([] { return std::time_t{1797292799}; });  // 2026-12-14
        g_chineseUi = 0;
        // Static so that the setter can use them without a capture, atomic since the run thread
        // may call it too.
        static std::atomic<int> texts{0}, otherPanes{0};
        SetStatusPaneSetter([](int pane, const char* text) {
            if (pane != 1) ++otherPanes;
            else if (std::string(text).find("Real-time priority not granted") == 0) ++texts;
            return 0;
        });
        ProbeFeedPriority();
        // After the probe, a feeding thread and then this thread ask for the priority; neither may
        // repeat the message.
        std::thread run([] { EnterFeedPriority("orvex-run"); });
        run.join();
        EnterFeedPriority("orvex-home");
        if (texts.load() != 1 || otherPanes.load() != 0) return 1;
        std::ifstream in(dir + "/2026-12-14.log");
        std::stringstream log;
        log << in.rdbuf();
        const std::string text = log.str();
        const size_t first = text.find("Real-time priority not granted");
        if (first == std::string::npos || text.find("rtprio limit 0", first) == std::string::npos) return 2;
        if (text.find("Real-time priority not granted", first + 1) != std::string::npos) return 3;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
