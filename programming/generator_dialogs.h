// The generators' parameter dialogs and the logic snippet dialog.
#pragma once
#include <atomic>
#include <string>

#include "platform/ui/dialog.h"
#include "programming/generator_programs.h"

// The light background of the generator dialogs (red 240, green 255, blue 255), on the dialog
// and every control from its start until it closes.
void PaintLight(ui::Dialog& d);

class CScribeDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 149;
    explicit CScribeDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnOK() override;
    // The scribing values as the dialog holds them.
    ScribeSettings Settings() const;

    double m_speed = 0;       // mm/min, edit 1237
    std::string m_lengths;    // edit 1236
    double m_lengthX = 0;     // mm, edit 1229
    std::string m_widths;     // edit 1234
    int m_horizontal = 0;     // edit 1233
    double m_widthY = 0;      // mm, edit 1230
    double m_overX = 0;       // mm, edit 1231
    double m_overY = 0;       // mm, edit 1232
    int m_vertical = 0;       // edit 1235
    int m_order = -1;         // radios 1117, 1006
    int m_startTop = 0;       // check 1343
    int m_keepLaserOn = 0;    // check 1344
};

class CRectWeldDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 156;
    explicit CRectWeldDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

    float m_overlap = 0;  // mm, edit 1250
    float m_radius = 0;   // mm, edit 1249
    float m_length = 0;   // mm, edit 1247
    float m_height = 0;   // mm, edit 1248
    int m_speed = 0;      // mm/min, edit 1251 (hidden)
};

class CCircleWeldDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 158;
    explicit CCircleWeldDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;

    float m_overlap = 0;     // degrees, edit 1250
    float m_radius = 0;      // mm, edit 1249
    int m_speed = 0;         // mm/min, edit 1251 (hidden)
    int m_startAtCentre = 0; // check 1110
};

class CTubeIntersectDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 182;
    explicit CTubeIntersectDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnOK() override;

    float m_branchD = 0;   // mm, edit 1304
    float m_mainD = 0;     // mm, edit 1305
    float m_ecc = 0;       // mm, edit 1306
    float m_angle = 0;     // degrees, edit 1279
    int m_axis = -1;       // radios 1307, 1118, 1121
    float m_overlap = 0;   // degrees, edit 1280
    int m_process = -1;    // radios 1308, 1119, 1120
};

class CSquareTubeDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 142;
    explicit CSquareTubeDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;

    float m_width = 0;   // mm, edit 1281
    float m_height = 0;  // mm, edit 1310
    float m_angle = 0;   // degrees, edit 1368
    float m_lift = 0;    // mm, edit 1249
    float m_speed = 0;   // mm/min, edit 1250
    int m_mode = -1;     // radios 1307, 1118 (hidden)
};

class CCylinderCutDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 192;
    explicit CCylinderCutDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnOK() override;

    float m_angle = 45;   // degrees, edit 1334
    float m_radius = 80;  // mm, edit 1333
    int m_axes = -1;      // radios 1401 XY, 1006 XC, 1007 YC
};

// The least thread pitch, mm: a remembered one below it is taken as 1 mm.
constexpr float kLeastThreadPitch = 0.001f;

class CThreadWeldDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 138;
    explicit CThreadWeldDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

    void OnStartPoint();  // 1188
    void OnNextPoint();   // 1189
    void OnJogXPlus();    // 1187
    void OnJogXMinus();   // 1185

    float m_pitch = 0;  // mm, edit 1310
    float m_l1 = 0;     // mm, edit 1311
    float m_total = 0;  // mm, edit 1306
    float m_l2 = 0;     // mm, edit 1312
    float m_l3 = 0;     // mm, edit 1313
    float m_l4 = 0;     // mm, edit 1314
    int m_fast = 0;     // check 1110

private:
    void Jog(bool plus);
    void OnChangePitch();
    void OnChangePoint(int id);
};

class CLogicProgramDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 145;
    explicit CLogicProgramDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;

    // Writes the program with g_snippetText to "temp.n" and opens it; false when refused.
    bool InsertSnippet();

    std::string m_waitIn = "WAIT IN1";          // edit 1181
    std::string m_label = "LABL A1";            // edit 1182
    std::string m_ifGoto = "IF IN1 GOTO A1";    // edit 1183
    std::string m_delay = "G04 T100";           // edit 1184
    std::string m_goto = "GOTO A1";             // edit 1185
    std::string m_waitNotIn = "WAIT NOT IN1";   // edit 1186
    std::string m_ifNotGoto = "IF NOT IN1 GOTO A1";  // edit 1187
    int m_mode = 0;     // radios 1117, 1118, 1119
    int m_line = 1;     // edit 1428
    int m_before = 1;   // edit 1429
    int m_after = 1;    // edit 1430

private:
    void OnInsert(int editId, std::string& member);
    void OnFieldChanged();
};

constexpr int kSnippetChars = 179;         // characters of g_snippetText before its NUL
extern char g_snippetText[kSnippetChars + 1];
extern std::atomic<int> g_snippetLine;     // 1-based line the snippet became
