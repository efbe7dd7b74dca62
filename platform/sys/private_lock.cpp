#include "platform/sys/private_lock.h"
#include "platform/sys/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sys {

namespace {

// A real folder (not a link) of this user that nobody else may write into.
bool Private(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// Made 0700 inside a private parent when missing.
bool MadePrivate(const std::string& parent, const std::string& dir) {
    if (!Private(parent)) return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return Private(dir);
}

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

std::string PrivateLockFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); Absolute(runtime)) {
        const std::string dir = std::string(runtime) + "/orvex";
        if (MadePrivate(runtime, dir)) return dir;
    }
    const std::string userRun = "/run/user/" + std::to_string(::geteuid());
    if (MadePrivate(userRun, userRun + "/orvex")) return userRun + "/orvex";
    if (::geteuid() == 0 && MadePrivate("/run", "/run/orvex")) return "/run/orvex";
    if (const char* home = std::getenv("HOME"); Absolute(home)) {
        const std::string cache = std::string(home) + "/.cache";
        if (Private(home)) ::mkdir(cache.c_str(), 0700);
        if (MadePrivate(cache, cache + "/orvex")) return cache + "/orvex";
    }
    return {};
}

PrivateLock::Result PrivateLock::Take(const std::string& name) {
    Release();
    if (name.empty() || name.find('/') != std::string::npos) return Result::kNoLock;
    const std::string folder = PrivateLockFolder();
    if (folder.empty()) return Result::kNoLock;
    const std::string path = folder + "/" + name + ".lock";
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Close-on-exec, so that a program started from here never keeps the name.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return Result::kNoLock;
        if (const int rc = TakeFileLock(fd); rc != 0) return rc > 0 ? Result::kBusy : Result::kNoLock;
        // The holder before may have removed the file as it let go: only a lock on the file the
        // name leads to now counts.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd_ = fd;
            path_ = path;
            return Result::kTaken;
        }
        ::close(fd);
    }
    return Result::kNoLock;
}

void PrivateLock::Release() {
    if (fd_ < 0) return;
    // Removed while still held, so that the folder does not fill with the names of old cards.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace sys
