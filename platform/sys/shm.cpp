#include "platform/sys/shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sys {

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
    created_ = true;
    void* p = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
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
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Status::Failed;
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

bool SharedMemory::Unmap() {
    if (!data_) return true;
    int rc = ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    return rc == 0;
}

void SharedMemory::Unlink() {
    if (created_) ::shm_unlink(name_.c_str());
    created_ = false;
}

}  // namespace sys
