#include "platform/ui/filedialog.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/ui/app.h"
#include "platform/ui/internal.h"
#include "platform/ui/resource.h"

namespace ui {

namespace {

std::mutex g_handlerMutex;
FileDialogHandler g_responder;
FileDialogHandler g_front;

FileDialogHandler Handler(const FileDialogHandler& slot) {
    std::lock_guard lock(g_handlerMutex);
    return slot;
}

// The full path as the system takes it: empty names and "." dropped, and each ".." the parent
// of where the folder before it really is, links followed (after a link to a folder elsewhere,
// ".." leads into that folder's parent). Links not followed by ".." stay as named. From a ".."
// after something that is not an existing folder on, the rest stays as typed, so that it fails
// to open as the system's own lookup would.
std::string SystemPath(const std::filesystem::path& full) {
    namespace fs = std::filesystem;
    fs::path out = full.root_path();
    bool resolving = true;
    for (const fs::path& part : full.relative_path()) {
        const std::string name = part.string();
        if (resolving && (name.empty() || name == ".")) continue;
        if (resolving && name == "..") {
            std::error_code ec;
            const fs::path real = fs::canonical(out, ec);
            if (!ec && fs::is_directory(real, ec)) {
                out = real.parent_path();
                continue;
            }
            resolving = false;
        }
        out /= part;
    }
    return out.string();
}

}  // namespace

std::vector<FileFilter> ParseFileFilter(std::string_view filter) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string_view::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<FileFilter> out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty()) break;  // "||" ends the filter
        FileFilter f;
        f.name = std::string(parts[i]);
        std::string_view pats = parts[i + 1];
        size_t s = 0;
        while (s <= pats.size()) {
            size_t semi = pats.find(';', s);
            if (semi == std::string_view::npos) semi = pats.size();
            if (semi > s) f.patterns.emplace_back(pats.substr(s, semi - s));
            s = semi + 1;
        }
        out.push_back(std::move(f));
    }
    return out;
}

int LoadIcon(int id) { return Resources().Bitmap(id) ? id : 0; }

void FileDialog::Frame::SetIcon(int iconId, bool big) { (big ? bigIcon_ : smallIcon_) = iconId; }

std::string FileDialog::Frame::GetDlgItemText(int id) const {
    auto it = texts_.find(id);
    return it == texts_.end() ? std::string() : it->second;
}

FileDialog::FileDialog(bool openFileDialog, std::string defExt, std::string fileName, unsigned flags,
                       std::string_view filter)
    : m_defExt(std::move(defExt)),
      m_fileName(std::move(fileName)),
      m_flags(flags),
      open_(openFileDialog),
      filters_(ParseFileFilter(filter)) {
    frame_.SetDlgItemText(IDOK, openFileDialog ? "Open" : "Save");
    frame_.SetDlgItemText(IDCANCEL, "Cancel");
}

void FileDialog::SetPathName(std::string_view path) {
    if (path.empty()) {
        path_.clear();
        return;
    }
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), ec);
    path_ = ec ? std::string(path) : SystemPath(full);
}

int FileDialog::DoModal() {
    // Invoke runs it here when no UI thread runs.
    int r = IDCANCEL;
    Invoke([&] { r = RunHere(); });
    return r;
}

int FileDialog::RunHere() {
    path_.clear();
    OnInitDialog();
    int answer = kNoAnswer;
    ++internal::g_modalDepth;
    if (FileDialogHandler r = Handler(g_responder)) answer = r(*this);
    if (answer == kNoAnswer)
        if (FileDialogHandler f = Handler(g_front)) answer = f(*this);
    --internal::g_modalDepth;
    if (answer == kNoAnswer) {
        std::fprintf(stderr, "window model: file dialog \"%s\" has no one to answer; cancelled\n", m_title.c_str());
        answer = IDCANCEL;
    }
    if (answer != IDOK || path_.empty()) {
        path_.clear();
        return IDCANCEL;
    }
    return IDOK;
}

void SetFileDialogResponder(FileDialogHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    g_responder = std::move(handler);
}

void SetFileDialogFront(FileDialogHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    g_front = std::move(handler);
}

}  // namespace ui
