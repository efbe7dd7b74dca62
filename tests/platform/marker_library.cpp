// A library whose loading leaves a mark: its constructor appends MARKER_NAME and a line end to
// the file that LIBRARY_TEST_MARKER names.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void Mark() {
    const char* path = std::getenv("LIBRARY_TEST_MARKER");
    if (path == nullptr) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs(MARKER_NAME "\n", f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* MarkerName() { return MARKER_NAME; }
