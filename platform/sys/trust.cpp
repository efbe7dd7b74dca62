#include "platform/sys/trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace sys {

namespace {

std::optional<std::string> CheckOne(const std::string& path, bool folder) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + ": cannot be examined";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return path + ": not a regular file";
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return path + ": owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        // A shared temporary folder lets nobody replace what another user put there.
        const bool sticky = folder && (st.st_mode & S_ISVTX) && st.st_uid == 0;
        if (!sticky) return path + ": writable by group or others";
    }
    return std::nullopt;
}

// The file and every folder above it, as the absolute path names them.
std::optional<std::string> CheckChain(const std::filesystem::path& file) {
    if (auto why = CheckOne(file.string(), false)) return why;
    for (auto dir = file.parent_path();; dir = dir.parent_path()) {
        if (auto why = CheckOne(dir.string(), true)) return why;
        if (dir == dir.root_path() || dir.empty()) break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> UntrustedLibraryReason(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path given = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec || path.empty()) return path + ": cannot be examined";
    // Both the way the path leads and where its links end must be safe.
    if (auto why = CheckChain(given)) return why;
    char real[PATH_MAX];
    if (::realpath(given.c_str(), real) == nullptr) return path + ": cannot be examined";
    if (given != real) return CheckChain(real);
    return std::nullopt;
}

}  // namespace sys
