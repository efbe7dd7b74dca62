// Workpiece skew alignment: the panel's start-point, angle and return buttons and the typed
// angle, which set the program rotation; and the camera two-mark alignment with its reset.
#include "panel/skew.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "panel/command_gate.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/view.h"
#include "program/document.h"
#include "program/draw_view.h"
#include "resources/ids.h"
#include "runner/runner.h"

std::atomic<int> g_skewStartX{0};
std::atomic<int> g_skewStartY{0};
std::atomic<uint8_t> g_skewAngleTyped{0};
std::atomic<float> g_camCorrectionX{0.0f};
std::atomic<float> g_camCorrectionY{0.0f};
std::atomic<int> g_cameraMode{0};

namespace {

constexpr double kRadToDeg = 57.295779513;
constexpr double kDegToRad = 0.017453292519943;

void ShowSkewAngle(COperatePanelDlg& panel) {
    if (!panel.IsCreated()) return;
    float v = panel.m_skewAngle.load();
    ui::DataExchange dx(panel, false);
    ui::DDX_Text(dx, res::kPanelSkewAngle, v);
}

void RedrawViews() {
    if (g_document) g_document->UpdateAllViews();
    else if (ui::View* pane = g_drawPane.load()) pane->Invalidate(true);
}

// The drawing view's device context, or none.
struct ViewDc {
    ViewDc() : pane(g_drawPane.load()), dc(pane ? pane->GetDC() : ui::Dc()) {}
    ui::Dc* get() { return pane ? &dc : nullptr; }
    ui::View* pane;
    ui::Dc dc;
};

void SendIdleBlocks(int n, int gapMs) {
    for (int i = 0; i < n; ++i) {
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
}

}  // namespace

bool SkewAngleOf(int dx, int dy, double mmPerPulseX, double mmPerPulseY, double* angle) {
    if (std::abs(dx) < 10 && std::abs(dy) < 10) return false;
    if (!(mmPerPulseX > 0) || !(mmPerPulseY > 0)) return false;
    // Millimetres, so that unequal X and Y equivalents still give the edge's true angle.
    const double x = dx * mmPerPulseX, y = dy * mmPerPulseY;
    if (std::fabs(x) >= std::fabs(y)) {
        *angle = dx > 1 ? std::atan(y / x) : -std::atan(y / std::fabs(x));
    } else {
        // An edge traced downwards gives the same angle as traced upwards.
        *angle = dy > 1 ? -std::atan(x / y) : std::atan(x / std::fabs(y));
    }
    return true;
}

void COperatePanelDlg::AddSkewHandlers() {
    AddCommand(1188, [this] { OnSkewStartPoint(); });
    AddCommand(1153, [this] { OnSkewAngle(); });
    AddCommand(1189, [this] { OnSkewReturn(); });
    AddNotify(1152, ui::EN_KILLFOCUS, [this] { OnSkewAngleEdited(); });
}

void COperatePanelDlg::OnSkewStartPoint() {
    if (!MayMove(MoveCommand::kSkewSet)) return;
    g_skewStartX = g_posX.load();
    g_skewStartY = g_posY.load();
    g_skewAngleTyped = 0;
    ShowAllCoordinates();
    m_skewAngle = 0.0f;
    ShowSkewAngle(*this);
}

void COperatePanelDlg::OnSkewAngle() {
    // The angle turns the program: a run's rest would go on turned otherwise.
    if (!MayMove(MoveCommand::kSkewSet)) return;
    double angle = 0;
    if (!SkewAngleOf(g_posX.load() - g_skewStartX.load(), g_posY.load() - g_skewStartY.load(), g_mmPerPulseX.load(),
                     g_mmPerPulseY.load(), &angle))
        return;
    if (g_skewAngleTyped.load() != 1) g_coordRotation = angle;
    m_skewAngle = static_cast<float>(g_coordRotation.load() * kRadToDeg);
    ShowSkewAngle(*this);
    RedrawViews();
}

void SkewAngleInRange(ui::DataExchange& dx, float degrees) {
    ui::DDV_MinMaxFloat(dx, degrees, -kMaxSkewDegrees, kMaxSkewDegrees);
}

void COperatePanelDlg::OnSkewAngleEdited() {
    // Only a text that is all one number is an angle, within a turn either way: "12abc", "1e40"
    // or "inf" is refused with the field's message, and the field shows the angle in force again.
    float v = m_skewAngle.load();
    if (!ui::TakeField(*this, res::kPanelSkewAngle, v, SkewAngleInRange)) return;
    if (v != m_skewAngle.load() && !MayMove(MoveCommand::kSkewSet)) {
        ShowSkewAngle(*this);  // the angle in force stays
        return;
    }
    m_skewAngle = v;
    g_skewAngleTyped = 1;
    g_coordRotation = m_skewAngle.load() * kDegToRad;
    if (ui::View* pane = g_drawPane.load()) pane->Invalidate(true);
}

void COperatePanelDlg::OnSkewReturn() {
    // The move runs on this thread: never beside a run, a hold or a homing that owns the card.
    if (!MayMove(MoveCommand::kSkewReturn)) return;
    if (RefusedWhilePositionUnknown()) return;  // the start point is in counts nobody trusts now
    g_skewAngleTyped = 0;
    ScanCardInputs();
    if (g_emergencyCount.load() > 0) return;
    const double mx = g_mmPerPulseX.load(), my = g_mmPerPulseY.load();
    if (!(mx > 0) || !(my > 0)) return;  // no equivalent to move by
    g_lookAheadArmed = 0;
    ResetFeedOverride();
    ViewDc dc;
    ExecLinearMove(dc.get(), (g_skewStartX.load() - g_posX.load()) * mx, (g_skewStartY.load() - g_posY.load()) * my, 0,
                   0, 0.8 * g_rapidSpeed.load(), kRunWhole, nullptr, 1);
    SendIdleBlocks(1, 0);
}

int CameraTwoMarkAlign(ui::Dc* dc) {
    const double fallback = std::max({0.8 * g_rapidSpeed.load(), static_cast<double>(g_workFeed.load()), 1200.0});
    g_lookAheadArmed = 0;
    ResetFeedOverride();
    if (g_cameraMode.load() == 0) return 0;
    auto* view = dynamic_cast<CCncDrawView*>(g_drawPane.load());
    auto locate = [view](int mark) { return view ? view->LocateCameraMark(1, mark) : 0; };
    const double rapid = g_rapidSpeed.load();
    const double m2x = g_camMark2OffX.load(), m2y = g_camMark2OffY.load();
    if (ExecLinearMove(dc, m2x, m2y, 0, 0, 0.9 * rapid, kRunWhole, nullptr, 1) == 1) return 1;
    SendIdleBlocks(122, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (locate(2) == 1) {
        ExecLinearMove(dc, -m2x, -m2y, 0, 0, fallback, kRunWhole, nullptr, 1);
        return 1;
    }
    // The located mark stands at the cross-hair when nothing is found: no correction.
    const double crossX = g_scanCrosshair[0], crossY = g_scanCrosshair[1];
    const double px = crossX, py = crossY;
    g_camCorrectionX = static_cast<float>((px - crossX) * g_mmPerPixelX.load());
    g_camCorrectionY = static_cast<float>(-(py - crossY) * g_mmPerPixelY.load());

    const double mx = g_camMarkX.load(), my = g_camMarkY.load();
    if (ExecLinearMove(dc, mx, my, 0, 0, 0.9 * rapid, kRunWhole, nullptr, 1) == 1) return 1;
    SendIdleBlocks(122, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const int found = locate(1);
    if (found == 1) {
        ExecLinearMove(dc, -(mx + m2x), -(my + m2y), 0, 0, fallback, kRunWhole, nullptr, 1);
        return 1;
    }
    if (found == 2) {
        ui::MessageBox("Cancel");
        return 1;
    }
    const double nominal = std::fabs(mx) <= std::fabs(my) ? -std::atan2(mx, std::fabs(my)) : std::atan2(my, mx);
    const double measuredX = mx + g_camCorrectionX.load(), measuredY = my + g_camCorrectionY.load();
    const double measured = std::fabs(mx) <= std::fabs(my) ? -std::atan2(measuredX, std::fabs(measuredY))
                                                           : std::atan2(measuredY, measuredX);
    double rotation = measured - nominal;
    if (rotation > M_PI) rotation -= 2 * M_PI;
    else if (rotation < -M_PI) rotation += 2 * M_PI;
    g_coordRotation = rotation;
    char text[64];
    std::snprintf(text, sizeof text, "%.4f ", rotation * kRadToDeg);
    SetPanelText(res::kPanelSkewAngle, text);
    ExecLinearMove(dc, g_camCorrectionX.load() - (g_camOffsetX.load() + mx),
                   g_camCorrectionY.load() - (g_camOffsetY.load() + my), -g_camHeightOffset.load(), 0, rapid, kRunWhole,
                   nullptr, 1);
    return 0;
}

int ResetCameraCorrection(ui::Dc*) {
    g_lookAheadArmed = 0;
    ResetFeedOverride();
    g_camCorrectionX = 0.0f;
    g_camCorrectionY = 0.0f;
    return 0;
}
