// The drawing view below the editor: the program preview on every paint, the teach-in drawing
// with the head marker, pierce-point and teach-record picks, drag pan, wheel zoom, view reset
// and the single-block run; with the ruler, the three-point centre and the display font that
// other parts share.
#pragma once
#include "core/geometry.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/view.h"

// --- owned here (user-interface thread) ---
extern std::atomic<int> g_viewPanX, g_viewPanY;      // pan of the preview, pan steps
extern std::atomic<int> g_panAnchorX, g_panAnchorY;  // pixels of the running drag; (0, 0) none

constexpr ui::COLORREF kDrawViewBackground = ui::RGB(33, 46, 90);
constexpr int kCmdCheckProgram = 32780;
constexpr int kCmdGoMachineZero = 32785;
constexpr int kCmdSingleBlockRun = 32895;

// The numbered ruler of the preview from the pen pixel: X labels along the top, Y labels down
// the left edge, every 20 ticks. The int is not used.
void DrawAxisRuler(ui::Dc* dc, int unused);


// A font description and the font made from it (the built-in font takes only the height).
struct LogFont {
    int height = 0;        // logical units
    int width = 0;
    int escapement = 0;
    int orientation = 0;
    int weight = 0;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charSet = 0;       // 134: GB2312
    int outPrecision = 0;
    int clipPrecision = 0;
    int quality = 0;
    int pitchAndFamily = 0;
    std::string faceName;  // empty: the system's face
};
struct TextFont {
    bool attached = false;
    LogFont desc;
    // Makes the font current in dc.
    void Select(ui::Dc& dc) const;
};
// The display font: the given height, bold (760), GB2312. A null font only fills nothing.
void CreateTextFont(int height, TextFont* font, const char* faceName);

class CViskel;

class CCncDrawView : public ui::View {
public:
    CCncDrawView();
    ~CCncDrawView() override;

    void OnDraw(ui::Dc& dc) override;
    bool OnEraseBkgnd(ui::Dc& dc) override;
    void OnLButtonDown(int x, int y, int flags) override;
    void OnLButtonUp(int x, int y, int flags) override;
    void OnMouseMove(int x, int y, int flags) override;
    void OnRButtonDown(int x, int y, int flags) override;
    void OnMouseWheel(int flags, int delta, int x, int y) override;

    void OnCheckProgram();
    void OnGoMachineZero();
    void OnSingleBlockRun();

    // Does nothing; callers compare the result with 1.
    int LocateCameraMark(int fromProcedure, int mark);

    // Brings the capture control up 5 pixels inside the view at 640 x 480, lists its devices
    // and asks for RGB24 when a device is there and no subtype is set. When the control can't
    // be created the view holds none.
    void CreateCaptureWindow();
    // Camera menu: the capture source's property pages; nothing without a control.
    void OnVideoProperty1();
    void OnVideoProperty2();
    CViskel* CaptureControl() const { return m_pViskel.get(); }

    int16_t markMode = 0;  // set by the camera procedures before LocateCameraMark

    // Previews drawn afresh by this view, counted once on the view; a repaint of an unchanged
    // view copies the kept one. Any thread.
    uint64_t PreviewDraws() const { return m_previewDraws.load(); }

private:
    struct PreviewCache;
    void DrawTeach(ui::Dc& dc);
    void DrawPreview(ui::Dc& dc, bool erased);

    std::unique_ptr<PreviewCache> m_previewCache;
    ui::Surface* m_erased = nullptr;  // surface erased by this paint, until its preview is on it
    std::atomic<uint64_t> m_previewDraws{0};

    std::unique_ptr<CViskel> m_pViskel;  // the capture control, once brought up
};
