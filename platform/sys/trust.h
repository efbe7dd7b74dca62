// Whether a library file is safe to load into this process: nobody but root or the caller can
// have put it there or can swap it later.
#pragma once
#include <optional>
#include <string>

namespace sys {

// Nothing when the file at the path (and, through links, the file it names) is a regular file
// owned by root or the caller, and neither it nor any folder above it is writable by group or
// others (a sticky folder owned by root, such as /tmp, excepted) or owned by someone else.
// Otherwise why not, naming the path at fault.
std::optional<std::string> UntrustedLibraryReason(const std::string& path);

}  // namespace sys
