// A stand-in for the outside CAM program: tells where it was started, may write a program
// file, waits when told to, and answers through the hand-back memory as it is told.
//   STANDIN_CWD_OUT   file that gets the current directory at start
//   STANDIN_FILE      name of a file to write in the current directory, STANDIN_CONTENT its text
//   STANDIN_RELEASE   wait (at most 20 s) until this file exists before answering
//   STANDIN_ANSWER    the name to hand back; "@unterminated" fills 200 bytes without a zero;
//                     unset leaves "NULL"
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sys/shm.h"
#include "shapes/handback.h"

namespace {
const char* Env(const char* name) { return std::getenv(name); }
}  // namespace

int main() {
    if (const char* out = Env("STANDIN_CWD_OUT")) {
        char buf[4096];
        std::ofstream(out) << (::getcwd(buf, sizeof buf) ? buf : "");
    }
    if (const char* file = Env("STANDIN_FILE")) {
        const char* content = Env("STANDIN_CONTENT");
        std::ofstream(file, std::ios::binary) << (content ? content : "");
    }
    if (const char* release = Env("STANDIN_RELEASE")) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const char* answer = Env("STANDIN_ANSWER");
    if (!answer) return 0;
    // The memory is made only after this program has started: a real one answers much later.
    sys::SharedMemory shm;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shm.Open(lintrum::HandbackMemoryName(static_cast<long>(::getppid())), lintrum::kHandbackSize) != sys::SharedMemory::Status::Ok) {
        if (std::chrono::steady_clock::now() > end) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (std::strcmp(answer, "@unterminated") == 0)
        std::memset(shm.Data(), 'x', 200);
    else
        std::memcpy(shm.Data(), answer, std::strlen(answer) + 1);
    return 0;
}
