// Loads a library file only when nobody but root or the caller can have put it there or can swap
// it later, and loads the very file that was checked.
#pragma once
#include <string>

namespace sys {

struct LibraryLoad {
    void* handle = nullptr;    // the loaded library; it stays loaded for the life of the process
    std::string refusal;       // when not loaded: "<path at fault>: <reason>"
    bool missing = false;      // not loaded because the file, or a folder on its way, does not exist
    std::string loaderError;   // the checks passed but the loader failed: its own words
};

// Walks the absolute path from the root down without following any link the walk has not
// checked: every folder on the way (also those a link leads to) must be owned by root or the
// caller and not writable by group or others unless sticky; every link must be owned by root or
// the caller. The file itself is opened once without following a link and without blocking (a
// FIFO is refused, not waited on), and must be a regular file owned by root or the caller and
// not writable by group or others. What the loader then maps is that open file, whatever the
// path names by then. dlopen flags as for dlopen; RTLD_NOLOAD and the like are not meant here.
LibraryLoad LoadTrustedLibrary(const std::string& path, int flags);

}  // namespace sys
