// Laser power parameters: the sheet "Laser Power" with the power-and-frequency page and the
// three stage pages whose curve editors drag the power breakpoints and the PWM line; the
// rewrite of the program's laser-on and feed lines.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "platform/ui/propsheet.h"

extern std::atomic<float> g_pwmPulseWidth;      // pulse width of side 0 layer 1
extern std::atomic<int> g_pwmEquidistantOn;     // PWM equidistant pulse output
extern std::atomic<int> g_psoTriggerOn;         // pulse-synchronous trigger
extern std::atomic<int> g_lastStagePage;        // 1, 2, 3: the stage page that applied last; 0 none
extern std::atomic<float> g_stageLengthPrevStart;  // mm, remembered when the edit got the focus
extern std::atomic<float> g_stageLengthPrevEnd;    // mm
extern std::atomic<float> g_dotTimePrev;           // ms

// The reading form: the program's layer rows and bare feed rows give the tables the values the
// sheet then shows (a layer row its frequency, duty and DA power, a feed row its layer's speed),
// each where its field takes it; the tables as they then stand are the sheet's starting point.
// Rows are read word by word, as the run reads them (comments are no words): a layer row is M07
// with its own F, Z, P and N1..N5 word, a bare feed row an F word alone.
void ReadLaserLines();
// The writing form: in the program file at path, the number of each word of a row read above
// whose value the sheet changed since is replaced, and every other byte stays as written. The
// rows whose new text would pass a program row's length stay and come back in tooLong. False
// when the file cannot be read or replaced.
bool RewriteLaserLines(const std::string& path, std::vector<int>& tooLong);

class CPropPage0 : public ui::PropertyPage {
public:
    CPropPage0();
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;
    bool StoreParams(int side);
    void LoadParams(int side);
    void OnSelectLayer(int layer);
    void OnSelectSide(int side);
    void OnSaveAs(int side);
    void OnPwmPulseWidth();
    void OnKillFocusPulseWidth(int layer);

    float m_da[5] = {}, m_freq[5] = {}, m_duty[5] = {}, m_width[5] = {}, m_speed[5] = {}, m_distance[5] = {};
    int m_mode = 0;
    float m_cornerDa = 0, m_cornerDuty = 0, m_footPedal = 0, m_da2Ratio = 0;
    int m_widthMode = 0, m_layer = 0, m_side = 0, m_equidistant = 0, m_pso = 0;

private:
    // The numbers as LoadParams gave them to the fields, for the side they came from.
    struct Shown {
        int side = -1;
        float da[5] = {}, freq[5] = {}, duty[5] = {}, width[5] = {}, speed[5] = {}, distance[5] = {};
        float cornerDa = 0, cornerDuty = 0, footPedal = 0, da2Ratio = 0;
    };
    Shown Current(int side) const;
    Shown m_loaded;
};

// The three curve editors; kind 0 start, 1 end, 2 dot.
class CCurveEditCtrl : public ui::OwnerDrawControl {
public:
    explicit CCurveEditCtrl(int kind) : m_kind(kind) {}
    void OnDraw(ui::Dc& dc) override;
    void OnLButtonDown(int x, int y, int flags) override;
    void OnMouseMove(int x, int y, int flags) override;
    // The drag index of this editor's class (-1 nothing picked).
    int DragIndex() const;
    int m_kind;
    int m_moveX = 0, m_moveY = 0;
    bool m_dragging = false;
};

// A stage page (templates 289, 290, 295).
class CStagePage : public ui::PropertyPage {
public:
    CStagePage(int kind, int templateId);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnApply();
    void OnSetFocusLength();
    void OnKillFocusLength();
    void OnKillFocusCount();
    // Stores a length (time) and count into the current side and layer's stage, rescaling its
    // breakpoints by the new length over the remembered one.
    void ApplyValues(float length, int count);
    CCurveEditCtrl m_editor;
    float m_length = 0;  // length (mm) or dot time (ms)
    int m_count = 0;
    int m_kind;

private:
    int LengthId() const;
    int CountId() const;
    int CountMin() const;
    int CountMax() const;
    int CountInForce() const;
    float m_shownLength = 0;  // what the fields were last given
    int m_shownCount = 0;
};

class CPropSheet : public ui::PropertySheet {
public:
    CPropSheet();
    CPropPage0 m_page0;
    CStagePage m_page1{0, 289}, m_page2{1, 290}, m_page3{2, 295};
};
