/*
 * Parses a text file into a list of entries, matches keys and names without regard to ASCII letter
 * case, and writes the list back whole. Lookups go through RegReadAll, which loads the file afresh
 * on each call and takes no lock: the file is swapped by a rename, so a reader gets the old store
 * or the new one. Changes go through RegUpdate, which holds WriterLock from before the read until
 * after the replacement, so that no writer undoes another's change. RecentFileList edits a copy in
 * memory; only its Load and Save touch the store.
 */
#include "platform/sys/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/sys/files.h"
#include "platform/sys/text.h"

namespace sys {

namespace {

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 letters must match
// exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The store is one "key<TAB>name<TAB>value" line per value; '%', tab, CR and LF inside a field
// are written as %25, %09, %0D and %0A so that any text survives a round trip.
std::string Escape(std::string_view s) {
    // '%' is escaped too, so that the plain text "%09" is stored as "%2509" and comes back as
    // itself, not as a tab.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '%': out += "%25"; break;
            case '\t': out += "%09"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is kept, so "50%" reads as it stands. "%25" gives
        // 2 * 16 + 5 = 37, which is '%'. A decoded character is not looked at again: "%2509" ends
        // as "%09".
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Lines of the first form of the store, "key\name<TAB>value", are read as such; they are
// written back in the keyed form on the next change.
std::vector<RegEntry> Parse(std::string_view text) {
    std::vector<RegEntry> entries;
    LineReader reader(text);
    std::string line;
    while (reader.Next(line)) {
        if (line.empty()) continue;
        size_t t1 = line.find('\t');
        if (t1 == std::string::npos) continue;
        // Format writes the second tab even when the name is empty, and Escape leaves no tab
        // inside a field, so a second tab is what tells the keyed form from the first one.
        size_t t2 = line.find('\t', t1 + 1);
        RegEntry e;
        if (t2 == std::string::npos) {
            // "A\B\Path", a tab and "x" give key "A\B", name "Path" and value "x". Without a
            // backslash the key is empty and the whole field is the name. Fields of this form are
            // not unescaped.
            std::string full = line.substr(0, t1);
            size_t bs = full.rfind('\\');
            e.key = bs == std::string::npos ? std::string() : full.substr(0, bs);
            e.name = bs == std::string::npos ? full : full.substr(bs + 1);
            e.value = line.substr(t1 + 1);
        } else {
            e.key = Unescape(std::string_view(line).substr(0, t1));
            e.name = Unescape(std::string_view(line).substr(t1 + 1, t2 - t1 - 1));
            e.value = Unescape(std::string_view(line).substr(t2 + 1));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string Format(const std::vector<RegEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out.append(Escape(e.key)).append(1, '\t').append(Escape(e.name)).append(1, '\t');
        out.append(Escape(e.value)).append(1, '\n');
    }
    return out;
}

bool SameName(std::string_view a, std::string_view b) { return RegSameKey(a, b); }

// Makes each folder above the file, outermost first: for "/a/b/registry" that is "/a", then
// "/a/b". Errors are ignored, since most folders exist already; if one is really missing, opening
// the lock file fails and RegUpdate returns false.
void MakeFolders(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    for (size_t p = 1; p <= slash; ++p)
        if (path[p] == '/') ::mkdir(path.substr(0, p).c_str(), 0755);
}

// Holds an exclusive lock on "<store>.lock" for its lifetime. The store itself can't carry the
// lock: it is replaced by a rename, and a writer would lock a file already gone.
class WriterLock {
public:
    explicit WriterLock(const std::string& store) {
        // An flock belongs to the open file, so two threads that each open it here shut each other
        // out just as two processes do. The lock file stays after use: if it were removed, a
        // waiter could end up with a lock on a file that the name no longer leads to.
        fd_ = ::open((store + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~WriterLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

// A variable that is set but empty counts as not set. With none of the three to go by, the store
// is "./orvex/registry" under the current folder.
std::string RegistryPath() {
    if (const char* p = std::getenv("ORVEX_REGISTRY"); p && *p) return std::string(p);
    const char* x = std::getenv("XDG_CONFIG_HOME");
    const char* h = std::getenv("HOME");
    const std::string_view base = (x && *x) ? std::string_view(x) : (h && *h) ? std::string_view(h) : std::string_view(".");
    const std::string_view tail = (x && *x) ? "/orvex/registry" : (h && *h) ? "/.config/orvex/registry" : "/orvex/registry";
    std::string path;
    path.reserve(base.size() + tail.size());
    path.append(base).append(tail);
    return path;
}

bool RegSameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The character after the prefix must be a backslash, so "CLSID\X" lies within "CLSID" but
// "CLSIDX" does not. An empty parent contains every key.
bool RegKeyWithin(std::string_view key, std::string_view parent) {
    if (key.size() < parent.size()) return false;
    if (!RegSameKey(key.substr(0, parent.size()), parent)) return false;
    return key.size() == parent.size() || parent.empty() || key[parent.size()] == '\\';
}

std::vector<RegEntry> RegReadAll() {
    auto text = ReadFile(RegistryPath());
    if (!text) return {};
    return Parse(*text);
}

// Each call reads and parses the whole store; a caller that needs several values of one key gets
// them with a single read from RegEntriesUnder. Of duplicate entries the first in the file counts.
std::optional<std::string> RegGetValue(std::string_view key, std::string_view name) {
    for (auto& e : RegReadAll())
        if (RegSameKey(e.key, key) && SameName(e.name, name)) return e.value;
    return std::nullopt;
}

bool RegKeyExists(std::string_view key) {
    for (auto& e : RegReadAll())
        if (RegKeyWithin(e.key, key)) return true;
    return false;
}

std::vector<RegEntry> RegEntriesUnder(std::string_view key) {
    std::vector<RegEntry> out;
    for (auto& e : RegReadAll())
        if (RegKeyWithin(e.key, key)) out.push_back(std::move(e));
    return out;
}

// The lock is held while `change` runs, so `change` must not call RegUpdate, RegSetValue,
// RegDeleteKey or RecentFileList::Save: they would wait for the lock their own caller holds. When
// there is no store yet, `change` starts from an empty list.
bool RegUpdate(const std::function<bool(std::vector<RegEntry>&)>& change) {
    const std::string path = RegistryPath();
    MakeFolders(path);
    WriterLock lock(path);
    if (!lock.Held()) return false;
    std::vector<RegEntry> entries;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        // A store that exists but can't be read is never replaced by a smaller one.
        auto text = ReadFile(path);
        if (!text) return false;
        entries = Parse(*text);
    }
    if (!change(entries)) return false;
    return ReplaceFile(path, Format(entries));
}

void RegPut(std::vector<RegEntry>& entries, std::string_view key, std::string_view name,
            std::string_view value) {
    // Only the value is replaced: the entry keeps its place and the letter case its key and name
    // were first written with.
    for (auto& e : entries) {
        if (RegSameKey(e.key, key) && SameName(e.name, name)) {
            e.value = value;
            return;
        }
    }
    entries.push_back(RegEntry{std::string(key), std::string(name), std::string(value)});
}

// An empty key removes every entry, since RegKeyWithin puts all keys within it.
size_t RegRemoveKey(std::vector<RegEntry>& entries, std::string_view key) {
    const size_t before = entries.size();
    std::erase_if(entries, [&](const RegEntry& e) { return RegKeyWithin(e.key, key); });
    return before - entries.size();
}

bool RegRemoveValue(std::vector<RegEntry>& entries, std::string_view key, std::string_view name) {
    const size_t before = entries.size();
    std::erase_if(entries, [&](const RegEntry& e) { return RegSameKey(e.key, key) && SameName(e.name, name); });
    return before != entries.size();
}

bool RegSetValue(std::string_view key, std::string_view name, std::string_view value) {
    return RegUpdate([&](std::vector<RegEntry>& entries) {
        RegPut(entries, key, name, value);
        return true;
    });
}

bool RegDeleteKey(std::string_view key) {
    return RegUpdate([&](std::vector<RegEntry>& entries) {
        RegRemoveKey(entries, key);
        return true;
    });
}

RecentFileList::RecentFileList(std::string key, size_t capacity)
    : key_(std::move(key)), capacity_(capacity) {}

// Numbers are compared as numbers, so "File10" comes after "File2". Names whose number is not
// within 1 to capacity_ are passed over, and gaps close up: "File1" and "File3" load as the first
// and second entry.
void RecentFileList::Load() {
    entries_.clear();
    std::vector<std::pair<int, std::string>> found;
    for (auto& e : RegReadAll()) {
        if (!RegSameKey(e.key, key_) || e.name.size() < 5 || !RegSameKey(e.name.substr(0, 4), "File")) continue;
        int n = std::atoi(e.name.c_str() + 4);
        if (n >= 1 && static_cast<size_t>(n) <= capacity_) found.emplace_back(n, e.value);
    }
    std::sort(found.begin(), found.end());
    for (auto& f : found) entries_.push_back(f.second);
}

// The old numbered values go first, so that a list that has become shorter leaves no higher number
// behind. The entries are then numbered from 1 in list order, which is the order Load restores.
bool RecentFileList::Save() const {
    return RegUpdate([&](std::vector<RegEntry>& entries) {
        std::erase_if(entries, [&](const RegEntry& e) {
            return RegSameKey(e.key, key_) && e.name.size() >= 5 && RegSameKey(e.name.substr(0, 4), "File");
        });
        for (size_t i = 0; i < entries_.size(); ++i)
            entries.push_back(RegEntry{key_, "File" + std::to_string(i + 1), entries_[i]});
        return true;
    });
}

// Paths are compared exactly, letter case included. The change stays in memory until Save.
void RecentFileList::Add(const std::string& path) {
    entries_.erase(std::remove(entries_.begin(), entries_.end(), path), entries_.end());
    entries_.insert(entries_.begin(), path);
    if (entries_.size() > capacity_) entries_.resize(capacity_);
}

void RecentFileList::Remove(size_t index) {
    if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<long>(index));
}

}  // namespace sys
