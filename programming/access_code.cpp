#include "programming/access_code.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "platform/sys/files.h"
#include "platform/sys/secret.h"

namespace {

// Texts longer than this are looked at only up to here: each substring costs one slow hash.
constexpr size_t kLongestTyped = 64;

struct Entry {
    std::string group;
    int level = kAccessNone;
    size_t length = 0;
    std::string hash;
};

// The digests written into a new access file; the codes themselves are nowhere in the program.
const char* const kBuiltInLines[] = {
    "jet 0 6 $y$j9T$yCZmxnli/CAWQhhyfI.7N0$BCthN4HOuGZVfYPtyVtkccIMUeY62aKkKDgHTIHyvu7",
    "jet 1 6 $y$j9T$yrI7FBvosDfdNG6klzU2z/$2wu/hsp.GS7EyNdjjRl75DUno6NZb8CHxMh13LmDMAA",
    "jet 1 1 $y$j9T$w4nc11FwsVSXmSxXNwg5Q0$QZXXZXucO7qUxT0aGOQTK1Dt6.6YqUP0PtJPNNbbjFC",
    "other 0 4 $y$j9T$tycK.63CAK5Hk/lVFbx75.$kZOMLKpoN7Kbi6EADWUKxcomtp6JPuX.mkFJsBJnsaD",
    "other 1 4 $y$j9T$5KE9THDU6MQsMKjRwn1ji0$R3LumP4PBEpc8BQDPAuRf7eP/tRb2Bck2rfTRDBQoi3",
};

std::vector<Entry> ReadEntries(const std::string& path) {
    std::vector<Entry> entries;
    auto text = sys::ReadFile(path);
    if (!text) return entries;
    sys::LineReader reader(*text);
    std::string line;
    while (reader.NextRaw(line, 512)) {
        char group[16] = {}, hash[256] = {};
        int level = -1;
        unsigned length = 0;
        if (std::sscanf(line.c_str(), "%15s %d %u %255s", group, &level, &length, hash) != 4) continue;
        if ((level != kAccessFull && level != kAccessRestricted) || length == 0 || length > kLongestTyped) continue;
        entries.push_back({group, level, length, hash});
    }
    return entries;
}

// An access file others may read loses their bits; the owner's own (a read-only bit among
// them) stay as they are.
void KeepToOwner(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
}

}  // namespace

std::string AccessFilePath() { return sys::JoinPath(g_workFolder, "sconfig\\access.dat"); }

bool EnsureAccessFile(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder.parent_path(), ec);
        // The folder of the digests is the owner's alone, whatever the umask.
        if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);
    }
    if (sys::ReadFile(path)) {
        KeepToOwner(path);
        return true;
    }
    std::string text;
    for (const char* line : kBuiltInLines) {
        text += line;
        text += '\n';
    }
    // The digests are for the owner only: the file starts out 0600 whatever the umask, and the
    // replacement keeps that.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool owned = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (owned && sys::ReplaceFile(path, text)) return true;
    ::unlink(path.c_str());
    return false;
}

int CheckAccessCode(std::string& typed, int machineType, const std::string& path) {
    const std::string group = machineType == kMachineJet ? "jet" : "other";
    const std::vector<Entry> entries = ReadEntries(path);
    const std::string_view text(typed.data(), typed.size() < kLongestTyped ? typed.size() : kLongestTyped);
    bool full = false, restricted = false;
    for (const Entry& e : entries) {
        if (e.group != group || e.length > text.size()) continue;
        // Every window is hashed, found or not, so the time does not tell where a code sits.
        bool found = false;
        for (size_t at = 0; at + e.length <= text.size(); ++at)
            found = sys::SecretMatches(text.substr(at, e.length), e.hash) || found;
        if (!found) continue;
        if (e.level == kAccessRestricted)
            restricted = true;
        else
            full = true;
    }
    sys::WipeSecret(typed);
    if (restricted) return kAccessRestricted;
    return full ? kAccessFull : kAccessNone;
}
