// The I/O diagnosis dialog: lamps of the card inputs, output toggles, fixed pulses to one axis
// and the polarities of the limit and zero inputs.
#pragma once
#include <atomic>

#include "platform/ui/dialog.h"

extern std::atomic<int> g_ioDiagCard;        // 1 first card's inputs shown, 2 second card's
extern std::atomic<int> g_ioDiagAxis;        // 1..12: X Y Z C A B of card 1, then of card 2
extern std::atomic<int> g_ioDiagPulseCount;  // pulses to send

class CIoPortDlg : public ui::Dialog {
public:
    static constexpr int kRefreshTimer = 2;  // IDT_IODIAG_REFRESH
    explicit CIoPortDlg(ui::Window* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(int id) override;

    void RefreshInputs();
    void OnToggleOutput(int button);
    void OnSelchangeAxis();
    void OnSelchangePulseCount();
    void OnSendPulses();
    void OnPolarityClick(int box);

    int m_direction = -1;          // 0 positive, 1 negative
    int m_polarityChecks[20] = {};  // boxes 1426..1445, each 0 or 1
};
