// `CViskel`: the window that hosts the capture control `Viskel` (created by class id from the
// registry store) and forwards every property and method of its dispatch interface by id.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "capture/viskel_typelib.h"
#include "platform/ui/view.h"

// Window styles the wrapper's Create takes.
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;

class CViskel : public ui::View {
public:
    CViskel();
    ~CViskel() override;

    static const char* RuntimeClassName() { return "CViskel"; }
    // The control's class id.
    static sys::GUID GetClsid() { return viskel::CLSID_Viskel; }

    // Creates the control by its class id and its window as a child of parent at rect. The class
    // name and the context are not used. False (and no window) when the control can't be made,
    // for example when it is not registered.
    bool Create(const char* className, const char* windowName, uint32_t style, const ui::WinRect& rect,
                ui::Window* parent, int id, void* context = nullptr);
    bool HasControl() const { return control_ != nullptr; }

    // Properties (dispatch ids 1 to 12).
    std::string GetMediaSubtype();
    void SetMediaSubtype(const char* value);
    int32_t GetDeviceCount();
    int32_t GetDeviceIndex();
    void SetDeviceIndex(int32_t value);
    int32_t GetVideoWidth();
    int32_t GetVideoHeight();
    int32_t GetTaskIndex();
    void SetTaskIndex(int32_t value);
    std::string GetCaptureFile();
    void SetCaptureFile(const char* value);
    std::string GetPlaybackFile();
    void SetPlaybackFile(const char* value);
    std::string GetDeviceName();
    void SetDeviceName(const char* value);
    bool GetMirrorX();
    void SetMirrorX(bool value);
    bool GetMirrorY();
    void SetMirrorY(bool value);
    bool GetIsUsingOVTool();
    void SetIsUsingOVTool(bool value);

    // Methods (dispatch ids 13 to 37 and -552). Addresses are typed; handles pointer-sized.
    bool GetVideoSize(int32_t* width, int32_t* height);
    intptr_t GrabImage();
    bool Run();
    bool Pause();
    bool Stop();
    void EnumDevices();
    bool ShowDialog1();
    bool ShowDialog2();
    std::string GetDeviceNameByIndex(int32_t index);
    bool SetVideoSize(int32_t width, int32_t height);
    void CenterWindow();
    intptr_t GetOwner();
    void SetOwner(intptr_t owner);
    intptr_t GetOvHDC();
    bool ReleaseOvDC(intptr_t hdc);
    bool GetMessageDrain(intptr_t* drain);
    bool PutMessageDrain(intptr_t drain);
    bool GetHoleCenter(int16_t backGray, int16_t foreGray, int16_t edgeType, const sys::RECT* range, float* cx,
                       float* cy, float* r);
    // Copies the pixels of rect (the whole frame when null) into buffer of size bytes.
    bool GetRGB(const sys::RECT* rect, uint8_t* buffer, size_t size);
    void SetImageBits(intptr_t image);
    void DrawRect(const sys::RECT* rect, const sys::COLORREF* colour);
    void DrawCricle(const sys::RECT* rect, const sys::COLORREF* colour);
    void DrawCross(const sys::POINT* centre, const sys::COLORREF* colour);
    void DrawCrossInRect(const sys::RECT* rect, const sys::COLORREF* colour);
    void DrawCricleWithCross(const sys::RECT* rect, const sys::COLORREF* colour0, const sys::COLORREF* colour1,
                             int32_t extLen);
    void AboutBox();

    void OnDraw(ui::Dc& dc) override;
    bool OnEraseBkgnd(ui::Dc& dc) override;
    void OnSize(int width, int height) override;
    void OnDestroy() override;

private:
    using ui::View::Create;  // a capture window is only made with its control
    class Site;
    sys::Variant Call(int32_t dispid, uint16_t flags, std::initializer_list<sys::Variant> args = {});
    sys::Variant Get(int32_t dispid) { return Call(dispid, sys::DISPATCH_PROPERTYGET); }
    void Put(int32_t dispid, sys::Variant v) { Call(dispid, sys::DISPATCH_PROPERTYPUT, {std::move(v)}); }
    void ReleaseControl();

    viskel::IViskelControl* control_ = nullptr;
    std::unique_ptr<Site> site_;
};
