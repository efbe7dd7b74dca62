// Loading of library files: a walk from the root that checks each folder and link it passes,
// one open of the file, and the load of that open file.
#include "platform/sys/trust.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sys {

namespace {

constexpr int kMostLinks = 40;  // links followed in one path, as the kernel allows

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A folder the walk has checked, held open so that what is below it is looked up in it.
struct Folder {
    Descriptor fd;
    std::string shown;  // its path as the walk reached it, for messages
};

struct Opened {
    Descriptor fd;
    std::string refusal;
    bool missing = false;
};

bool OwnedRight(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

std::string Below(const std::string& folder, const std::string& name) {
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

// The components of a path; empty ones and "." say nothing.
std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < path.size()) {
        const size_t slash = path.find('/', i);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > i && path.substr(i, end - i) != ".") out.emplace_back(path.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

std::optional<std::string> FolderFault(const struct stat& st, const std::string& shown) {
    if (!S_ISDIR(st.st_mode)) return shown + ": not a folder";
    if (!OwnedRight(st)) return shown + ": owned by another user";
    // In a sticky folder nobody can rename or remove what another user put there.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return shown + ": writable by group or others";
    return std::nullopt;
}

std::optional<std::string> FileFault(const struct stat& st, const std::string& shown) {
    if (!S_ISREG(st.st_mode)) return shown + ": not a regular file";
    if (!OwnedRight(st)) return shown + ": owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return shown + ": writable by group or others";
    return std::nullopt;
}

Opened Refuse(std::string why, bool missing = false) {
    Opened r;
    r.refusal = std::move(why);
    r.missing = missing;
    return r;
}

// Each name is looked up in the folder held open before it and never through a link: a link is
// read and its target walked the same way, so nothing the walk has not checked is followed.
Opened OpenChecked(const std::string& path) {
    if (path.empty() || path.front() != '/') return Refuse(path + ": not an absolute path");
    std::vector<Folder> chain;  // the physical way from the root to where the walk stands
    {
        Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (root.get() < 0 || ::fstat(root.get(), &st) != 0) return Refuse("/: cannot be examined");
        if (auto why = FolderFault(st, "/")) return Refuse(*why);
        chain.push_back({std::move(root), "/"});
    }
    const std::vector<std::string> given = Components(path);
    std::deque<std::string> todo(given.begin(), given.end());
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == "..") {
            if (chain.size() > 1) chain.pop_back();
            continue;
        }
        const Folder& here = chain.back();
        const std::string shown = Below(here.shown, name);
        const bool last = todo.empty();
        // The file itself is opened for reading at once: a FIFO opens without waiting for a
        // writer and is then refused.
        Descriptor fd(last ? ::openat(here.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                           : ::openat(here.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        const bool maybeLink = last && fd.get() < 0 && errno == ELOOP;
        if (maybeLink) fd = Descriptor(::openat(here.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            const int err = errno;
            if (err == ENOENT) return Refuse(shown + ": does not exist", true);
            return Refuse(shown + ": cannot be opened (" + std::strerror(err) + ")");
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return Refuse(shown + ": cannot be examined");
        if (S_ISLNK(st.st_mode)) {
            if (!OwnedRight(st)) return Refuse(shown + ": a link owned by another user");
            if (++links > kMostLinks) return Refuse(shown + ": too many links");
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(fd.get(), "", target.data(), target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) return Refuse(shown + ": cannot be examined");
            target.resize(static_cast<size_t>(n));
            if (target.front() == '/') chain.resize(1);
            const std::vector<std::string> parts = Components(target);
            todo.insert(todo.begin(), parts.begin(), parts.end());
            continue;
        }
        if (maybeLink) return Refuse(shown + ": changed while examined");
        if (!last) {
            if (auto why = FolderFault(st, shown)) return Refuse(*why);
            chain.push_back({std::move(fd), shown});
            continue;
        }
        if (auto why = FileFault(st, shown)) return Refuse(*why);
        Opened r;
        r.fd = std::move(fd);
        return r;
    }
    return Refuse(chain.back().shown + ": not a regular file");  // the path ends in a folder
}

// The loader knows a library by the name it was loaded under, "/proc/self/fd/N": that
// descriptor stays open for the life of the process, so that no other file ever answers to the
// name, and a later load of the same file goes through it again.
std::mutex g_loadMutex;
std::map<std::pair<dev_t, ino_t>, int> g_loadedFiles;  // guarded by g_loadMutex

}  // namespace

LibraryLoad LoadTrustedLibrary(const std::string& path, int flags) {
    LibraryLoad out;
    Opened opened = OpenChecked(path);
    if (opened.fd.get() < 0) {
        out.refusal = std::move(opened.refusal);
        out.missing = opened.missing;
        return out;
    }
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        out.refusal = path + ": cannot be examined";
        return out;
    }
    std::lock_guard lock(g_loadMutex);
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    const auto known = g_loadedFiles.find(key);
    // The same inode while the kept descriptor holds it: the very file just checked.
    const int fd = known != g_loadedFiles.end() ? known->second : opened.fd.get();
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    ::dlerror();
    void* handle = ::dlopen(name.c_str(), flags);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        out.loaderError = why ? why : path + ": cannot be loaded";
        return out;
    }
    if (known == g_loadedFiles.end()) g_loadedFiles.emplace(key, opened.fd.release());
    out.handle = handle;
    return out;
}

}  // namespace sys
