// The capture control `CViskelCtrl`: its members, the capture graph it builds over the capture
// layer, its dispatch interface and its in-place window through the host's site.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/grabber.h"
#include "capture/viskel_typelib.h"
#include "platform/capture/graph.h"
#include "platform/sys/event.h"

namespace viskel {

// The outside overlay manager, when one is registered under CLSID_OvMgr.
class IOvMgr : public sys::IDispatch {
public:
    virtual HRESULT Initialize(void* graph) = 0;
    virtual HRESULT GetOvDC(intptr_t* hdc) = 0;
    virtual HRESULT ReleaseOvDC(intptr_t hdc) = 0;

protected:
    ~IOvMgr() = default;
};

// The capture subtype chosen by name: the first name of the table that the text contains
// ("" or "YUY2" first); empty when it contains none (the source keeps its own).
std::string SubtypeForName(const std::string& text);

// Where the video sits in a client area: centred at its own size when it fits, else filling it.
RECT VideoWindowRect(int clientWidth, int clientHeight, int videoWidth, int videoHeight);

// Setting: a bitmap file that GetRGB reads when no frame can be grabbed (none by default).
inline constexpr const char* kFallbackBitmapSetting = "ORVEX_VISKEL_FALLBACK_BITMAP";

// Live objects and locks of the module, for DllCanUnloadNow.
extern std::atomic<int> g_viskelObjects;
extern std::atomic<int> g_viskelLocks;

class CViskelCtrl final : public IViskelControl {
public:
    CViskelCtrl();
    ~CViskelCtrl();

    // IUnknown
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    // IDispatch
    HRESULT Invoke(int32_t dispid, uint16_t flags, const sys::Variant* args, size_t count,
                   sys::Variant* result) override;
    // in-place
    HRESULT SetClientSite(IViskelSite* site) override;
    HRESULT Activate() override;
    void OnSize(int width, int height) override;
    void Draw(const RECT& bounds) override;
    HRESULT Deactivate() override;

    // Dispatch members, user-interface thread.
    std::string GetMediaSubtype() const { return m_strMediaSubtype; }
    void SetMediaSubtype(const std::string& s) { m_strMediaSubtype = s; }
    int32_t GetDeviceCount() const { return static_cast<int32_t>(m_deviceNames.size()); }
    int32_t GetDeviceIndex() const { return m_nDeviceIndex; }
    void SetDeviceIndex(int32_t v);
    int32_t GetVideoWidth();
    int32_t GetVideoHeight();
    int32_t GetTaskIndex() const { return m_nTaskIndex; }
    void SetTaskIndex(int32_t v);
    std::string GetDeviceName() const;
    void SetDeviceName(const std::string& name);
    bool GetMirrorX() const { return m_grabberCB.MirrorX(); }
    bool GetMirrorY() const { return m_grabberCB.MirrorY(); }
    void SetMirrorX(bool v);
    void SetMirrorY(bool v);
    bool GetIsUsingOVTool() const { return m_bUsingOVTool; }
    void SetIsUsingOVTool(bool v);

    bool GetVideoSize(int32_t* width, int32_t* height);
    imaging::HDIB GrabImage();
    bool Run();
    bool Pause();
    bool Stop();
    void EnumDevices();
    bool ShowDialog1();
    bool ShowDialog2();
    std::string GetDeviceNameByIndex(int32_t index) const;
    bool SetVideoSize(int32_t width, int32_t height);
    void CenterWindow();
    intptr_t GetOwner();
    void SetOwner(intptr_t owner);
    intptr_t GetOvHDC();
    bool ReleaseOvDC(intptr_t hdc);
    bool GetMessageDrain(intptr_t* drain);
    bool PutMessageDrain(intptr_t drain);
    bool GetHoleCenter(int16_t back, int16_t fore, int16_t edgeType, const RECT* range, float* cx, float* cy, float* r);
    bool GetRGB(const RECT* rect, uint8_t* buffer, size_t size);
    void SetImageBits(intptr_t image);
    void DrawRect(const RECT* rc, const COLORREF* colour);
    void DrawCricle(const RECT* rc, const COLORREF* colour);
    void DrawCross(const POINT* pt, const COLORREF* colour);
    void DrawCrossInRect(const RECT* rc, const COLORREF* colour);
    void DrawCricleWithCross(const RECT* rc, const COLORREF* c0, const COLORREF* c1, int32_t extLen);
    void AboutBox();

    bool Running() const { return m_bRunning; }
    bool HasGraph() const { return m_hasGraph; }
    RECT VideoRect() const;
    bool Modified() const { return m_bModified; }
    CGrabberCallback& Callback() { return m_grabberCB; }

    // Graph procedures.
    HRESULT BuildCaptureGraph();
    HRESULT ConnectCaptureGraph();
    HRESULT TearDownCaptureGraph();
    void ReleaseCaptureGraph();
    bool UpdateFrameFormat();
    void PlaceVideoWindow();

private:
    void Message(const std::string& text, const std::string& caption = "");
    void ReportHResult(const char* operation, HRESULT hr);
    void OnFrame(uint8_t* bits, size_t length, int width, int height, int stride);

    std::atomic<uint32_t> refs_{1};

    // The graph: the capture layer's graph holds source, converter and grabber; the flags say
    // which steps of the build got through.
    std::unique_ptr<capture::Graph> m_pGraph;
    bool m_hasGraph = false;
    bool m_hasGrabber = false;
    bool m_hasOverlayMixer = false;
    bool m_hasRenderer = false;
    bool m_hasStreamConfig = false;
    IOvMgr* m_pOvMgr = nullptr;
    std::string m_strCaptureFile;
    std::string m_strPlaybackFile;
    int32_t m_nTaskIndex = 0;
    std::vector<std::string> m_deviceNames;
    int32_t m_nDeviceIndex = 0;
    int32_t m_nVideoWidth = 640;
    int32_t m_nVideoHeight = 480;
    CGrabberCallback m_grabberCB;
    sys::AutoResetEvent m_hGrabEvent;
    bool m_bRunning = false;
    bool m_bUsingOVTool = false;
    std::string m_strMediaSubtype = "RGB24";
    bool m_bModified = false;

    // The video window inside the control; the streaming thread reads it for each frame.
    mutable std::mutex videoLock_;
    IViskelSite* site_ = nullptr;
    bool videoVisible_ = false;
    intptr_t videoOwner_ = 0;
    intptr_t videoDrain_ = 0;
    RECT videoRect_{};
    std::string videoCaption_;
};

}  // namespace viskel
