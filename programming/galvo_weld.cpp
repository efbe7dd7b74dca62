// The galvo welding parameter dialog and the marking of its calibration squares.
#include "programming/galvo_weld.h"

#include <cmath>

#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/tangential.h"
#include "panel/panel_state.h"
#include "platform/ui/view.h"

std::atomic<uint8_t> g_galvoOption[2] = {0, 0};
std::atomic<int> g_galvoSwingAmplitude{0};
std::atomic<float> g_galvoHalfSizeY{0.0f};
// Sizes measured at the last accepted error computation. As globals they outlive the dialog, and
// OnComputeError refines its coefficients against them.
double g_galvoPrevMeasuredX = 0;
double g_galvoPrevMeasuredY = 0;

namespace {

constexpr double kTravelFeed = 60000;  // speed units, between the squares
constexpr double kErrorSquare = 40;    // mm

void PrepareCard() {
    g_runMode = kRunWhole;
    SendCardCommand(kCardEnterCardMode);
    ResetFeedOverride();
}

// A travel ends at rest: the idle segment keeps the pipeline from blending its last steps into
// the reversing side that follows.
int Travel(ui::Dc* dc, double dx, double dy) {
    const int r = ExecLinearMove(dc, dx, dy, 0, 0, kTravelFeed, kRunDry, nullptr, 1);
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    return r;
}

// One square from the current corner, laser on along its four sides only. An aborted side
// ends the square with laser and gas off.
int MarkSquare(ui::Dc* dc, double w, double h) {
    // A failed preflow skips the cut start, and any failure skips the remaining sides. The closing
    // steps below still run on each of these paths.
    int r = GasPreflow();
    if (r == 0) r = StartCutSequence();
    const double sides[4][2] = {{w, 0}, {0, h}, {-w, 0}, {0, -h}};
    for (int i = 0; r == 0 && i < 4; ++i)
        r = ExecLinearMove(dc, sides[i][0], sides[i][1], 0, 0, g_jogSpeedA.load(), kRunWhole, nullptr, 1);
    EndCutSequence();
    M10GasOff();
    if (r != 0) M08LaserOff();
    return r;
}

// The drawing view's device context, when the view exists.
class ViewDc {
public:
    // pane_ must stay declared before dc_: members are built in that order, and dc_ is made from
    // pane_.
    ViewDc() : pane_(g_drawPane.load()), dc_(pane_ ? pane_->GetDC() : ui::Dc()) {}
    ui::Dc* get() { return pane_ ? &dc_ : nullptr; }

private:
    ui::View* pane_;
    ui::Dc dc_;
};

// Keeps whole units of `unit`; done in double so a large coefficient cannot overflow.
double Truncate(double v, double perUnit) { return std::trunc(v * perUnit) / perUnit; }

}  // namespace

// Marks two squares around the starting point, the inner one half the size of the outer, and
// returns to the centre. For x = y = 80 it goes to (-20, -20), marks a side of 40, goes on to
// (-40, -40), marks a side of 80 and travels back by (40, 40). After a failure it returns 1 at
// once, without the way back.
int MarkGalvoGainSquares(ui::Dc* dc, double x, double y) {
    PrepareCard();
    if (Travel(dc, -x / 4, -y / 4) != 0) return 1;
    if (MarkSquare(dc, x / 2, y / 2) != 0) return 1;
    if (Travel(dc, -x / 4, -y / 4) != 0) return 1;
    if (MarkSquare(dc, x, y) != 0) return 1;
    return Travel(dc, x / 2, y / 2);
}

int MarkGalvoErrorSquare(ui::Dc* dc) {
    PrepareCard();
    // The square is centred on the start: travel by (-20, -20), mark, travel back by (20, 20).
    const double half = kErrorSquare / 2;
    if (Travel(dc, -half, -half) != 0) return 1;
    if (MarkSquare(dc, kErrorSquare, kErrorSquare) != 0) return 1;
    return Travel(dc, half, half);
}

CGalvoWeldDlg::CGalvoWeldDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1473, [this] { OnMarkGain(); });
    AddCommand(1474, [this] { OnComputeGain(); });
    AddCommand(1471, [this] { OnMarkError(); });
    AddCommand(1472, [this] { OnComputeError(); });
    AddCommand(1349, [this] { OnNearest(); });
    AddCommand(1351, [this] { OnRetract(); });
    AddCommand(1358, [this] { OnCalibrate(); });
    AddCommand(1191, [] {});
    AddCommand(1192, [] {});
    AddNotify(1354, ui::EN_CHANGE, [this] { OnChangeAmplitude(); });
    AddNotify(1352, ui::EN_CHANGE, [this] { OnChangeHalfY(); });
}

// Serves both directions: UpdateData(true) reads the controls into the members, UpdateData(false)
// shows them. Each range check follows the exchange of its own field, and an entry that fails
// makes the reading handlers return before they use any value.
void CGalvoWeldDlg::DoDataExchange(ui::DataExchange& dx) {
    ui::DDX_Text(dx, 1352, m_measuredHalfY);
    ui::DDV_MinMaxFloat(dx, m_measuredHalfY, 0, 1000);
    ui::DDX_Text(dx, 1353, m_value1353);
    ui::DDV_MinMaxFloat(dx, m_value1353, 0, 1000);
    ui::DDX_Text(dx, 1350, m_measuredHalfX);
    ui::DDX_Text(dx, 1348, m_squareY);
    ui::DDX_Text(dx, 1355, m_squareX);
    ui::DDX_Text(dx, 1298, m_value1298);
    ui::DDX_Text(dx, 1354, m_swingAmplitude);
    ui::DDV_MinMaxFloat(dx, m_swingAmplitude, 0, 5);
    ui::DDX_Text(dx, 1365, m_value1365);
    ui::DDX_Text(dx, 1366, m_value1366);
    ui::DDX_Check(dx, 1110, m_correctionOn);
    ui::DDX_Text(dx, 1361, m_errorCoefX);
    ui::DDX_Text(dx, 1362, m_errorCoefY);
    ui::DDX_Text(dx, 1363, m_measuredFullX);
    ui::DDX_Text(dx, 1364, m_measuredFullY);
    ui::DDX_Text(dx, 1359, m_errorMeasuredX);
    ui::DDX_Text(dx, 1360, m_errorMeasuredY);
    ui::DDX_Text(dx, 1356, m_theoreticalX);
    ui::DDX_Text(dx, 1357, m_theoreticalY);
    ui::DDX_Text(dx, 1367, m_gain1X);
    ui::DDX_Text(dx, 1368, m_gain1Y);
    ui::DDX_Text(dx, 1369, m_gain2X);
    ui::DDX_Text(dx, 1370, m_gain2Y);
}

bool CGalvoWeldDlg::OnInitDialog() {
    const bool r = ui::Dialog::OnInitDialog();
    GetDlgItem(1358).EnableWindow(false);
    // Option 0 at 0 greys button 1349; at 1, with option 1 at 0, it greys 1351 instead.
    if (g_galvoOption[0].load() == 0)
        GetDlgItem(1349).EnableWindow(false);
    else if (g_galvoOption[0].load() == 1 && g_galvoOption[1].load() == 0)
        GetDlgItem(1351).EnableWindow(false);
    return r;
}

void CGalvoWeldDlg::OnMarkGain() {
    // The sizes as typed now, the ones the computation will read; no marking on a bad entry.
    if (!UpdateData(true)) return;
    // The temporary ViewDc lives until the end of this statement, so the pointer stays valid for
    // the whole marking.
    MarkGalvoGainSquares(ViewDc().get(), m_squareX, m_squareY);
    GetDlgItem(1474).EnableWindow(true);
}

void CGalvoWeldDlg::OnComputeGain() {
    if (!UpdateData(true)) return;
    // The measured sizes are divisors below, so a zero is refused before any gain changes.
    if (m_measuredHalfX == 0 || m_measuredHalfY == 0 || m_measuredFullX == 0 || m_measuredFullY == 0) {
        MessageBox(kGalvoMeasureAgainGain);
        return;
    }
    const double x = m_squareX, y = m_squareY;
    // New gain = old gain * marked size / measured size. The inner square has side x / 2, hence
    // the 2: with x = 80, gain 1 and 38 measured instead of 40, the gain becomes 80 / 76, cut to
    // 1.052631.
    m_gain1X = float(Truncate(x * m_gain1X / (2.0 * m_measuredHalfX), 1e6));
    m_gain1Y = float(Truncate(y * m_gain1Y / (2.0 * m_measuredHalfY), 1e6));
    m_gain2X = float(Truncate(x * m_gain2X / m_measuredFullX, 1e6));
    m_gain2Y = float(Truncate(y * m_gain2Y / m_measuredFullY, 1e6));
    g_galvoLine2[6] = m_gain1X;
    g_galvoLine2[7] = m_gain1Y;
    g_galvoLine2[8] = m_gain2X;
    g_galvoLine2[9] = m_gain2Y;
    UpdateData(false);
    // The button stays off until the next marking, so one measurement is not applied twice. The
    // measured fields then get the nominal sizes, with which the factor would be 1.
    GetDlgItem(1474).EnableWindow(false);
    m_measuredFullX = float(x);
    m_measuredFullY = float(y);
    m_measuredHalfX = float(x / 2);
    m_measuredHalfY = float(y / 2);
    UpdateData(false);
}

void CGalvoWeldDlg::OnMarkError() {
    // Shown at once, so that the computation reads the sizes that were marked.
    m_theoreticalX = m_theoreticalY = float(kErrorSquare);
    // Exchanges only these two fields; a full UpdateData(false) would overwrite whatever else has
    // been typed but not yet read.
    ui::DataExchange show(*this, false);
    ui::DDX_Text(show, 1356, m_theoreticalX);
    ui::DDX_Text(show, 1357, m_theoreticalY);
    MarkGalvoErrorSquare(ViewDc().get());
    GetDlgItem(1472).EnableWindow(true);
}

// Computes the distortion coefficients in one of two ways: a first estimate while either
// coefficient is 0, otherwise a correction of the present ones from the last two measurements.
// Every refusal returns before the stored values change.
void CGalvoWeldDlg::OnComputeError() {
    if (!UpdateData(true)) return;
    const double tx = m_theoreticalX, ty = m_theoreticalY;
    const double mx = m_errorMeasuredX, my = m_errorMeasuredY;
    double kx = m_errorCoefX, ky = m_errorCoefY;
    const double px = g_galvoPrevMeasuredX, py = g_galvoPrevMeasuredY;
    if (mx < 0.1 || my < 0.1) {
        MessageBox(kGalvoMeasureAgain);
        return;
    }
    if (kx != 0 && ky != 0) {
        // An unchanged measurement would make a divisor below zero, and it says nothing about the
        // effect of the coefficient.
        if (mx == px || my == py) {
            MessageBox(kGalvoMeasureAgainGain);
            return;
        }
        // Scales by the change needed over the change achieved: for 40 marked, 39 measured before
        // and 39.5 now, the factor is |1 / -0.5| = 2. If the previous size was already exact the
        // coefficient is kept, as the factor would be 0.
        if (tx != px) kx *= std::fabs((tx - px) / (px - mx));
        if (ty != py) ky *= std::fabs((ty - py) / (py - my));
    } else {
        const double ex = (tx - mx) / 2, ey = (ty - my) / 2;
        const double sx = tx / 2 + ex, sy = ty / 2 + ey;
        if (sx == 0 || sy == 0) {  // a measured size twice the marked one: nothing to divide by
            MessageBox(kGalvoMeasureAgain);
            return;
        }
        // Solves error = k * X * Y * Y at the corner, the form of the k1 term in CGalvoMapper. For
        // 40 marked and 39 measured on both axes, ex is 0.5, sx and sy are 20.5, and kx is about
        // 0.000058.
        kx = ex / (sx * sy * sy);
        ky = ey / (sx * sx * sy);
    }
    // Stored only now, after the checks, so that the next refinement compares with an accepted
    // measurement.
    g_galvoPrevMeasuredX = mx;
    g_galvoPrevMeasuredY = my;
    m_errorCoefX = float(Truncate(kx, 1e12));
    m_errorCoefY = float(Truncate(ky, 1e12));
    g_galvoLine3[6] = m_errorCoefX;
    g_galvoLine3[7] = m_errorCoefY;
    UpdateData(false);
    GetDlgItem(1472).EnableWindow(false);
    m_errorMeasuredX = m_theoreticalX;
    m_errorMeasuredY = m_theoreticalY;
    UpdateData(false);
}

void CGalvoWeldDlg::OnNearest() {
    for (int id : {1349, 1191, 1192}) GetDlgItem(id).EnableWindow(false);
}

void CGalvoWeldDlg::OnRetract() {
    for (int id : {1351, 1191, 1192}) GetDlgItem(id).EnableWindow(false);
}

void CGalvoWeldDlg::OnCalibrate() { GetDlgItem(1349).EnableWindow(false); }

void CGalvoWeldDlg::OnChangeAmplitude() {
    if (!UpdateData(true)) return;
    // The fraction is dropped: 4.7 is stored as 4. On a rejected entry the former amplitude stays.
    g_galvoSwingAmplitude = int(m_swingAmplitude);
}

void CGalvoWeldDlg::OnChangeHalfY() {
    if (!UpdateData(true)) return;
    g_galvoHalfSizeY = m_measuredHalfY;
}
