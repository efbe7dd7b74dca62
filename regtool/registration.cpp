// Registers a chosen file through its own entry point. The library stays loaded until the
// program ends: what it registered may point into it.
#include "regtool/registration.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/sys/com.h"
#include "platform/sys/trust.h"
#include "platform/ui/msgbox.h"
#include "resources/companions.h"

namespace {

constexpr const char* kCaption = "Holmsby";
// The platform's libraries come first, so the dialog opens showing them; controls made for the
// other form keep their own entry.
constexpr const char* kFilter = "Shared libraries (*.so;*.dll)|*.so;*.dll|OCX files (*.ocx)|*.ocx||";

void Say(const std::string& text) { ui::MessageBox(text, kCaption, ui::MB_OK); }

}  // namespace

CRegisterFileDialog::CRegisterFileDialog()
    : ui::FileDialog(true, "", "", ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT, kFilter) {
    m_title = "Register OCX/DLL File";
}

bool CRegisterFileDialog::RegisterDialogInit() {
    if (!ui::FileDialog::OnInitDialog()) return false;
    int icon = ui::LoadIcon(res::kIconRegister);
    Frame* frame = GetParent();
    frame->SetIcon(icon, true);
    frame->SetIcon(icon, false);
    frame->SetDlgItemText(ui::IDOK, "Register");
    return true;
}

bool CHolmsbyApp::InitInstance() {
    RegisterComponentFromFile();
    return false;
}

void CHolmsbyApp::RegisterComponentFromFile() {
    m_outcome = Outcome::Cancelled;
    SetRegistryKey("Local AppWizard-Generated Applications");
    CRegisterFileDialog dlg;
    if (dlg.DoModal() != ui::IDOK) return;

    m_outcome = Outcome::Failed;
    const std::string path = dlg.GetPathName();  // always a full path, so no search takes place
    // What is registered here is later loaded into the controller: only a file that nobody
    // else can have put there or replaced, and the very file that was checked.
    const sys::LibraryLoad load = sys::LoadTrustedLibrary(path, RTLD_NOW);
    if (load.handle == nullptr && !load.missing && !load.refusal.empty()) {
        Say("Refused to register " + path + ": " + load.refusal);
        return;
    }
    void* library = load.handle;
    if (!library) {
        std::fprintf(stderr, "holmsby: %s\n", (load.missing ? load.refusal : load.loaderError).c_str());
        Say("Failed to find server " + path);
        return;
    }
    void* entry = dlsym(library, "DllRegisterServer");
    if (!entry) {
        Say("Failed to find DllRegisterServer function");
        return;
    }
    sys::HRESULT result = reinterpret_cast<sys::DllRegisterServerFn>(entry)();
    if (sys::Failed(result)) {
        // A failed registration is never reported as done.
        char text[64];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
        Say("DllRegisterServer in " + path + " failed: " + text);
        return;
    }
    m_outcome = Outcome::Registered;
    Say("Server registered OK");
}
