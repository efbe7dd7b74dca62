// The work coordinate systems G54 to G59: the dialog that shows and edits their origins and
// sets one from the current head position, and its command Parameters > "工件坐标系设置G54-G59".
#pragma once
#include "platform/ui/dialog.h"

class CWorkCoordDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 139;

    explicit CWorkCoordDlg(ui::Window* parent = nullptr);

    void DoDataExchange(ui::DataExchange& dx) override;

    // The set buttons: the current machine position becomes system G5k's origin and the work
    // zero at once (offset, active offset, counters); refused while a motion runs, since the
    // run thread moves those counters.
    void OnSetG54() { OnSetSystem(0); }
    void OnSetG55() { OnSetSystem(1); }
    void OnSetG56() { OnSetSystem(2); }
    void OnSetG57() { OnSetSystem(3); }
    void OnSetG58() { OnSetSystem(4); }
    void OnSetG59() { OnSetSystem(5); }
    void OnSetSystem(int system);

    // mm (degrees for C, A), each group G54..G59.
    float m_a[6] = {};
    float m_c[6] = {};
    float m_x[6] = {};
    float m_y[6] = {};
    float m_z[6] = {};
};

// The six work offsets G54..G59 in order.
float* WorkOffsetOf(int system);

// Command 32790 (handler COrvexDoc::OnWorkCoordSystems).
void AddWorkCoordCommands(ui::CommandTarget& document);
