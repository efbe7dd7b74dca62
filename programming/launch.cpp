// Launch of the outside CAM program and of the shape program, and the hand-back of the file.
#include "programming/launch.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/state.h"
#include "platform/sys/files.h"
#include "platform/sys/process.h"
#include "platform/sys/shm.h"
#include "platform/ui/frame.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/report.h"
#include "runner/runner.h"
#include "shapes/handback.h"

namespace {

std::mutex g_folderMutex;
std::string g_launchFolder;  // empty: this program's own folder

void Message(const char* chinese, const char* english) { ui::MessageBox(prog::Lang(chinese, english)); }

// Ends the command with the file error: the name is not a file the document may open and
// save over.
void FileError(const std::string& name) {
    std::string text = std::string(prog::Lang("无法打开文件: ", "Cannot open the file: ")) + name;
    ui::MessageBox(text);
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

void LaunchAndOpen(const char* program) {
    const std::string folder = g_workFolder;

    // The memory is made before the program starts, under a name of this process's own, so the
    // program can't answer into nothing, and a message never hides behind its window. What a
    // killed Orvex left behind is cleared first (its pid no longer runs, or is ours now).
    sys::SharedMemory::RemoveStale(lintrum::HandbackMemoryName(), true);
    sys::SharedMemory shm;
    switch (shm.Create(lintrum::HandbackMemoryName(static_cast<long>(::getpid())), lintrum::kHandbackSize)) {
        case sys::SharedMemory::Status::Ok:
            break;
        case sys::SharedMemory::Status::Exists:
            Message("文件映像对象已经存在", "File error");
            return;
        default:
            Message("创建文件映像对象失败", "File error");
            return;
    }
    std::memcpy(shm.Data(), "NULL", 5);

    const pid_t pid = sys::SpawnProgram(LaunchFolder() + "/" + program, folder);
    if (pid < 0) {
        Message("没找到零件图形设计软件", "Can not find Auto program");
        return;  // the memory goes with shm
    }

    ui::Frame* frame = ui::MainFrame();
    if (frame) frame->ShowWindow(ui::SW_HIDE);
    sys::WaitProgram(pid);  // its exit code carries no meaning
    if (frame) frame->ShowWindow(ui::SW_SHOWMAXIMIZED);
    g_coordRotation = 0.0;

    const std::string name = HandedBackName(shm.Data());
    if (!shm.Unmap()) ui::MessageBox("could not unmap view of file");
    shm.Unlink();

    if (name == "NULL") return;
    if (!g_document) return;
    if (!g_document->SaveModified()) return;
    // The document is saved over this file and gets a companion beside it: only a plain file
    // of the shape folder qualifies.
    if (!IsPlainFileInFolder(folder, name)) {
        FileError(name);
        return;
    }
    const std::string path = folder + "/" + name;
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) fd = ::open(RealPath(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        FileError(name);
        return;
    }
    ::close(fd);

    // The editor text alone, as the base open gives it; the save below reloads the store and
    // writes the companion from the laser tables in use.
    g_readCompanionOnOpen = 0;
    g_document->OnOpenDocument(path.c_str());
    g_readCompanionOnOpen = 1;
    if (COrvexView* view = g_document->View()) view->SetReadOnly(false);
    g_document->OnSaveDocument(path.c_str());
    if (frame) frame->SetWindowText(name);
    g_document->UpdateAllViews();
}

}  // namespace

void SetLaunchFolder(std::string folder) {
    std::lock_guard lock(g_folderMutex);
    g_launchFolder = std::move(folder);
}

std::string LaunchFolder() {
    std::lock_guard lock(g_folderMutex);
    return g_launchFolder.empty() ? sys::ProgramFolder() : g_launchFolder;
}

std::string HandedBackName(const char* memory) {
    const void* end = std::memchr(memory, '\0', lintrum::kHandbackNameBytes);
    if (!end) return std::string();
    return std::string(memory, static_cast<const char*>(end));
}

bool IsPlainFileInFolder(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        const std::string target = RealPath(path), home = RealPath(folder);
        if (target.empty() || home.empty()) return false;
        size_t slash = target.rfind('/');
        if (slash == std::string::npos || target.substr(0, slash == 0 ? 1 : slash) != home) return false;
        if (::stat(target.c_str(), &st) != 0) return false;
    }
    return S_ISREG(st.st_mode);
}

void OnGraphicAutoProgram() {
    if (g_machineReady.load() == 0 || g_motionBusy.load() == 1) return;
    LaunchAndOpen("quorbin");
}

void OnPartShapeLibrary() {
    if (g_chineseUi.load() == 0 || g_motionBusy.load() == 1) return;
    LaunchAndOpen("lintrum");
}

void AddLaunchCommands(ui::CommandTarget& document) {
    document.AddCommand(32823, [] { OnGraphicAutoProgram(); });
    document.AddCommand(32891, [] { OnPartShapeLibrary(); });
}
