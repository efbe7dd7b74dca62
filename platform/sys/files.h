// Files of the working folder: Windows-style path mapping, whole-file replacement, the read-only bit.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// Maps a path written with '\' separators and any letter case to the Linux path of the
// existing file (each component matched case-insensitively when the exact one is absent).
// Components that do not exist are kept as written, so the result also names new files.
std::string MapPath(std::string_view path);

// Joins the working folder and a name the way the settings paths are formed ("dir\name"),
// already mapped for Linux.
std::string JoinPath(std::string_view folder, std::string_view name);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// Writes the content to a temporary file in the same folder and renames it over the path,
// so a crash leaves either the old file or the new one, never half of one. Keeps the old
// file's permission bits. Refuses (false) wherever opening the file for writing would fail,
// and a file whose owner write bit is clear even for root: a read-only file stays read-only
// and unchanged. False on any failure (the old file is then
// untouched). The first write into a folder also clears what killed writers left there.
bool ReplaceFile(const std::string& path, std::string_view content);

// Removes the temporary files that writers which no longer run left in the folder (a save
// killed half-way); a running writer's file stays. Returns how many were removed.
int RemoveStaleTempFiles(const std::string& folder);

// The read-only attribute is the owner's write bit. False when the file cannot be changed.
bool SetReadOnly(const std::string& path, bool readOnly);
bool IsReadOnly(const std::string& path);

bool FileExists(const std::string& path);

// The current directory, or nothing on failure.
std::optional<std::string> CurrentDirectory();

// The folder of the running program.
std::string ProgramFolder();

// Lines of a text, accepting CR LF and LF; a last line without end is kept.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    // The next line without its end, or false at the end of the text.
    bool Next(std::string& line);
    // Like fgets with a buffer of n bytes: at most n-1 characters, the line end kept when it fits.
    bool NextRaw(std::string& line, size_t n);

private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace sys
