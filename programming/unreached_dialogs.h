// Settings dialogs that no command opens: the servo model, the table's soft limits and the user
// level with its diamond-cutting job fields.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "platform/ui/dialog.h"

extern std::atomic<int> g_servoModelIndex;  // combo index chosen in the servo model dialog, -1 none
extern std::atomic<int> g_servoAxisCount;   // servo axes; nothing sets it
extern std::string g_servoModelText;        // model text of the drives; nothing fills it
// Salted hash of the administrator code (see platform/sys/secret.h). Nothing fills it by
// default: empty matches no text, so the password change stays closed.
extern std::string g_adminCodeHash;

class CServoModelDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 135;
    explicit CServoModelDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnSelchangeModel();

    int m_model = -1;          // combo 1484
    std::string m_static1357;  // hidden statics
    std::string m_static1356;
    std::string m_static1355;
    int m_axisCount = 0;       // edit 1485
};

// The combo index for a drive's model text: -1 when no known model is named.
int ServoModelIndexOf(const std::string& model);

class CSoftLimitDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 185;
    explicit CSoftLimitDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;

    int m_limitOn = 0;            // check 1110
    float m_absY = 0;             // mm, edit 1362
    float m_absX = 0;             // mm, edit 1361
    float m_limit[6][2] = {};     // mm or deg, X Y Z C A B, left and right column
    float m_exhaustZone[5] = {};  // mm, hidden edits 1367..1371
};

class CUserLevelDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 172;
    explicit CUserLevelDlg(ui::Window* parent = nullptr);
    ~CUserLevelDlg() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;

    void OnOperator();        // radio 1117
    void OnEngineer();        // radio 1118
    void OnAdministrator();   // radio 1119
    void OnChangePassword();  // button 1324
    void OnChangeAdminCode(); // text of 1115 changed

    std::string m_operatorCode;  // hidden edit 1113
    std::string m_engineerCode;  // hidden edit 1114
    std::string m_adminCode;     // hidden edit 1115
    float m_startOffsetX = 0;    // mm, edit 1116
    float m_startOffsetY = 0;    // mm, edit 1120
    float m_cutLength = 0;       // mm, edit 1121
    float m_cutDepth = 0;        // mm per pass, edit 1125
    float m_cutWidth = 0;        // mm per pass, edit 1123
    float m_totalThickness = 0;  // mm, edit 1124
    float m_totalKerf = 0;       // mm, edit 1122
    unsigned char m_changeRequested = 0;

private:
    void EnableOnly(int editId, bool button);
    void OpenCodesIfAdmin();
};

// The one user-level dialog object of the process: made on the UI thread at start-up, let go
// before the application ends. Nothing shows it.
extern std::unique_ptr<CUserLevelDlg> g_userLevelDlg;
