// The shared benchmark program runs on the emulator to the end point its preview shows. A test
// of its own: the 65,534 lines take minutes under the sanitizers.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/differential/differential_fixture.h"

#ifndef ORVEX_SHARED_PROGRAM
#define ORVEX_SHARED_PROGRAM ""
#endif

namespace difftest {
namespace {

// The shared benchmark program (it starts with G21 G90) ends where its preview ends.
TEST_F(Differential, SharedProgramEndsWhereItsPreviewEnds) {
#if defined(__SANITIZE_THREAD__)
    // 65,534 lines through the race checker take far longer than the suite may; the generated
    // programs keep the run thread checked.
    GTEST_SKIP() << "too long under ThreadSanitizer";
#endif
    const std::string path = ORVEX_SHARED_PROGRAM;
    if (path.empty() || !fs::exists(path)) GTEST_SKIP() << "no shared program generator beside the tree";
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Feeds read as mm/s: the same path in a sixtieth of the segments, so the emulator keeps up.
    const int unit = g_speedUnitMmPerSec.load();
    g_speedUnitMmPerSec = 1;
    const Outcome o = RunProgram(text);
    g_speedUnitMmPerSec = unit;
    ASSERT_EQ(o.result, 0);
    ASSERT_FALSE(o.preview.empty());
    const Point& last = o.preview.back();
    EXPECT_NEAR(static_cast<double>(o.keptX), last.x * 1000.0 / kUmPerPulse, 1.0);
    EXPECT_NEAR(static_cast<double>(o.keptY), last.y * 1000.0 / kUmPerPulse, 1.0);
}

}  // namespace
}  // namespace difftest
