// The application: builds the main window, gives the run-time state its start values, reads
// every settings file of the working folder in its fixed order and declares the machine ready.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/mainframe.h"
#include "platform/sys/folder_lock.h"
#include "platform/sys/private_lock.h"
#include "platform/sys/registry.h"
#include "platform/ui/dialog.h"

// The single-document template: the document and the views the frame is built with.
struct DocTemplate {
    int resourceId = 128;
    FrameParts parts;
    // Makes the empty new document and attaches it to the frame.
    std::function<void(CMainFrame& frame)> newDocument;
    // Opens a program named on the command line; false when it could not be opened.
    std::function<bool(const std::string& path)> openDocument;
};

// The About box: dialog 100 on a pale cyan plate.
class CAboutDlg : public ui::Dialog {
public:
    CAboutDlg();
    bool OnInitDialog() override;
};

class CCncApp {
public:
    // The program's own template: COrvexDoc, the editor COrvexView, the drawing view
    // CCncDrawView and the operation panel.
    CCncApp();
    explicit CCncApp(DocTemplate docTemplate);
    ~CCncApp();

    // Runs on the UI thread. False only when the main window cannot be built; true also when
    // "IOport.dat" is missing (the machine then stays not ready).
    bool InitInstance();
    void OnAppAbout();
    // A program file named on the command line, opened when the frame is built.
    void SetCommandLineFile(std::string path) { m_commandLineFile = std::move(path); }

    CMainFrame* Frame() const { return m_frame.get(); }
    sys::RecentFileList& RecentFiles() { return m_recentFiles; }
    // Closes the frame (timers stopped, outputs off) and saves the recent-file list. UI thread.
    void ExitInstance();

private:
    DocTemplate m_template;
    std::unique_ptr<CMainFrame> m_frame;
    sys::RecentFileList m_recentFiles;
    std::string m_commandLineFile;
    bool m_openedFromCommandLine = false;
    sys::FolderLock m_folderLock;  // the working folder is this process's while it runs
    sys::PrivateLock m_cardLock;   // and so is the card
};

// The card the environment names, as the operator reads it: "127.0.0.1:1000".
std::string CardLockTarget();
// The name of the lock that makes that card one program's.
std::string CardLockName();

DocTemplate OrvexDocTemplate();

// The run-time state's start values, before the settings files are read.
void ResetRunTimeState();

// Reads the settings files from g_workFolder in their fixed order with the values derived
// between them. False when "IOport.dat" is missing: the later files stay unread.
bool ReadStartupSettings();
