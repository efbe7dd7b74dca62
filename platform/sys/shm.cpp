/*
 * Maps a named POSIX shared memory object for reading and writing, either as the side that creates
 * it or as the side that opens an existing one. Both paths drop the current view first and set the
 * pointer and size only once mmap succeeds, so a failed call leaves nothing mapped. The descriptor
 * is closed in either case, since a mapping outlives it. Clearing leftover names works from the
 * directory listing alone and touches no instance.
 */
#include "platform/sys/shm.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace sys {

namespace {

// The mask drops the file type bits, so a regular object with permissions 0644 reads "mode 0644".
std::string ModeText(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

// The creator's name goes with it, whichever way the exchange ended.
SharedMemory::~SharedMemory() {
    Unmap();
    Unlink();
}

SharedMemory::Status SharedMemory::Create(const std::string& name, size_t size) {
    Unmap();
    int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return errno == EEXIST ? Status::Exists : Status::Failed;
    name_ = name;
    // Set before the steps that can fail: Unlink does nothing without it, and the name would stay
    // behind.
    created_ = true;
    void* p = MAP_FAILED;
    // 0600 whatever the umask: the side that opens it accepts nothing else.
    if (::fchmod(fd, 0600) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0)
        p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        Unlink();
        return Status::Failed;
    }
    data_ = static_cast<char*>(p);
    size_ = size;
    return Status::Ok;
}

SharedMemory::Status SharedMemory::Open(const std::string& name, size_t size) {
    Unmap();
    int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return errno == ENOENT ? Status::Missing : Status::Failed;
    refusal_.clear();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Status::Failed;
    }
    if (st.st_uid != ::geteuid()) refusal_ = name + ": owned by another user";
    else if ((st.st_mode & 07777) != 0600) refusal_ = name + ": " + ModeText(st.st_mode) + ", not 0600";
    if (!refusal_.empty()) {
        ::close(fd);
        return Status::Refused;
    }
    // Mapping past the object's end would fault on the first write there.
    if (st.st_size < 0 || static_cast<size_t>(st.st_size) < size) {
        ::close(fd);
        return Status::TooSmall;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return Status::Failed;
    name_ = name;
    data_ = static_cast<char*>(p);
    size_ = size;
    return Status::Ok;
}

// Pointer and size are cleared even when munmap fails, so a second call finds nothing mapped and
// returns true.
bool SharedMemory::Unmap() {
    if (!data_) return true;
    int rc = ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    return rc == 0;
}

int SharedMemory::RemoveStale(const std::string& prefix, bool ownIsStale) {
    // POSIX shared memory objects live in this folder on Linux.
    const std::string folder = "/dev/shm";
    // Directory entries carry no leading slash: prefix "/job" gives the stem "job.", and the entry
    // "job.1234" leaves the digits "1234".
    const std::string stem = (prefix.size() > 1 && prefix[0] == '/' ? prefix.substr(1) : prefix) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) continue;
        const std::string digits = name.substr(stem.size());
        // At most nine digits keeps the number within a 32-bit pid, and stol cannot throw on what
        // passes.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        struct stat st;
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_uid != ::geteuid()) continue;  // another user's: never ours to remove
        // Signal 0 only probes. ESRCH alone means no such process; EPERM means one is running, so
        // its object stays.
        const bool gone = pid == ::getpid() ? ownIsStale : pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
        if (gone && ::shm_unlink(("/" + name).c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

// Only the name goes; existing mappings stay usable. The cleared flag makes a repeated call
// harmless.
void SharedMemory::Unlink() {
    if (created_) ::shm_unlink(name_.c_str());
    created_ = false;
}

}  // namespace sys
