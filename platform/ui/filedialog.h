// The open and save file dialog: title, filter, flags and the frame's icons and button texts set
// by an initialisation hook; answered by a test's responder, else the front end's own dialog.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/msgbox.h"

namespace ui {

// Flags of the file dialog (the common dialog's OFN_ values that mean something here).
enum : unsigned {
    OFN_OVERWRITEPROMPT = 0x00000002,
    OFN_HIDEREADONLY = 0x00000004,
    OFN_FILEMUSTEXIST = 0x00001000,
};

// One entry of a filter: the name shown and its patterns ("*.dll").
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

// "Name|*.a;*.b|Name 2|*.c||" into its entries.
std::vector<FileFilter> ParseFileFilter(std::string_view filter);

// The icon of that id when the current resources hold it (as a bitmap), else 0.
int LoadIcon(int id);

class FileDialog {
public:
    // The window around the dialog: its icons and the texts of its buttons (IDOK, IDCANCEL).
    class Frame {
    public:
        void SetIcon(int iconId, bool big);
        int GetIcon(bool big) const { return big ? bigIcon_ : smallIcon_; }
        void SetDlgItemText(int id, std::string_view text) { texts_[id] = std::string(text); }
        std::string GetDlgItemText(int id) const;

    private:
        int bigIcon_ = 0, smallIcon_ = 0;
        std::map<int, std::string> texts_;
    };

    FileDialog(bool openFileDialog, std::string defExt = {}, std::string fileName = {},
               unsigned flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, std::string_view filter = {});
    virtual ~FileDialog() = default;
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    // IDOK with a path, or IDCANCEL. Runs on the UI thread (another thread's call waits for it).
    int DoModal();
    // Runs before the dialog is answered; true to go on. The frame is there to be changed.
    virtual bool OnInitDialog() { return true; }
    Frame* GetParent() { return &frame_; }

    bool IsOpenDialog() const { return open_; }
    const std::vector<FileFilter>& Filters() const { return filters_; }
    // The answer: a name relative to the current directory becomes a full path, with ".." taken
    // where the links before it lead, as opening the file would take it.
    void SetPathName(std::string_view path);
    std::string GetPathName() const { return path_; }

    std::string m_title;    // "" for the platform's own title
    std::string m_defExt;   // without the dot; "" none
    std::string m_fileName; // initial file name
    unsigned m_flags;

private:
    int RunHere();

    bool open_;
    std::vector<FileFilter> filters_;
    Frame frame_;
    std::string path_;
};

// Answers a file dialog: IDOK after SetPathName, IDCANCEL, or kNoAnswer to pass it on.
using FileDialogHandler = std::function<int(FileDialog&)>;
// A test's answers, asked first; on the dialog's (UI) thread.
void SetFileDialogResponder(FileDialogHandler handler);
// The front end's dialog, asked when no responder answered. With neither, the dialog is
// cancelled (logged).
void SetFileDialogFront(FileDialogHandler handler);

}  // namespace ui
