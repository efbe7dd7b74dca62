// The real program ended by signals in the middle of a cut of short lines, against the card
// emulator in real time, with the card answering and with the card fallen silent: the card's
// last frames switch the laser, the gas and the gate off soon after the signal, and the program
// exits with status 0 within two seconds. A second program on the same working folder is refused
// before it sends anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 4;  // the ThreadSanitizer build runs everything several times slower
#else
constexpr int kSlowdown = 1;
#endif
// Motion and outputs must be off this soon after the signal; the slack is for a loaded machine
// running a sanitizer build.
constexpr auto kStopWithin = 300ms;
constexpr auto kLoadSlack = 300ms * kSlowdown;
constexpr auto kExitWithin = 2s * kSlowdown;

// The frames an emulator records, each stamped with the time this test first saw it.
class RecordTail {
public:
    struct Frame {
        std::string hex;
        Clock::time_point seen;
    };
    explicit RecordTail(fs::path path) : path_(std::move(path)) {}

    void Poll() {
        std::ifstream in(path_, std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(offset_));
        const std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset_ += chunk.size();
        partial_ += chunk;
        const auto now = Clock::now();
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            std::string line = partial_.substr(0, nl);
            partial_.erase(0, nl + 1);
            if (!line.empty() && line.rfind("kept", 0) != 0) frames.push_back({std::move(line), now});
        }
    }
    size_t Moving() const {
        size_t n = 0;
        for (const Frame& f : frames) n += child::Active(f.hex) ? 1 : 0;
        return n;
    }

    std::vector<Frame> frames;

private:
    fs::path path_;
    size_t offset_ = 0;
    std::string partial_;
};

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-shutdown-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::copy(ORVEX_SOURCE_DIR "/demo", dir_, fs::copy_options::recursive);
    }
    void TearDown() override {
        for (pid_t* p : {&program_, &second_, &sim_, &sim2_}) child::EndChild(*p);
        fs::remove_all(dir_);
    }

    std::map<std::string, std::string> Vars(const std::string& port) const {
        return {{"ORVEX_CARD_ADDRESS", "127.0.0.1"}, {"ORVEX_CARD_PORT", port}, {"ORVEX_LOCAL_PORT", "0"},
                {"ORVEX_REGISTRY", (dir_ / "registry").string()}, {"ASAN_OPTIONS", "detect_leaks=0"},
                {"ORVEX_HEADLESS", "1"}, {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    }

    fs::path dir_;
    pid_t program_ = 0, second_ = 0, sim_ = 0, sim2_ = 0;
};

struct MidCut {
    const char* name;
    int signal;
    bool cardSilent;
};

void PrintTo(const MidCut& c, std::ostream* os) { *os << c.name; }

class ShutdownMidCut : public Shutdown, public ::testing::WithParamInterface<MidCut> {};

TEST_P(ShutdownMidCut, OutputsGoOffAtOnceAndTheProgramExitsCleanly) {
    const MidCut& c = GetParam();
    std::string port;
    sim_ = child::StartCardsim(ORVEX_CARDSIM, "realtime", dir_ / "frames.hex", dir_ / "cardsim.txt", port);
    ASSERT_FALSE(port.empty()) << "the emulator did not start";

    // Laser and gas on over a long run of 0.2 mm lines, each a couple of segments long.
    {
        std::ofstream program(dir_ / "short.cnc", std::ios::binary);
        program << "G91\nM09\nM07\n";
        for (int i = 0; i < 4000; ++i) program << "G01 X0.2 F600\n";
        program << "M08\nM10\nM02\n";
    }
    child::Environment env(Vars(port));
    program_ = child::Spawn({ORVEX_RUN_HOST, (dir_ / "short.cnc").string()}, env.get(), dir_ / "stdout.txt", dir_);
    ASSERT_GT(program_, 0);

    RecordTail record(dir_ / "frames.hex");
    const auto startBy = Clock::now() + 90s;
    while (record.Moving() < 30 && Clock::now() < startBy && child::WaitChild(program_, 20ms) == -1) record.Poll();
    ASSERT_GE(record.Moving(), 30u) << "the cut did not start\n" << child::ReadAll(dir_ / "stdout.txt");

    if (c.cardSilent) {
        ASSERT_EQ(::kill(sim_, SIGUSR1), 0);
        // Long enough for the run to meet the silence (an exchange waits a second for its reply).
        std::this_thread::sleep_for(1500ms);
        record.Poll();
    }

    const size_t before = record.frames.size();
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(program_, c.signal), 0);
    int status = -1;
    Clock::time_point exited{};
    while (Clock::now() < signalled + 20s) {
        record.Poll();
        status = child::WaitChild(program_, 2ms);
        if (status != -1) {
            exited = Clock::now();
            program_ = 0;
            break;
        }
    }
    ASSERT_NE(status, -1) << "did not end";
    std::this_thread::sleep_for(200ms);  // the emulator writes what reached it last
    record.Poll();

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(exited - signalled, kExitWithin + kLoadSlack)
        << std::chrono::duration_cast<std::chrono::milliseconds>(exited - signalled).count() << " ms";

    size_t movingAfter = 0;
    Clock::time_point lastMoving = signalled;
    for (size_t i = before; i < record.frames.size(); ++i)
        if (child::Active(record.frames[i].hex)) {
            ++movingAfter;
            lastMoving = record.frames[i].seen;
        }
    EXPECT_LE(lastMoving - signalled, kStopWithin + kLoadSlack)
        << movingAfter << " frames moved or had an output on after the signal, the last at "
        << std::chrono::duration_cast<std::chrono::milliseconds>(lastMoving - signalled).count() << " ms";
    ASSERT_GE(record.frames.size(), before + 2);
    EXPECT_TRUE(child::AllOff(record.frames[record.frames.size() - 2].hex)) << record.frames[record.frames.size() - 2].hex;
    EXPECT_TRUE(child::AllOff(record.frames.back().hex)) << record.frames.back().hex;
    // Settings written on the way out, as the window's close writes them.
    EXPECT_TRUE(fs::exists(dir_ / "registry"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownMidCut,
                         ::testing::Values(MidCut{"Sigterm", SIGTERM, false}, MidCut{"Sighup", SIGHUP, false},
                                           MidCut{"Sigquit", SIGQUIT, false},
                                           MidCut{"SigtermCardSilent", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<MidCut>& info) { return std::string(info.param.name); });

TEST_F(Shutdown, SecondOrvexOnTheSameFolderIsRefusedBeforeItSendsAnything) {
    std::string port, port2;
    sim_ = child::StartCardsim(ORVEX_CARDSIM, "fast", dir_ / "frames.hex", dir_ / "cardsim.txt", port);
    sim2_ = child::StartCardsim(ORVEX_CARDSIM, "fast", dir_ / "frames2.hex", dir_ / "cardsim2.txt", port2);
    ASSERT_FALSE(port.empty());
    ASSERT_FALSE(port2.empty());

    child::Environment env(Vars(port));
    const fs::path out = dir_ / "stdout.txt";
    program_ = child::Spawn({ORVEX_BINARY}, env.get(), out, dir_);
    ASSERT_GT(program_, 0);
    // Start-up prints the working folder twice: in the frame and before the settings are read.
    bool ready = false;
    for (int i = 0; i < 900 && !ready; ++i) {
        const std::string text = child::ReadAll(out);
        const size_t first = text.find(dir_.string());
        ready = first != std::string::npos && text.find(dir_.string(), first + 1) != std::string::npos;
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready) << child::ReadAll(out);

    // The second one talks to a card of its own: whatever it sent would be recorded there.
    child::Environment env2(Vars(port2));
    second_ = child::Spawn({ORVEX_BINARY}, env2.get(), dir_ / "stdout2.txt", dir_, dir_ / "stderr2.txt");
    ASSERT_GT(second_, 0);
    const int status = child::WaitChild(second_, 60s);
    ASSERT_NE(status, -1) << "the second one did not end";
    second_ = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = child::ReadAll(dir_ / "stderr2.txt");
    EXPECT_NE(said.find(dir_.string()), std::string::npos) << said;
    EXPECT_TRUE(said.find("已被另一个 Orvex 使用") != std::string::npos ||
                said.find("is in use by another Orvex") != std::string::npos)
        << said;
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(child::RecordedFrames(dir_ / "frames2.hex").empty());

    // The first one goes on undisturbed and ends as ever.
    ASSERT_EQ(::kill(program_, SIGTERM), 0);
    const int first = child::WaitChild(program_, 20s);
    ASSERT_NE(first, -1);
    program_ = 0;
    EXPECT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0);
}

}  // namespace
