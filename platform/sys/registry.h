// The registry stand-in: a text store of keyed values (component registrations, the recent-file
// list), replaced whole on every change and safe with several writers at once.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Where the store lives: $ORVEX_REGISTRY, else $XDG_CONFIG_HOME/orvex/registry, else
// ~/.config/orvex/registry.
std::string RegistryPath();

// One value: a key path with '\' between its parts ("CLSID\{...}\InprocServer32"; letter case
// is ignored when keys are compared), a value name ("" is the key's default value) and its text.
struct RegEntry {
    std::string key;
    std::string name;
    std::string value;
    bool operator==(const RegEntry&) const = default;
};

// True when both key paths name the same key (ASCII letter case ignored).
bool RegSameKey(std::string_view a, std::string_view b);
// True when key is `parent` itself or lies below it.
bool RegKeyWithin(std::string_view key, std::string_view parent);

// Every value of the store in file order; empty when there is no store yet or it can't be read.
std::vector<RegEntry> RegReadAll();
// The value, or nothing when the key or the name is absent.
std::optional<std::string> RegGetValue(std::string_view key, std::string_view name = {});
// True when the key or a key below it holds a value.
bool RegKeyExists(std::string_view key);
// The values of the key and of the keys below it, in file order.
std::vector<RegEntry> RegEntriesUnder(std::string_view key);

// Changes the store in one step. Writers (threads or processes) take turns on a lock file beside
// the store; each reads the store, lets `change` edit the entries and replaces the file whole
// (temporary file and rename). `change` returns false to leave the store as it is. False when
// the store can't be read or written or `change` declined; the file is then untouched.
bool RegUpdate(const std::function<bool(std::vector<RegEntry>&)>& change);

// Edits for use inside RegUpdate.
// Sets the value, replacing the one of the same key and name or appending a new entry.
void RegPut(std::vector<RegEntry>& entries, std::string_view key, std::string_view name,
            std::string_view value);
// Removes the key's values and every key below it; how many values went.
size_t RegRemoveKey(std::vector<RegEntry>& entries, std::string_view key);
// Removes one value; true when it was there.
bool RegRemoveValue(std::vector<RegEntry>& entries, std::string_view key, std::string_view name);

// One-value conveniences, each one RegUpdate.
bool RegSetValue(std::string_view key, std::string_view name, std::string_view value);
// True also when the key was not there.
bool RegDeleteKey(std::string_view key);

// The most recently used files, newest first, at most `capacity` entries, kept as the values
// "File1" .. "File<n>" of a key. Save rewrites only this key's values.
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
