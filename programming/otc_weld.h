// The aluminium busbar arc welding parameters: the weld's size and bead spacing, four measured
// distances with the slopes derived from them, arc start, drag welding and speeds.
#pragma once
#include "platform/ui/dialog.h"

class COtcWeldDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 199;
    explicit COtcWeldDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;

    void OnSingleRow();         // 1339
    void OnMultiRow();          // 1340
    void OnChangeADistance();   // 1287, 1290
    void OnChangeBDistance();   // 1288, 1289
    void OnChangeWeldLength();  // 1282, 1286
    void OnCancelDrag();        // 1430

    double m_lengthA = 0;       // mm, edit 1279
    double m_widthB = 0;        // mm, edit 1280
    double m_kerf = 0;          // mm, edit 1281
    int m_piecesPerRow = 0;     // edit 1284
    int m_rowMode = -1;         // radios 1339 single, 1340 multiple
    int m_direction = -1;       // radios 1337 left to right, 1338 bottom up
    int m_rows = 0;             // edit 1285
    float m_weldLength = 0;     // H, mm, edit 1282
    float m_weldWidth = 0;      // W, mm, edit 1230
    float m_beadSpacing = 0;    // H1, mm, edit 1286
    int m_beadCount = 0;        // edit 1292
    float m_distD = 0;          // mm, edit 1290
    float m_arcStart = 0;       // mm, edit 1291
    float m_distB = 0;          // mm, edit 1288
    float m_distC = 0;          // mm, edit 1289
    float m_distA = 0;          // mm, edit 1287
    float m_slopeAD = 0;        // edit 1293
    float m_slopeBC = 0;        // edit 1294
    float m_zPullBack = 0;      // mm, edit 1297
    float m_dragDistance = 0;   // mm, edit 1295
    int m_dragSpeed = 0;        // mm/min, edit 1296, 0..30000
    int m_weldSpeed = 0;        // mm/min, edit 1298, 0..30000
    int m_noDrag = 0;           // check 1430

private:
    void Slope(float first, float second, float& slope);
};
