// A lock by name for one user's processes: an advisory lock (flock) on a file in a folder that
// only this user can write, so no other user can take the name first or fake it. The system
// lets it go when the process ends, however it ends.
#pragma once
#include <string>

namespace sys {

class PrivateLock {
public:
    enum class Result { kTaken, kBusy, kNoLock };

    PrivateLock() = default;
    PrivateLock(const PrivateLock&) = delete;
    PrivateLock& operator=(const PrivateLock&) = delete;
    ~PrivateLock() { Release(); }

    // kBusy when another process holds the name; kNoLock when no private folder or no lock can
    // be had. `name` becomes a file name: it must not contain '/'.
    Result Take(const std::string& name);
    void Release();

private:
    int fd_ = -1;
    std::string path_;
};

// The folder the locks live in: $XDG_RUNTIME_DIR, else /run/user/<uid>, else /run/orvex for
// root, else ~/.cache/orvex; only a folder that belongs to this user (made 0700 where missing)
// and that nobody else may write into. Empty when there is none.
std::string PrivateLockFolder();

}  // namespace sys
