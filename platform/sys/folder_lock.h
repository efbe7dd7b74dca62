// One program per working folder: an advisory lock (flock) on a file in the folder, held for
// as long as the lock object lives and let go by the system when the process dies.
#pragma once
#include <string>

namespace sys {

// flock(LOCK_EX | LOCK_NB) on fd, again after a signal: 0 taken, 1 held by another, -1 failed.
// On anything but 0 the descriptor is closed.
int TakeFileLock(int fd);

class FolderLock {
public:
    enum class Result { kTaken, kBusy, kNoLock };

    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { Release(); }

    // kBusy when another process holds the folder's lock; kNoLock when no lock can be had at
    // all there (the folder cannot be opened, or its file system has no locks).
    Result Take(const std::string& folder);
    void Release();

private:
    int fd_ = -1;
};

}  // namespace sys
