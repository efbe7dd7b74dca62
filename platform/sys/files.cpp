/*
 * Maps Windows-style paths to existing Linux files, and reads, replaces and inspects files.
 * MapPath resolves a path one component at a time through MatchEntry, and JoinPath passes its
 * result through it. ReplaceFile writes a temporary file beside the target and renames it into
 * place, first clearing leftovers in folders this process has not yet swept. The process id in
 * each temporary name lets that sweep tell a running writer from a dead one. LineReader walks a
 * text held elsewhere, which must outlive it.
 */
#include "platform/sys/files.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace sys {

namespace {

// Finds the entry of dir whose name equals name ignoring case; the exact name wins.
std::string MatchEntry(const std::string& dir, const std::string& name) {
    std::string probe = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
    struct stat st;
    // An exact match saves scanning the folder and settles the choice when names differ only in
    // case.
    if (::stat(probe.c_str(), &st) == 0) return name;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return name;
    std::string found = name;
    // With several matches, the first one the system lists wins.
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

std::string MapPath(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    std::vector<std::string> parts;
    bool absolute = !p.empty() && p[0] == '/';
    size_t start = 0;
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos) slash = p.size();
        // Empty components are dropped, so "a//b/" gives just "a" and "b".
        if (slash > start) parts.push_back(p.substr(start, slash - start));
        start = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    std::string dir = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string name = (part == "." || part == "..") ? part : MatchEntry(dir, part);
        if (!out.empty() && out.back() != '/') out += '/';
        out += name;
        // The next component is looked up under the spelling found on disk, not the one the caller
        // wrote.
        dir = out;
    }
    return out.empty() ? p : out;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
    joined += name;
    return MapPath(joined);
}

std::optional<std::string> ReadFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string data;
    // Read straight into one string of the file's size; a file that grows meanwhile, or one
    // whose size the system does not tell, takes the rest by blocks.
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data.resize(static_cast<size_t>(st.st_size));
        // Cuts the string to the bytes really read, in case the file shrank after its size was
        // taken.
        data.resize(std::fread(data.data(), 1, data.size(), f));
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return data;
}

namespace {

constexpr char kTempPrefix[] = ".orvex-";  // ".orvex-<pid>-XXXXXX": the pid tells whose it is

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The pid a temporary file name carries; 0 for an older name without one (".orvex-XXXXXX").
bool TempOwner(const char* name, pid_t& pid) {
    // Leaves out the terminating zero, which sizeof counts.
    size_t n = sizeof kTempPrefix - 1;
    if (std::strncmp(name, kTempPrefix, n) != 0) return false;
    const char* p = name + n;
    const char* dash = std::strchr(p, '-');
    if (!dash) {
        pid = 0;
        return std::strlen(p) == 6;
    }
    if (dash == p || std::strlen(dash + 1) != 6) return false;
    long v = 0;
    for (const char* q = p; q < dash; ++q) {
        // The limit is tested before the multiplication, so v stays at 999999999 or less and fits
        // a pid_t.
        if (*q < '0' || *q > '9' || v > 99999999) return false;
        v = v * 10 + (*q - '0');
    }
    pid = static_cast<pid_t>(v);
    return true;
}

std::mutex g_sweptMutex;
std::set<std::string> g_swept;  // folders already cleared in this process

}  // namespace

// Signal 0 sends nothing and only asks whether the process exists. Any error but ESRCH, such as a
// lack of permission, counts as still running. A name without a pid has no owner to ask about and
// is treated as left over.
int RemoveStaleTempFiles(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return 0;
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = 0;
        if (!TempOwner(e->d_name, pid)) continue;
        // A writer that still runs keeps its file; only a dead one's is left over.
        if (pid != 0 && (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)) continue;
        std::string full = (folder == "/" ? "" : folder) + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a link or folder with a matching name is left alone.
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(full.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

bool ReplaceFile(const std::string& pathArg, std::string_view content) {
    // A link is followed: the file it names is the one replaced, as writing it would do.
    std::string path = pathArg;
    struct stat lst;
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real)) path = real;
    }
    // Refuse where opening the file for writing would: a read-only file stays as it is.
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        // The owner's write bit is the read-only attribute: it holds for root too, whom the
        // system itself would let write.
        if (!(st.st_mode & S_IWUSR)) return false;
        // Opened without O_TRUNC, so this tests access and leaves the content as it is. O_NONBLOCK
        // keeps a pipe without a reader from blocking the call.
        int probe = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return false;
        ::close(probe);
        if (!S_ISREG(st.st_mode)) return false;
    }
    std::string dir = FolderOf(path);
    {
        std::lock_guard lock(g_sweptMutex);
        // insert reports true only the first time a folder is seen, so the sweep runs once per
        // folder in this process.
        if (g_swept.insert(dir).second) RemoveStaleTempFiles(dir);
    }
    // The file must be in the target's folder because rename cannot move it across file systems.
    std::string tmpl = (dir == "/" ? "" : dir) + "/" + kTempPrefix + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file readable and writable by its owner only, so the mode is set
    // explicitly with fchmod below.
    mode_t mode = exists ? (st.st_mode & 07777) : 0644;
    bool ok = true;
    size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t w = ::write(fd, content.data() + done, content.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else {
            // write may take only part of the data; the loop goes on from there.
            done += static_cast<size_t>(w);
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::fchmod(fd, mode) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(name.data());
    return ok;
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // Only the owner's bit changes: 0644 becomes 0444 and then 0644 again.
    mode = readOnly ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    return ::chmod(path.c_str(), mode) == 0;
}

bool IsReadOnly(const std::string& path) {
    struct stat st;
    // A file that cannot be examined is reported as not read-only.
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IWUSR) == 0;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> CurrentDirectory() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
}

std::string ProgramFolder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink adds no terminating zero, so the length comes from its result.
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

bool LineReader::Next(std::string& line) {
    if (pos_ >= text_.size()) return false;
    size_t nl = text_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? text_.size() : nl;
    size_t stop = end;
    // Comparing with pos_ keeps an empty line from looking back into the previous one.
    if (stop > pos_ && text_[stop - 1] == '\r') --stop;
    line.assign(text_.substr(pos_, stop - pos_));
    // For "a\r\nb" the first call gives "a" and moves to 3, the second gives "b". A line end at
    // the very end of the text adds no empty line.
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return true;
}

bool LineReader::NextRaw(std::string& line, size_t n) {
    if (pos_ >= text_.size() || n < 2) return false;
    // One of the n bytes is set aside for the terminator fgets would write. With n = 4, "abcdef\n"
    // comes out as "abc", "def" and "\n".
    size_t limit = std::min(text_.size(), pos_ + n - 1);
    size_t nl = text_.find('\n', pos_);
    size_t end = (nl != std::string_view::npos && nl < limit) ? nl + 1 : limit;
    line.assign(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
}

}  // namespace sys
