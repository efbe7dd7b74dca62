#include "platform/sys/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace sys {

int TakeFileLock(int fd) {
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? 1 : -1;
}

FolderLock::Result FolderLock::Take(const std::string& folder) {
    Release();
    const std::string dir = folder.empty() ? std::string(".") : folder;
    // Close-on-exec, so that a program started from here never keeps the folder locked.
    int fd = ::open((dir + "/.orvex.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A folder the user may not write into has no room for the file: the folder itself is locked.
    if (fd < 0) fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result::kNoLock;
    if (const int rc = TakeFileLock(fd); rc != 0) return rc > 0 ? Result::kBusy : Result::kNoLock;
    fd_ = fd;
    return Result::kTaken;
}

void FolderLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace sys
