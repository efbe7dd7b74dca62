// Named shared memory between two programs (shm_open and mmap), mapped whole.
#pragma once
#include <cstddef>
#include <string>

namespace sys {

class SharedMemory {
public:
    enum class Status { Ok, Exists, Missing, TooSmall, Refused, Failed };

    SharedMemory() = default;
    // Unmaps; an object this one created is also unlinked.
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates a new object of that size (O_CREAT | O_EXCL | O_RDWR, mode 0600) and maps it;
    // Exists when one of that name is there already. A failure after creation unlinks it.
    Status Create(const std::string& name, size_t size);
    // Opens an existing object for reading and writing (never creating one) and maps size
    // bytes; TooSmall when it holds fewer. Refused, with the reason in Refusal(), when the object
    // is not this user's own or not mode 0600: another user could have made it to read what is
    // written, or could read it.
    Status Open(const std::string& name, size_t size);
    // Why the last Open was refused: "<name>: <reason>".
    const std::string& Refusal() const { return refusal_; }

    char* Data() const { return data_; }
    size_t Size() const { return size_; }
    // Unmaps the view; false when that fails.
    bool Unmap();
    // Removes the name (the creator does it once the answer is read).
    void Unlink();

    // Removes the objects named prefix + "." + a process id that belong to this user and whose
    // creator no longer runs; the one of this process's own id counts as left by an earlier
    // process of that number when ownIsStale is set. Returns how many went.
    static int RemoveStale(const std::string& prefix, bool ownIsStale);

private:
    std::string name_;
    char* data_ = nullptr;
    size_t size_ = 0;
    bool created_ = false;
    std::string refusal_;
};

}  // namespace sys
