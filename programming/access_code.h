// Access codes of the parameter command. Only salted hashes are kept, in "sconfig/access.dat":
// one line per code, "<group> <level> <length> <hash>", group "jet" for the jet machine type and
// "other" for every other type, level 0 full and 1 restricted.
#pragma once
#include <string>

// Levels of the parameter dialog.
constexpr int kAccessNone = -1;
constexpr int kAccessFull = 0;
constexpr int kAccessRestricted = 1;

// Path of the access file in the working folder.
std::string AccessFilePath();
// Writes the access file from the built-in digests when it is missing: 0600, in a folder made
// 0700 when it has to be made, whatever the umask. An existing file of this user loses the bits
// of group and others. False when it is missing and cannot be written.
bool EnsureAccessFile(const std::string& path);

// Level given by a typed text on a machine type: every substring of a stored code's length is
// hashed and compared; a restricted code anywhere gives the restricted level, else a full code
// the full level, else none. The text is wiped before the call returns.
int CheckAccessCode(std::string& typed, int machineType, const std::string& path);
