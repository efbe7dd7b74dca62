// The homing dialog (template 136): axis choice, park choice and order, the start button that
// runs the homing procedure on a worker thread, and the offset-point button.
#pragma once
#include <atomic>
#include <thread>

#include "platform/ui/dialog.h"

class CHomeDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 136;

    explicit CHomeDlg(ui::Window* parent = nullptr);
    // Waits for the homing thread: it never outlives the dialog.
    ~CHomeDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnOK() override;
    void OnCancel() override;
    // Esc stops a homing under way, as the homing's own look at the key does.
    void OnKeyDown(int vk, int flags) override;

    void OnToggleX();
    void OnToggleY();
    void OnToggleZ();
    void OnToggleC();
    void OnToggleA();
    void OnToggleB();
    void OnParkMachineZero();
    void OnParkOffsetPoint();
    void OnOrderAll();
    void OnOrderZFirst();
    void OnOrderXFirst();
    void OnOrderYFirst();
    void OnOrderCFirst();
    // 回零: takes the offsets (from a G10 line of the program, else the offset point) and starts
    // the homing thread. Ignored while homing runs.
    void OnHome();
    // 将当前坐标值设为偏置值: the current position becomes the offset point ("Options.dat").
    void OnSetCurrentAsOffset();

    // True while a homing thread of this dialog has not been joined.
    bool HomingThreadStarted() const { return m_thread.joinable(); }

    int m_homingSpeed = 0;   // speed units, edit 1149 (display only)
    int m_homeC = 0;         // check 1338
    int m_homeX = 0;         // check 1335
    int m_homeY = 0;         // check 1336
    int m_homeZ = 0;         // check 1337
    int m_parkChoice = -1;   // radios 1403 (machine zero), 1404 (offset point)
    int m_homeA = 0;         // check 1339
    int m_homeB = 0;         // check 1340
    int m_homingOrder = 0;   // radios 1406..1410
    ui::COLORREF m_brush = 0;

private:
    void Toggle(int& member, int axis);
    void SetOrder(int order);
    void JoinThread();

    std::thread m_thread;
};

// The G10 offsets of the program's first two examined lines: X, Y, Z, C into offsets[0..3] when
// a G10 line names one of them at 0.1 or more; otherwise offsets stays as it was. Reads the
// program rows only (the spaced rows and word slots stay untouched).
void ScanG10Offsets(float offsets[6]);

// Command 32785 (Ctrl+E) of the edit and drawing views: the homing dialog, while the machine is
// ready and nothing moves.
void OnHomingCommand();
void AddHomingCommands(ui::CommandTarget& target);
