/*
 * Hosts a capture control inside a window and carries calls both ways between them. Outward, the
 * property and method wrappers pack their arguments into Variants and go through Call to the
 * control's Invoke, then pick one field of the result. Inward, the control reaches the window
 * through Site, which draws, posts messages, shows boxes and copies video frames into the window's
 * surface. Create makes the control first, then the window, then the site, and activates last;
 * ReleaseControl undoes this and may run more than once. Once the control is gone, wrappers still
 * work but return the fields of a default Variant.
 */
#include "program/viskel.h"

#include <algorithm>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "resources/ids_capture.h"

using sys::Variant;
using T = sys::Variant::Type;

namespace {

// The property frame: one list, one entry chosen.
class PropertyFrame : public ui::Dialog {
public:
    // The list of strings is copied, so the dialog does not depend on the caller's vector. The
    // current index seeds choice_, which the data exchange ties to the list's selection.
    PropertyFrame(ui::Window* parent, const std::vector<std::string>& items, int current)
        : ui::Dialog(res::kDlgCapturePropertyFrame, parent), items_(items), choice_(current) {}
    // The strings go in before the base handler runs, so a selection index applied from there on
    // finds its entry.
    bool OnInitDialog() override {
        auto& list = GetDlgItem(res::kIdCapturePropertyList);
        for (const auto& s : items_) list.AddString(s);
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override { ui::DDX_LBIndex(dx, res::kIdCapturePropertyList, choice_); }
    int Choice() const { return choice_; }

private:
    std::vector<std::string> items_;
    // Zero-based index into items_, in the order the strings were added to the list.
    int choice_;
};

}  // namespace

// What the control reaches of its window.
class CViskel::Site final : public viskel::IViskelSite {
public:
    // Holds a plain pointer back to the window. That is enough because the window owns its Site
    // through site_, so the Site goes first.
    explicit Site(CViskel* w) : w_(w) {}
    intptr_t WindowHandle() override { return w_->GetSafeHwnd(); }
    sys::RECT ClientRect() override {
        const ui::WinRect r = w_->GetClientRect();
        return sys::RECT{r.left, r.top, r.right, r.bottom};
    }
    void FillRect(const sys::RECT& rc, sys::COLORREF colour) override {
        w_->GetDC().FillRect(ui::WinRect{rc.left, rc.top, rc.right, rc.bottom}, colour);
    }
    // The point is the middle of the text, so half the measured size is taken off each way. A text
    // 40 by 16 centred on (100, 50) is written at (80, 42).
    void DrawCentredText(int x, int y, const std::string& text) override {
        ui::Dc dc = w_->GetDC();
        const ui::Size size = dc.GetTextExtent(text);
        dc.SetBkMode(ui::TRANSPARENT);
        dc.TextOut(x - size.cx / 2, y - size.cy / 2, text);
    }
    // The renderer: nearest pixel of the frame for each pixel of dst; any thread.
    void PresentFrame(const uint8_t* bits, int width, int height, int stride, const sys::RECT& dst) override {
        ui::Surface& s = w_->GetSurface();
        {
            // Size, pixels and the touch mark are handled under one hold of the mutex, because
            // frames may arrive on any thread while others use the surface.
            std::lock_guard lk(s.Mutex());
            const int sw = s.WidthLocked(), sh = s.HeightLocked();
            const int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
            // An empty or inverted target would make the scaling below divide by zero or run
            // backwards. The frame is dropped and no change is announced.
            if (dw <= 0 || dh <= 0) return;
            uint32_t* out = s.BitsLocked();
            // Both loops are clipped to the surface, but the scaling still counts from the
            // unclipped edges of dst. A target that hangs over the edge is therefore cropped, not
            // squeezed.
            for (int y = std::max(0, dst.top); y < std::min(sh, dst.bottom); ++y) {
                // Scales a target row to a frame row, rounding down. With a frame 480 high and a
                // target 240 high, row 100 gives 100 * 480 / 240 = 200. The product is 64-bit so
                // large sizes can't overflow before the division, and the result stays below
                // height.
                const int fy = static_cast<int>(static_cast<int64_t>(y - dst.top) * height / dh);
                // The frame is stored bottom row first, so the row index is turned over: frame row
                // 200 of 480 is read from stored row 279. The stride, not width * 3, steps between
                // rows, which allows for padding.
                const uint8_t* row = bits + static_cast<size_t>(height - 1 - fy) * stride;
                for (int x = std::max(0, dst.left); x < std::min(sw, dst.right); ++x) {
                    const int fx = static_cast<int>(static_cast<int64_t>(x - dst.left) * width / dw);
                    const uint8_t* p = row + 3 * fx;
                    // Source pixels are three bytes in the order blue, green, red, and the surface
                    // takes 0x00RRGGBB. Bytes 0x10, 0x20, 0x30 become 0x00302010.
                    out[static_cast<size_t>(y) * sw + x] = static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
                }
            }
            s.TouchLocked();
        }
        // Called after the lock's block has ended, so code that it sets off can take the surface's
        // mutex.
        ui::NotifyChanged();
    }
    bool PostMessage(intptr_t hwnd, uint32_t msg, intptr_t wparam, intptr_t lparam) override {
        return ui::PostMessage(static_cast<ui::Hwnd>(hwnd), static_cast<int>(msg), wparam, lparam);
    }
    void MessageBox(const std::string& text, const std::string& caption) override {
        ui::MessageBox(text, caption, ui::MB_OK);
    }
    // Runs the frame modally and returns the chosen index, or -1 when it closes with anything but
    // OK, so a caller can tell cancelling from picking entry 0. The requested position is ignored,
    // and an empty caption leaves the dialog's own title.
    int ShowPropertyFrame(const std::string& caption, int x, int y, const std::vector<std::string>& items,
                          int current) override {
        (void)x;
        (void)y;
        PropertyFrame frame(w_, items, current);
        if (!caption.empty()) frame.SetWindowText(caption);
        return frame.DoModal() == ui::IDOK ? frame.Choice() : -1;
    }

private:
    CViskel* w_;
};

CViskel::CViskel() = default;

// The control is let go in the body because site_ is destroyed after it, and the control holds a
// bare pointer to that site. If OnDestroy has already run, the first call does nothing.
CViskel::~CViskel() {
    ReleaseControl();
    Unregister();
}

// Order matters here: the control is made before the window, so a failure leaves no window behind.
// From style, just the WS_VISIBLE bit is looked at; the other bits have no effect.
bool CViskel::Create(const char* className, const char* windowName, uint32_t style, const ui::WinRect& rect,
                     ui::Window* parent, int id, void* context) {
    (void)className;
    (void)context;
    (void)id;
    // A second call while a control is held is refused, which keeps the first control from being
    // overwritten without a Release.
    if (control_ != nullptr) return false;
    void* object = nullptr;
    std::string refusal;
    const sys::HRESULT hr = sys::CoCreateInstance(viskel::CLSID_Viskel, viskel::IID_IViskelControl, &object, &refusal);
    // Access denied is the one failure shown to the user, with the text that the creation call
    // filled in. Other failures are reported by the return value alone.
    if (hr == sys::E_ACCESSDENIED) ui::MessageBox("Refused to load " + refusal);
    if (sys::Failed(hr) || !object) return false;
    control_ = static_cast<viskel::IViskelControl*>(object);
    {
        // Position and title are stored before the base Create runs, so the window starts with
        // them. The block ends the lock before that call.
        auto lk = ui::LockModel();
        rect_ = rect;
        text_ = windowName ? windowName : "";
    }
    ui::View::Create(parent);
    if (!(style & WS_VISIBLE)) ShowWindow(ui::SW_HIDE);
    // The site must be in place before Activate, since it is the control's way to the window. The
    // control is handed a raw pointer; ownership stays with site_.
    site_ = std::make_unique<Site>(this);
    control_->SetClientSite(site_.get());
    control_->Activate();
    return true;
}

// Reached from both OnDestroy and the destructor, so the null test and the final reset make a
// repeat harmless. The site is detached before Release, in case another holder keeps the control
// alive. The Site object itself stays until the wrapper dies or a later Create replaces it.
void CViskel::ReleaseControl() {
    if (control_ == nullptr) return;
    // Video stops and the frame callback is gone before the window and its site go.
    control_->Deactivate();
    control_->SetClientSite(nullptr);
    control_->Release();
    control_ = nullptr;
}

void CViskel::OnDestroy() { ReleaseControl(); }

bool CViskel::OnEraseBkgnd(ui::Dc& dc) {
    (void)dc;
    return true;  // the control paints its whole area
}

// The dc passed in is not used: the control paints through its Site, which asks the window for a
// device context itself.
void CViskel::OnDraw(ui::Dc& dc) {
    (void)dc;
    if (control_) {
        const ui::WinRect r = GetClientRect();
        control_->Draw(sys::RECT{r.left, r.top, r.right, r.bottom});
    }
}

void CViskel::OnSize(int width, int height) {
    ui::View::OnSize(width, height);
    if (control_) control_->OnSize(width, height);
}

// The one route to Invoke for properties and methods. Arguments are copied into a vector because
// an initializer list's elements are const, and they go in the order written, not reversed as in
// COM's DISPPARAMS. Without a control the result is a default Variant.
Variant CViskel::Call(int32_t dispid, uint16_t flags, std::initializer_list<Variant> args) {
    Variant result;
    if (control_ == nullptr) return result;
    std::vector<Variant> a(args);
    control_->Invoke(dispid, flags, a.data(), a.size(), &result);
    return result;
}

// ---- properties

std::string CViskel::GetMediaSubtype() { return Get(viskel::DISPID_MediaSubtype).s; }
// A null string is sent as an empty one, since building a std::string from null is undefined. The
// other string setters do the same.
void CViskel::SetMediaSubtype(const char* v) { Put(viskel::DISPID_MediaSubtype, Variant::Str(v ? v : "")); }
// Getters read one field of the result: s for text, i for integers, b for flags, h for handles.
// The field must match the type the control returns for that id, as nothing here converts it.
int32_t CViskel::GetDeviceCount() { return Get(viskel::DISPID_DeviceCount).i; }
int32_t CViskel::GetDeviceIndex() { return Get(viskel::DISPID_DeviceIndex).i; }
void CViskel::SetDeviceIndex(int32_t v) { Put(viskel::DISPID_DeviceIndex, Variant::I4(v)); }
int32_t CViskel::GetVideoWidth() { return Get(viskel::DISPID_VideoWidth).i; }
int32_t CViskel::GetVideoHeight() { return Get(viskel::DISPID_VideoHeight).i; }
int32_t CViskel::GetTaskIndex() { return Get(viskel::DISPID_TaskIndex).i; }
void CViskel::SetTaskIndex(int32_t v) { Put(viskel::DISPID_TaskIndex, Variant::I4(v)); }
std::string CViskel::GetCaptureFile() { return Get(viskel::DISPID_CaptureFile).s; }
void CViskel::SetCaptureFile(const char* v) { Put(viskel::DISPID_CaptureFile, Variant::Str(v ? v : "")); }
std::string CViskel::GetPlaybackFile() { return Get(viskel::DISPID_PlaybackFile).s; }
void CViskel::SetPlaybackFile(const char* v) { Put(viskel::DISPID_PlaybackFile, Variant::Str(v ? v : "")); }
std::string CViskel::GetDeviceName() { return Get(viskel::DISPID_DeviceName).s; }
void CViskel::SetDeviceName(const char* v) { Put(viskel::DISPID_DeviceName, Variant::Str(v ? v : "")); }
bool CViskel::GetMirrorX() { return Get(viskel::DISPID_MirrorX).b; }
void CViskel::SetMirrorX(bool v) { Put(viskel::DISPID_MirrorX, Variant::Boolean(v)); }
bool CViskel::GetMirrorY() { return Get(viskel::DISPID_MirrorY).b; }
void CViskel::SetMirrorY(bool v) { Put(viskel::DISPID_MirrorY, Variant::Boolean(v)); }
bool CViskel::GetIsUsingOVTool() { return Get(viskel::DISPID_IsUsingOVTool).b; }
void CViskel::SetIsUsingOVTool(bool v) { Put(viskel::DISPID_IsUsingOVTool, Variant::Boolean(v)); }

// ---- methods

namespace {
constexpr uint16_t M = sys::DISPATCH_METHOD;
// Wraps an address with a type tag, for results to be written and for inputs alike. Since the
// pointer passes as void, the compiler can't catch a tag that disagrees with the real type, and
// the const_cast drops const from input rectangles, points and colours.
Variant P(T type, const void* p) { return Variant::Ptr(type, const_cast<void*>(p)); }
}  // namespace

bool CViskel::GetVideoSize(int32_t* w, int32_t* h) {
    return Call(viskel::DISPID_GetVideoSize, M, {P(T::I4Ptr, w), P(T::I4Ptr, h)}).b;
}
intptr_t CViskel::GrabImage() { return Call(viskel::DISPID_GrabImage, M).h; }
bool CViskel::Run() { return Call(viskel::DISPID_Run, M).b; }
bool CViskel::Pause() { return Call(viskel::DISPID_Pause, M).b; }
bool CViskel::Stop() { return Call(viskel::DISPID_Stop, M).b; }
void CViskel::EnumDevices() { Call(viskel::DISPID_EnumDevices, M); }
bool CViskel::ShowDialog1() { return Call(viskel::DISPID_ShowDialog1, M).b; }
bool CViskel::ShowDialog2() { return Call(viskel::DISPID_ShowDialog2, M).b; }
std::string CViskel::GetDeviceNameByIndex(int32_t i) { return Call(viskel::DISPID_GetDeviceNameByIndex, M, {Variant::I4(i)}).s; }
bool CViskel::SetVideoSize(int32_t w, int32_t h) {
    return Call(viskel::DISPID_SetVideoSize, M, {Variant::I4(w), Variant::I4(h)}).b;
}
void CViskel::CenterWindow() { Call(viskel::DISPID_CenterWindow, M); }
intptr_t CViskel::GetOwner() { return Call(viskel::DISPID_GetOwner, M).h; }
void CViskel::SetOwner(intptr_t owner) { Call(viskel::DISPID_SetOwner, M, {Variant::Hnd(owner)}); }
intptr_t CViskel::GetOvHDC() { return Call(viskel::DISPID_GetOvHDC, M).h; }
bool CViskel::ReleaseOvDC(intptr_t hdc) { return Call(viskel::DISPID_ReleaseOvDC, M, {Variant::Hnd(hdc)}).b; }
bool CViskel::GetMessageDrain(intptr_t* drain) { return Call(viskel::DISPID_GetMessageDrain, M, {P(T::HandlePtr, drain)}).b; }
bool CViskel::PutMessageDrain(intptr_t drain) { return Call(viskel::DISPID_PutMessageDrain, M, {Variant::Hnd(drain)}).b; }
// The seven arguments are positional: three 16-bit values, the search range, then three float
// addresses for the results. Changing the order here would break the match with the control.
bool CViskel::GetHoleCenter(int16_t back, int16_t fore, int16_t edge, const sys::RECT* range, float* cx, float* cy,
                            float* r) {
    return Call(viskel::DISPID_GetHoleCenter, M,
                {Variant::I2(back), Variant::I2(fore), Variant::I2(edge), P(T::RectPtr, range), P(T::R4Ptr, cx),
                 P(T::R4Ptr, cy), P(T::R4Ptr, r)})
        .b;
}
// The buffer's size travels in the same Variant as its address, so the control is told how much
// room there is.
bool CViskel::GetRGB(const sys::RECT* rect, uint8_t* buffer, size_t size) {
    return Call(viskel::DISPID_GetRGB, M, {P(T::RectPtr, rect), Variant::Buf(buffer, size)}).b;
}
void CViskel::SetImageBits(intptr_t image) { Call(viskel::DISPID_SetImageBits, M, {Variant::Hnd(image)}); }
void CViskel::DrawRect(const sys::RECT* rc, const sys::COLORREF* c) {
    Call(viskel::DISPID_DrawRect, M, {P(T::RectPtr, rc), P(T::ColorPtr, c)});
}
void CViskel::DrawCricle(const sys::RECT* rc, const sys::COLORREF* c) {
    Call(viskel::DISPID_DrawCricle, M, {P(T::RectPtr, rc), P(T::ColorPtr, c)});
}
void CViskel::DrawCross(const sys::POINT* pt, const sys::COLORREF* c) {
    Call(viskel::DISPID_DrawCross, M, {P(T::PointPtr, pt), P(T::ColorPtr, c)});
}
void CViskel::DrawCrossInRect(const sys::RECT* rc, const sys::COLORREF* c) {
    Call(viskel::DISPID_DrawCrossInRect, M, {P(T::RectPtr, rc), P(T::ColorPtr, c)});
}
// Colours go by address and the length by value, so both colour variables must stay valid for the
// length of the call.
void CViskel::DrawCricleWithCross(const sys::RECT* rc, const sys::COLORREF* c0, const sys::COLORREF* c1, int32_t ext) {
    Call(viskel::DISPID_DrawCricleWithCross, M, {P(T::RectPtr, rc), P(T::ColorPtr, c0), P(T::ColorPtr, c1), Variant::I4(ext)});
}
void CViskel::AboutBox() { Call(viskel::DISPID_AboutBox, M); }
