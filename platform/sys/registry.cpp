#include "platform/sys/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/sys/files.h"

namespace sys {

std::string RegistryPath() {
    if (const char* p = std::getenv("ORVEX_REGISTRY"); p && *p) return p;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        base = ".";
    return base + "/orvex/registry";
}

RecentFileList::RecentFileList(std::string key, size_t capacity)
    : key_(std::move(key)), capacity_(capacity) {}

// The store is "key<TAB>value" lines; this list uses "<key>\File<n>" entries.
void RecentFileList::Load() {
    entries_.clear();
    auto text = ReadFile(RegistryPath());
    if (!text) return;
    LineReader reader(*text);
    std::string line;
    const std::string prefix = key_ + "\\File";
    std::vector<std::pair<int, std::string>> found;
    while (reader.Next(line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos || line.compare(0, prefix.size(), prefix) != 0) continue;
        int n = std::atoi(line.substr(prefix.size(), tab - prefix.size()).c_str());
        if (n >= 1 && static_cast<size_t>(n) <= capacity_) found.emplace_back(n, line.substr(tab + 1));
    }
    std::sort(found.begin(), found.end());
    for (auto& f : found) entries_.push_back(f.second);
}

bool RecentFileList::Save() const {
    std::string path = RegistryPath();
    std::string out;
    if (auto text = ReadFile(path)) {
        LineReader reader(*text);
        std::string line;
        const std::string prefix = key_ + "\\File";
        while (reader.Next(line))
            if (line.compare(0, prefix.size(), prefix) != 0 && !line.empty()) out += line + "\n";
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        out += key_ + "\\File" + std::to_string(i + 1) + "\t" + entries_[i] + "\n";
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        // Create the folders of the store as needed.
        for (size_t p = 1; p <= slash; ++p)
            if (path[p] == '/' || p == slash) ::mkdir(path.substr(0, p == slash ? slash : p).c_str(), 0755);
    }
    return ReplaceFile(path, out);
}

void RecentFileList::Add(const std::string& path) {
    entries_.erase(std::remove(entries_.begin(), entries_.end(), path), entries_.end());
    entries_.insert(entries_.begin(), path);
    if (entries_.size() > capacity_) entries_.resize(capacity_);
}

void RecentFileList::Remove(size_t index) {
    if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<long>(index));
}

}  // namespace sys
