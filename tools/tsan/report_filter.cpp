// Linked into every program of the ThreadSanitizer build: leaves out a race report only when
// every access in it was made inside Qt, the X libraries, GLib, D-Bus or GStreamer (an access
// whose place cannot be told counts for neither side), or when one was and the memory is an
// object one of them allocated. Those are not
// built with ThreadSanitizer, so their own locks and atomics are invisible and their accesses to
// their own data look unordered; a report with an access of our code stays, also when that code
// runs under their event loops or callbacks, or when they copy or free our data. The suppression
// file cannot say "both": any frame of any stack matching one of its lines hides the report.
#include <dlfcn.h>

#include <cstddef>
#include <cstring>

namespace __tsan {
struct ReportDesc;
// The runtime asks this for every report it is about to print; true leaves the report out.
bool OnReport(const ReportDesc* rep, bool suppressed);
}  // namespace __tsan

extern "C" {
void* __tsan_get_current_report();
int __tsan_get_report_data(void* report, const char** description, int* count, int* stack_count, int* mop_count,
                           int* loc_count, int* mutex_count, int* thread_count, int* unique_tid_count,
                           void** sleep_trace, unsigned long trace_size);
int __tsan_get_report_mop(void* report, unsigned long idx, int* tid, void** addr, int* size, int* write, int* atomic,
                          void** trace, unsigned long trace_size);
int __tsan_get_report_loc(void* report, unsigned long idx, const char** type, void** addr, unsigned long* start,
                          unsigned long* size, int* tid, int* fd, int* suppressable, void** trace,
                          unsigned long trace_size);
}

namespace {

// File names of the uninstrumented libraries, by their start.
const char* const kLibraries[] = {
    "libQt6", "libqoffscreen", "libqxcb", "libxcb", "libX11", "libxkbcommon",
    "libglib-2.0", "libgio-2.0", "libgobject-2.0", "libgmodule-2.0", "libdbus-1",
    "libgst", "liborc-0.4",
};

bool InListedLibrary(const char* file) {
    const char* slash = std::strrchr(file, '/');
    const char* base = slash ? slash + 1 : file;
    for (const char* lib : kLibraries)
        if (std::strncmp(base, lib, std::strlen(lib)) == 0) return true;
    return false;
}

enum class Place { Inside, Outside, Unknown };

// The C and C++ runtimes are not instrumented either: what they do for a caller the checker
// cannot see (one of those libraries, or our code) is nobody's for sure.
bool InRuntime(const char* file) {
    const char* slash = std::strrchr(file, '/');
    const char* base = slash ? slash + 1 : file;
    return std::strncmp(base, "libc.so", 7) == 0 || std::strncmp(base, "libstdc++.so", 12) == 0 ||
           std::strncmp(base, "libm.so", 7) == 0 || std::strncmp(base, "ld-linux", 8) == 0;
}

// Where a stack's work was done: its first frame outside the race checker's own interceptors.
Place PlaceOf(void* const* trace, std::size_t n) {
    if (n == 0 || trace[0] == nullptr) return Place::Unknown;  // an old access whose stack is gone
    for (std::size_t i = 0; i < n && trace[i] != nullptr; ++i) {
        Dl_info info{};
        if (::dladdr(trace[i], &info) == 0 || info.dli_fname == nullptr) return Place::Outside;
        if (std::strstr(info.dli_fname, "libtsan.so")) continue;
        if (InRuntime(info.dli_fname)) return Place::Unknown;
        return InListedLibrary(info.dli_fname) ? Place::Inside : Place::Outside;
    }
    return Place::Outside;
}

Place WhereMade(void* report, unsigned long mop) {
    int tid = 0, size = 0, write = 0, atomic = 0;
    void* addr = nullptr;
    void* trace[64] = {};
    if (!__tsan_get_report_mop(report, mop, &tid, &addr, &size, &write, &atomic, trace, 64)) return Place::Unknown;
    return PlaceOf(trace, 64);
}

// Whether the memory is a heap block one of those libraries allocated: an object of theirs,
// handed from thread to thread through their own locks.
bool AllocatedInside(void* report, int locations) {
    for (int i = 0; i < locations; ++i) {
        const char* type = nullptr;
        void* addr = nullptr;
        unsigned long start = 0, size = 0;
        int tid = 0, fd = 0, suppressable = 0;
        void* trace[64] = {};
        if (!__tsan_get_report_loc(report, static_cast<unsigned long>(i), &type, &addr, &start, &size, &tid, &fd,
                                   &suppressable, trace, 64))
            continue;
        if (type && std::strcmp(type, "heap") == 0) return PlaceOf(trace, 64) == Place::Inside;
    }
    return false;
}

}  // namespace

namespace __tsan {

// Weak: a library of ours that carries a copy as well links beside the program's own.
__attribute__((weak)) bool OnReport(const ReportDesc*, bool suppressed) {
    if (suppressed) return true;
    void* report = __tsan_get_current_report();
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locations = 0, mutexes = 0, threads = 0, tids = 0;
    void* sleep[1] = {};
    if (report == nullptr || !__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locations,
                                                     &mutexes, &threads, &tids, sleep, 1))
        return false;
    if (mops < 2) return false;
    // An access whose place is unknown tells nothing either way: every access whose place is
    // known must be inside. On an object one of those libraries allocated, one access inside is
    // enough: they hand their objects on (events, images) through locks the checker cannot see.
    int inside = 0, outside = 0;
    for (int i = 0; i < mops; ++i) {
        const Place place = WhereMade(report, static_cast<unsigned long>(i));
        inside += place == Place::Inside ? 1 : 0;
        outside += place == Place::Outside ? 1 : 0;
    }
    if (inside == 0) return false;
    return outside == 0 || AllocatedInside(report, locations);
}

}  // namespace __tsan
