// The serial hand pendant's handler on the operation panel: one packet from m_comm becomes a
// run or pause, a segment kind and at most two short jogs.
#include <vector>

#include "core/options.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/pendant_packet.h"

namespace {

void CallJog(COperatePanelDlg& dlg, const JogCall& c) {
    switch (c.jog) {
        case PendantJog::kNone: break;
        case PendantJog::kXPlus: dlg.JogXPlus(c.type); break;
        case PendantJog::kXMinus: dlg.JogXMinus(c.type); break;
        case PendantJog::kYPlus: dlg.JogYPlus(c.type, 2); break;
        case PendantJog::kYMinus: dlg.JogYMinus(c.type, 2); break;
        case PendantJog::kZPlus: dlg.JogZPlus(c.type); break;
        case PendantJog::kZMinus: dlg.JogZMinus(c.type); break;
        case PendantJog::kCPlus: dlg.JogCPlus(c.type); break;
        case PendantJog::kCMinus: dlg.JogCMinus(c.type); break;
    }
}

}  // namespace

int COperatePanelDlg::OnCommPendant() {
    if (m_comm.GetCommEvent() != sys::kComEvReceive) return -1;
    const std::vector<uint8_t> in = m_comm.GetInput();
    PendantActions a;
    if (DecodePendantPacket(in.data(), in.size(), g_jogSpeedX.load(), m_pendantState, a) != 1) return -1;

    if (a.startKey) {
        const int kind = m_segmentKind.load();
        if (kind == 1 || kind == 3)
            OnPause();
        else if (kind == -1 || kind == 0)
            OnRun();
    }
    switch (a.segmentKind) {
        case 1:
            if (m_segmentKind.load() != 1) OnSegDefault();
            m_segmentKind = 1;
            break;
        case -1:
            if (m_segmentKind.load() != -1) OnSegDryRun();
            m_segmentKind = -1;
            break;
        case 0:
            if (m_segmentKind.load() != 0) OnSegSpotWeld();
            m_segmentKind = 0;
            break;
        default: break;
    }
    // Jogs only while nothing else drives the card (no run, homing or other jog), as with the
    // jogs by input of the idle poll.
    if (g_machineReady.load() == 0) return 1;
    for (const JogCall& c : a.stick) CallJog(*this, c);
    CallJog(*this, a.key);
    return 1;
}
