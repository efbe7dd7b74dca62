// What a host needs to know of the capture control: its class ids, its dispatch ids, the frame
// message, the control interface and the site through which it reaches its window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/com.h"

namespace viskel {

using sys::COLORREF;
using sys::GUID;
using sys::HRESULT;
using sys::POINT;
using sys::RECT;

inline constexpr GUID LIBID_VISKELLib{0x4D462628, 0x7BB4, 0x48E6, {0x92, 0x55, 0x9B, 0x36, 0x58, 0x20, 0x8E, 0xC6}};
inline constexpr GUID CLSID_Viskel{0xEB1E8531, 0xA0BA, 0x4A84, {0x98, 0x8C, 0x4E, 0x7F, 0x63, 0x47, 0xE7, 0xAF}};
inline constexpr GUID DIID__DViskel{0x0F8CED42, 0x239E, 0x4EEA, {0x8E, 0x1A, 0x67, 0x79, 0x6A, 0x58, 0x02, 0xCA}};
inline constexpr GUID DIID__DViskelEvents{0xF9001512, 0x9CA2, 0x4E91, {0x89, 0x7C, 0xAC, 0xF3, 0x2F, 0x15, 0x1E, 0x33}};
inline constexpr GUID CLSID_ViskelPropPage{0xE423CC94, 0xBD24, 0x4969, {0xA8, 0x69, 0xCC, 0x66, 0x52, 0x09, 0x27, 0xCA}};
// The outside overlay manager: its class and interface.
inline constexpr GUID CLSID_OvMgr{0xDEFC92B5, 0xD996, 0x4EF0, {0x82, 0xAC, 0x5C, 0x11, 0x10, 0xF6, 0x7B, 0xCD}};
inline constexpr GUID IID_IOvMgr{0xC4396010, 0x9285, 0x47C9, {0xB8, 0xEA, 0xD6, 0x14, 0x81, 0xF2, 0xD7, 0xEC}};

inline constexpr const char* kControlProgId = "VISKEL.ViskelCtrl.1";
inline constexpr const char* kPropPageProgId = "VISKEL.ViskelPropPage.1";
inline constexpr uint32_t kMiscStatus = 0x20191;

// Posted to the owner window after a frame was copied into the host's image.
inline constexpr uint32_t WM_VIDEO_FRAME = 0x0400 + 63;

// Dispatch ids of _DViskel.
enum DispId : int32_t {
    DISPID_MediaSubtype = 1,
    DISPID_DeviceCount = 2,
    DISPID_DeviceIndex = 3,
    DISPID_VideoWidth = 4,
    DISPID_VideoHeight = 5,
    DISPID_TaskIndex = 6,
    DISPID_CaptureFile = 7,
    DISPID_PlaybackFile = 8,
    DISPID_DeviceName = 9,
    DISPID_MirrorX = 10,
    DISPID_MirrorY = 11,
    DISPID_IsUsingOVTool = 12,
    DISPID_GetVideoSize = 13,
    DISPID_GrabImage = 14,
    DISPID_Run = 15,
    DISPID_Pause = 16,
    DISPID_Stop = 17,
    DISPID_EnumDevices = 18,
    DISPID_ShowDialog1 = 19,
    DISPID_ShowDialog2 = 20,
    DISPID_GetDeviceNameByIndex = 21,
    DISPID_SetVideoSize = 22,
    DISPID_CenterWindow = 23,
    DISPID_GetOwner = 24,
    DISPID_SetOwner = 25,
    DISPID_GetOvHDC = 26,
    DISPID_ReleaseOvDC = 27,
    DISPID_GetMessageDrain = 28,
    DISPID_PutMessageDrain = 29,
    DISPID_GetHoleCenter = 30,
    DISPID_GetRGB = 31,
    DISPID_SetImageBits = 32,
    DISPID_DrawRect = 33,
    DISPID_DrawCricle = 34,
    DISPID_DrawCross = 35,
    DISPID_DrawCrossInRect = 36,
    DISPID_DrawCricleWithCross = 37,
    DISPID_AboutBox = -552,
};

// What the host's window gives the control (its in-place site). Painting and PostMessage may be
// called from the streaming thread; the rest only on the host's user-interface thread.
class IViskelSite {
public:
    // The control window's handle.
    virtual intptr_t WindowHandle() = 0;
    // (0, 0, width, height) of the control's window.
    virtual RECT ClientRect() = 0;
    virtual void FillRect(const RECT& rc, COLORREF colour) = 0;
    // One line of text whose centre is (x, y), unclipped.
    virtual void DrawCentredText(int x, int y, const std::string& text) = 0;
    // Shows one frame scaled into dst of the client area: 24-bit rows, bottom row first.
    virtual void PresentFrame(const uint8_t* bits, int width, int height, int stride, const RECT& dst) = 0;
    virtual bool PostMessage(intptr_t hwnd, uint32_t msg, intptr_t wparam, intptr_t lparam) = 0;
    // A modal box with an OK button; caption empty for the default one.
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
    // A modal page at (x, y) of the control listing the items; the chosen index, or -1 when closed
    // without a choice. `current` is the item shown selected (-1 none).
    virtual int ShowPropertyFrame(const std::string& caption, int x, int y, const std::vector<std::string>& items,
                                  int current) = 0;

protected:
    ~IViskelSite() = default;
};

// The control: _DViskel by dispatch id, plus in-place activation by its host.
class IViskelControl : public sys::IDispatch {
public:
    // Before Activate; null detaches the site (after Deactivate).
    virtual HRESULT SetClientSite(IViskelSite* site) = 0;
    // The control's window exists.
    virtual HRESULT Activate() = 0;
    virtual void OnSize(int width, int height) = 0;
    // Paints the control where no video covers it.
    virtual void Draw(const RECT& bounds) = 0;
    // The window is going: video stops and the frame callback is detached before Deactivate returns.
    virtual HRESULT Deactivate() = 0;

protected:
    ~IViskelControl() = default;
};

// IID of the control interface above (the dispatch interface's id).
inline constexpr GUID IID_IViskelControl = DIID__DViskel;

}  // namespace viskel
