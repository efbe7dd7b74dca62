// The registry stand-in: a small text store of keyed values, used for the recent-file list.
#pragma once
#include <string>
#include <vector>

namespace sys {

// Where the store lives: $ORVEX_REGISTRY, else $XDG_CONFIG_HOME/orvex/registry, else
// ~/.config/orvex/registry.
std::string RegistryPath();

// The most recently used files, newest first, at most `capacity` entries, kept under a
// registry key. Load and Save go through the store file; Save replaces it whole.
class RecentFileList {
public:
    RecentFileList(std::string key, size_t capacity);
    void Load();
    bool Save() const;
    void Add(const std::string& path);  // moves an existing entry to the front
    void Remove(size_t index);
    const std::vector<std::string>& Entries() const { return entries_; }

private:
    std::string key_;
    size_t capacity_;
    std::vector<std::string> entries_;
};

}  // namespace sys
