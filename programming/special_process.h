// Special process settings of the welding machine (template 144): gas and shutter behaviour,
// output swaps, protections, the second card's axes, wire feed per layer, speed ratios.
#pragma once
#include "platform/ui/dialog.h"

class CSpecialProcessDlg : public ui::Dialog {
public:
    explicit CSpecialProcessDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;

    void OnSelchangeLayer();
    void OnStoreWireField(int id);
    void OnLimitAsJogButtons();
    void OnHasHandwheel();
    // Loads the per-layer wire members from the tables at the current layer.
    void LoadWireLayer();

    float m_gasKeep = 0;
    int m_gasAlways = 0, m_xToC = 0, m_swapYZ = 0, m_m77AtEnd = 0, m_readArc = 0, m_pitchComp = 0;
    int m_shutterInit = -1, m_remotePort = 0, m_wireFreq2 = 0;
    float m_weldOverlap = 0;
    int m_simMirror = 0, m_seamFineTuneOn = 0;
    float m_seamFineTune = 0;
    int m_footPause = 0, m_rollerY = 0;
    float m_returnLiftZ = 0, m_startSpeedZ = 0, m_startSpeedC = 0, m_accelZ = 0, m_accelC = 0;
    int m_argon = 0, m_air = 0, m_pin18 = 0;
    float m_stepEqU = 0, m_stepEqV = 0, m_stepEqW = 0, m_stepEqD = 0;
    float m_accelExtra[4] = {}, m_startExtra[4] = {};  // U V W D
    int m_homingExtra[4] = {};
    float m_earlyWireOffDist = 0;
    int m_earlyWireOffOn = 0, m_teachReturn = -1;
    int m_limitAsJog = 0, m_limitEmergency = 0, m_handwheel = 0, m_dualY = 0, m_teachPendant = 0;
    int m_wireMode = -1;
    int m_wireLead = 0, m_wireDelay = 0;
    float m_wireSpeed = 0;
    int m_wireFeedMs = 0, m_wireGapMs = 0;
    float m_retractSpeed = 0, m_retractLen = 0;
    float m_ratioCWork = 0, m_ratioAWork = 0, m_ratioBWork = 0;
    float m_prefeedLen = 0, m_wobbleWork = 0, m_wobbleIdle = 0, m_earlyOffDist = 0, m_spotOffLead = 0;
    float m_ratioCDry = 0, m_ratioADry = 0, m_ratioBDry = 0;
    int m_digitKeysLocked = 0;
};
