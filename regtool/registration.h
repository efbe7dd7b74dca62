// The registration tool: the operator picks a control or library, the tool loads it and calls
// its DllRegisterServer, and says how that went.
#pragma once
#include <string>

#include "platform/ui/filedialog.h"

// The open-file dialog of the tool: its frame carries icon 128 and an OK button "Register".
class CRegisterFileDialog : public ui::FileDialog {
public:
    CRegisterFileDialog();
    bool OnInitDialog() override { return RegisterDialogInit(); }
    bool RegisterDialogInit();
};

class CHolmsbyApp {
public:
    enum class Outcome { Cancelled, Registered, Failed };

    // The whole work of the program; false, so that the program ends after it.
    bool InitInstance();
    void RegisterComponentFromFile();

    // The key under which the framework would keep the tool's profile settings.
    void SetRegistryKey(const std::string& key) { m_registryKey = key; }
    const std::string& RegistryKey() const { return m_registryKey; }
    Outcome LastOutcome() const { return m_outcome; }

private:
    std::string m_registryKey;
    Outcome m_outcome = Outcome::Cancelled;
};
