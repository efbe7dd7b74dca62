// The cardsim program: loopback only, replies, and its record of frames.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/card_link.h"
#include "core/state.h"
#include "platform/net/udp.h"

// Runs the simulator as a child process and judges it from outside, by its exit status, its
// output, its replies and its record file. Spawn sends standard output to a file, and the tests
// poll that file for the port before they talk to the program over loopback UDP. One test sends a
// frame through a socket of its own, while the last goes through the link functions the
// application code provides. A started simulator runs until SIGTERM, and WaitExit then collects it
// before its record is read.
extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
    std::vector<char*> argv;
    // The pointers lead into args, which outlives the spawn call; the list has to end with a null.
    // The first entry is the program's path, as no PATH search takes place.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating matters because the tests look for a port in this file; a line from an earlier
    // run would be taken for the new one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A file that cannot be opened reads as an empty string, so a polling loop simply tries again.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Blocks until the child ends. Death by a signal gives -1, so a 0 after SIGTERM means that the
// program caught the signal and exited by itself.
int WaitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CardsimProgram : public ::testing::Test {
protected:
    std::string Scratch(const char* name) {
        return ::testing::TempDir() + "cardsim_" + std::to_string(::getpid()) + "_" + name;
    }
};

TEST_F(CardsimProgram, RefusesAnAddressOutsideLoopback) {
    for (const char* address : {"203.0.113.7", "198.51.100.1", "0.0.0.0", "card"}) {
        SCOPED_TRACE(address);
        const pid_t pid = Spawn({CARDSIM_PATH, "--address", address, "--port", "0"}, "/dev/null");
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid), 2);
    }
}

TEST_F(CardsimProgram, AnswersAndRecordsEveryFrame) {
    const std::string out = Scratch("out.txt"), record = Scratch("frames.hex");
    // Port 0 lets the system choose a free port, which is why it has to be read back from the
    // output.
    const pid_t pid = Spawn({CARDSIM_PATH, "--address", "127.0.0.1", "--port", "0", "--record", record, "--mode",
                             "fast", "--counters", "1,2,-2", "--inputs", "0,0,0,4"},
                            out);
    ASSERT_GT(pid, 0);
    int port = 0;
    for (int i = 0; i < 100 && port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string text = Slurp(out);
        const auto at = text.find("127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) port = std::stoi(text.substr(at + 10));
    }
    ASSERT_GT(port, 0);

    net::UdpSocket s;
    ASSERT_TRUE(s.Open());
    ASSERT_TRUE(s.Bind(0x7F000001, 0));
    ASSERT_TRUE(s.Connect(0x7F000001, static_cast<uint16_t>(port)));
    uint8_t frame[kFrameBytes];
    CardCommandFrame cmd;
    cmd.code = kCardStatus;
    cmd.word = 0x0102;
    cmd.Encode(frame);
    ASSERT_TRUE(s.Send(frame, sizeof frame));
    CardReply reply;
    size_t size = 0;
    ASSERT_EQ(s.Receive(reply.bytes, sizeof reply.bytes, size, 2000), net::RecvStatus::kOk);
    EXPECT_EQ(size, static_cast<size_t>(kReplyBytes));
    // Counters and input byte 3 repeat the values given on the command line, with -2 showing that
    // the sign survives.
    EXPECT_EQ(reply.CounterA(), 1);
    EXPECT_EQ(reply.CounterB(), 2);
    EXPECT_EQ(reply.CounterC(), -2);
    EXPECT_EQ(reply.QueueLevel(), 0);
    EXPECT_EQ(reply.InputByte(3), 4);

    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    // Read only after the exit, because the closing line with the kept pulses is not there while
    // the program still runs.
    EXPECT_EQ(Slurp(record),
              "0000fc2b2b04000000000000000000552b040000000003e80000000003e8"
              "0000000003e80000000003e8000000000002000000000102\n"
              "kept 0 0 0 0 0 0\n");  // the pulses the card kept close the record
    std::remove(out.c_str());
    std::remove(record.c_str());
}

// The port the program reports on its first line of output, 0 when it never does.
int ReportedPort(const std::string& out) {
    // Up to 100 looks 20 ms apart, about two seconds, before giving up with 0.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string text = Slurp(out);
        const auto at = text.find("127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) return std::stoi(text.substr(at + 10));
    }
    return 0;
}

// Global because the message hook is a plain function pointer and cannot carry a captured object.
std::vector<std::string> g_linkMessages;
void RecordLinkMessage(const char* text) { g_linkMessages.emplace_back(text); }

TEST_F(CardsimProgram, CardAnsweringAfterTheTimeOutNeverHasItsReplyTakenForTheNextFrame) {
    // Every reply 1.25 s late: after the 1 s time-out and its 200 ms pause, before the next
    // frame's own reply. Each exchange must fail; none may take the reply of the one before.
    const std::string out = Scratch("late.txt");
    // The first frame times out at 1000 ms and the second leaves at about 1200, so the first reply
    // lands at 1250, in the middle of the second wait. The second frame's own reply would come at
    // about 2450, after its time-out at 2200.
    const pid_t pid = Spawn({CARDSIM_PATH, "--address", "127.0.0.1", "--port", "0", "--mode", "fast", "--late", "1250"},
                            out);
    ASSERT_GT(pid, 0);
    const int port = ReportedPort(out);
    ASSERT_GT(port, 0);
    net::UdpSocket probe;  // a free local port for the link
    ASSERT_TRUE(probe.Open());
    ASSERT_TRUE(probe.Bind(0x7F000001, 0));
    const std::string local = std::to_string(probe.LocalPort());
    // Closed again so that the link can bind the same port number.
    probe.Close();
    setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
    setenv("ORVEX_CARD_PORT", std::to_string(port).c_str(), 1);
    // All three settings have to be in place before InitCardSocket, which is to reach the
    // simulator through them.
    setenv("ORVEX_LOCAL_PORT", local.c_str(), 1);
    g_linkMessageBox = RecordLinkMessage;
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // A result of 1 is the failure expected here; a 0 would mean that a late reply had been
        // accepted.
        EXPECT_EQ(SendSegmentPacket(MakeIdleSegment(0)), 1);
    }
    EXPECT_EQ(g_cardFailCount.load(), 3);
    EXPECT_EQ(g_linkMessages, std::vector<std::string>(1, "板卡网络通讯故障!!!"));  // one per loss
    CloseCardSocket();
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    std::remove(out.c_str());
}

}  // namespace
