// Holmsby: registers a control or library chosen in a file dialog, then ends. No main window;
// the dialog and the messages show through the Qt front end, or, with ORVEX_HEADLESS=1, the
// path is read from standard input (an empty line cancels) and the messages go to stderr.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/sys/text.h"
#include "platform/ui/app.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/frontend.h"
#include "platform/ui/resource.h"
#include "regtool/registration.h"
#include "resources/companions.h"
#ifdef ORVEX_WITH_QT
#include "platform/qt/filedialog.h"
#include "platform/qt/frontend.h"
#endif

namespace {

int PathFromStdin(ui::FileDialog& dialog) {
    std::cerr << dialog.m_title << ": " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return ui::IDCANCEL;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return ui::IDCANCEL;
    dialog.SetPathName(line);
    return ui::IDOK;
}

}  // namespace

int main(int argc, char** argv) {
    ui::SetResources(&HolmsbyResources());
    sys::UseCNumericLocale();

    const char* headless = std::getenv("ORVEX_HEADLESS");
    const bool showWindow = !(headless && std::strcmp(headless, "1") == 0);
#ifdef ORVEX_WITH_QT
    if (showWindow) {
        qtfront::PrepareProcess();
        ui::SetFrontendPending(true);
        ui::SetFileDialogFront(qtfront::ShowFileDialog);
    }
#endif
    if (!showWindow) ui::SetFileDialogFront(PathFromStdin);

    CHolmsbyApp app;
    ui::App uiApp;
    uiApp.Start([&] {
        app.InitInstance();
        uiApp.Quit(0);
    });
#ifdef ORVEX_WITH_QT
    if (showWindow) qtfront::Run(argc, argv);
#endif
    (void)argc;
    (void)argv;
    uiApp.Wait();
    return app.LastOutcome() == CHolmsbyApp::Outcome::Failed ? 1 : 0;
}
