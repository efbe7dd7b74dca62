// The galvo welding parameter dialog: position values of a galvo scan head, and the marking and
// computing of its two field calibrations (gain from a half and a full test square, pincushion
// and barrel error from a 40 by 40 mm square).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/ui/dialog.h"

namespace ui {
class Dc;
}

// Galvo values the dialog hands to the controller; the gains and errors go to "Height.dat"'s
// g_galvoLine2[6..9] and g_galvoLine3[6..7].
extern std::atomic<uint8_t> g_galvoOption[2];    // head options: [0] 0 hides 1349, [1] with [0] = 1
extern std::atomic<int> g_galvoSwingAmplitude;   // mm, truncated from edit 1354
extern std::atomic<float> g_galvoHalfSizeY;      // mm, edit 1352 as typed
extern double g_galvoPrevMeasuredX;              // mm, error square measured by the last computation
extern double g_galvoPrevMeasuredY;              // mm

// The texts the compute buttons show when the measured sizes are missing.
inline constexpr const char* kGalvoMeasureAgain = "请测量实际打标尺寸，输入相应的数据区后，重新计算";
inline constexpr const char* kGalvoMeasureAgainGain = "请测量实际打标尺寸，并输入相应的数据区后，重新计算";

// Marks the half-size square of sizeX by sizeY mm, then the full-size one, both centred on the
// start, and returns there. Laser and gas are on only along the squares. 0 done, 1 when a move
// was aborted (the marking then stops with laser and gas off).
int MarkGalvoGainSquares(ui::Dc* dc, double sizeX, double sizeY);
// Marks the 40 by 40 mm error square centred on the start and returns there; 0 or 1 as above.
int MarkGalvoErrorSquare(ui::Dc* dc);

class CGalvoWeldDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 198;
    explicit CGalvoWeldDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;

    void OnMarkGain();       // 1473
    void OnComputeGain();    // 1474
    void OnMarkError();      // 1471
    void OnComputeError();   // 1472
    void OnNearest();        // 1349
    void OnRetract();        // 1351
    void OnCalibrate();      // 1358
    void OnChangeAmplitude();  // 1354
    void OnChangeHalfY();      // 1352

    float m_measuredHalfY = 0;    // mm, first-level measured size Y, edit 1352, 0..1000
    float m_value1353 = 0;        // edit 1353, 0..1000
    float m_measuredHalfX = 0;    // mm, first-level measured size X, edit 1350
    float m_squareY = 0;          // mm, edit 1348
    float m_squareX = 0;          // mm, edit 1355
    float m_value1298 = 0;        // edit 1298
    float m_swingAmplitude = 0;   // mm, edit 1354, 0..5
    float m_value1365 = 0;        // edit 1365
    float m_value1366 = 0;        // edit 1366
    int m_correctionOn = 0;       // check 1110
    float m_errorCoefX = 0;       // edit 1361
    float m_errorCoefY = 0;       // edit 1362
    float m_measuredFullX = 0;    // mm, second-level measured size X, edit 1363
    float m_measuredFullY = 0;    // mm, edit 1364
    float m_errorMeasuredX = 0;   // mm, error square as measured, edit 1359
    float m_errorMeasuredY = 0;   // mm, edit 1360
    float m_theoreticalX = 0;     // mm, error square as marked, edit 1356
    float m_theoreticalY = 0;     // mm, edit 1357
    float m_gain1X = 0;           // first-level gain coefficient X, edit 1367
    float m_gain1Y = 0;           // edit 1368
    float m_gain2X = 0;           // second-level gain coefficient X, edit 1369
    float m_gain2Y = 0;           // edit 1370
};
