// cardsim: a motion-card emulator on a loopback address, for tests and the demo.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/cardsim/server.h"

namespace {

// The handlers only set these flags, since little else is permitted inside a signal handler.
// main's loop polls them and does the actual work on its own thread.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_fallSilent = 0;
void OnSignal(int) { g_stop = 1; }
void OnFallSilent(int) { g_fallSilent = 1; }  // SIGUSR1: the card stops answering for good

void Usage() {
    std::fprintf(stderr,
                 "usage: cardsim [--address 127.x.y.z] [--port N] [--record FILE]\n"
                 "               [--mode realtime|fast] [--silent N] [--late MS]\n"
                 "               [--inputs B6,B7,B8,B9] [--counters A,B,C]\n"
                 "               [--switch INPUT,CENTER,HALFWIDTH]... [--switch-at INPUT,N]...\n"
                 "SIGUSR1 makes the card fall silent (frames still recorded, none answered).\n");
}

// Accepts the text only if all of it is a number within lo..hi: "12x" and "" fail. Base 0 means
// "0x10" reads as 16 and "010" as 8. out is written even on failure, so callers must check the
// result first.
bool ParseInt(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 0);
    return end != text && *end == '\0' && out >= lo && out <= hi;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1", record;
    // long because ParseInt fills a long; the ranges given below make the later casts lossless.
    long port = 1000, silent = 0, late = 0;
    cardsim::Mode mode = cardsim::Mode::kRealTime;
    uint8_t inputs[4] = {};
    long counters[3] = {};
    struct SwitchArg {
        long input, center, half;
        // True for --switch-at: center then holds its N and half stays 0.
        bool at;
    };
    std::vector<SwitchArg> switches;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        }
        // Every option but help takes a value, so one at the end of the line is an error.
        if (!value) {
            Usage();
            return 2;
        }
        ++i;
        bool ok = true;
        if (arg == "--address") address = value;
        else if (arg == "--port") ok = ParseInt(value, 0, 65535, port);
        else if (arg == "--record") record = value;
        else if (arg == "--mode") {
            if (std::strcmp(value, "fast") == 0) mode = cardsim::Mode::kFast;
            else if (std::strcmp(value, "realtime") == 0) mode = cardsim::Mode::kRealTime;
            else ok = false;
        } else if (arg == "--silent") ok = ParseInt(value, 0, 1000000, silent);
        else if (arg == "--late") ok = ParseInt(value, 0, 60000, late);
        else if (arg == "--switch") {
            SwitchArg sw{};
            const std::string list = value;
            // c2 is also npos when the first comma is missing, so testing c2 covers both. For
            // "3,5000,20", c1 is 1 and c2 is 6, and the middle item is 4 characters from position
            // 2.
            const size_t c1 = list.find(','), c2 = c1 == std::string::npos ? c1 : list.find(',', c1 + 1);
            ok = c2 != std::string::npos && ParseInt(list.substr(0, c1).c_str(), 0, 17, sw.input) &&
                 ParseInt(list.substr(c1 + 1, c2 - c1 - 1).c_str(), -2000000000L, 2000000000L, sw.center) &&
                 ParseInt(list.substr(c2 + 1).c_str(), 0, 2000000000L, sw.half);
            if (ok) switches.push_back(sw);
        } else if (arg == "--switch-at") {
            SwitchArg sw{};
            sw.at = true;
            const std::string list = value;
            const size_t c1 = list.find(',');
            ok = c1 != std::string::npos && ParseInt(list.substr(0, c1).c_str(), 0, 17, sw.input) &&
                 ParseInt(list.substr(c1 + 1).c_str(), -2000000000L, 2000000000L, sw.center);
            if (ok) switches.push_back(sw);
        }
        else if (arg == "--inputs" || arg == "--counters") {
            const bool isInputs = arg == "--inputs";
            std::string list = value;
            size_t pos = 0;
            for (int k = 0; k < (isInputs ? 4 : 3) && ok; ++k) {
                const size_t comma = list.find(',', pos);
                const std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                long v = 0;
                // The counter range spans both signed and unsigned 16-bit values.
                ok = ParseInt(item.c_str(), isInputs ? 0 : -32768, isInputs ? 255 : 65535, v);
                if (isInputs) inputs[k] = static_cast<uint8_t>(v);
                else counters[k] = v;
                if (comma == std::string::npos) {
                    // A list that ends early is refused: "1,2" for --inputs runs out of commas at
                    // k = 1, not 3.
                    ok = ok && k == (isInputs ? 3 : 2);
                    break;
                }
                pos = comma + 1;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "cardsim: bad option %s %s\n", arg.c_str(), value);
            Usage();
            return 2;
        }
    }
    // Checked before the server exists, so a refused address opens no socket and no record file.
    // Bad arguments exit with 2, later failures with 1.
    const auto parsed = net::ParseIPv4(address);
    if (!parsed || !net::IsLoopback(*parsed)) {
        std::fprintf(stderr, "cardsim: %s is not a loopback address (127.0.0.0/8); refused\n", address.c_str());
        return 2;
    }

    cardsim::Server server;
    // All card settings come before Start, which launches the thread that calls the card's Answer.
    server.card().SetMode(mode);
    server.card().SetSilentFirst(static_cast<int>(silent));
    server.card().SetReplyDelayMs(static_cast<int>(late));
    server.card().SetInputs(inputs);
    server.card().SetCounters(static_cast<int>(counters[0]), static_cast<int>(counters[1]),
                              static_cast<int>(counters[2]));
    for (const SwitchArg& sw : switches) {
        if (sw.at) server.card().SetSwitchAt(static_cast<int>(sw.input), sw.center);
        else server.card().SetSwitch(static_cast<int>(sw.input), sw.center, sw.half);
    }
    server.card().KeepFrames(false);  // the record file keeps them
    if (!server.card().SetRecordFile(record)) {
        std::fprintf(stderr, "cardsim: cannot write %s\n", record.c_str());
        return 1;
    }
    if (!server.Start(*parsed, static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "cardsim: cannot listen on %s:%ld\n", address.c_str(), port);
        return 1;
    }
    // Installed before the listening line is printed, so a parent that waits for that line can
    // signal at once without the default action killing the process.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGUSR1, OnFallSilent);
    // Port() gives the port really bound, which differs from the option for --port 0. The flush
    // matters when stdout is a pipe, where the line would otherwise sit in the buffer.
    std::printf("cardsim listening on %s:%u\n", address.c_str(), server.Port());
    std::fflush(stdout);
    while (!g_stop) {
        if (g_fallSilent) {
            g_fallSilent = 0;
            // Uses the setter behind --silent, with a count far above the 1000000 that option
            // accepts.
            server.card().SetSilentFirst(1000000000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Joins the server thread, so no frame is being answered while the kept line is read. This can
    // take about 50 ms, the longest receive wait.
    server.Stop();
    // The pulses the card kept close the record (and go to standard output).
    const std::string kept = server.card().KeptLine();
    std::printf("%s\n", kept.c_str());
    // Appends, so the recorded frames stay. If reopening fails, the line is still on standard
    // output and the exit code remains 0.
    if (!record.empty())
        if (FILE* f = std::fopen(record.c_str(), "a")) {
            std::fprintf(f, "%s\n", kept.c_str());
            std::fclose(f);
        }
    return 0;
}
