/*
 * Drives live video capture for a host, which reaches it through numbered dispatch calls or
 * directly. Device names must be enumerated first. Choosing a task from 1 to 3 then builds a graph
 * on the chosen device, connects it and places the video window. Frames arrive on the streaming
 * thread, pass through the grabber callback and are then presented through the host's site.
 * videoLock_ guards the site pointer and window state shared with that thread. Still grabs wait
 * for a frame to be copied into a bitmap, which the hole measurement and the pixel copy then read.
 */
#include "capture/control.h"

#include <cstdio>
#include <cstdlib>

#include "capture/hole.h"

namespace viskel {

std::atomic<int> g_viskelObjects{0};
std::atomic<int> g_viskelLocks{0};

namespace {

using sys::Variant;
using T = sys::Variant::Type;

// Invoke returns this when a caller tries to set one of the read-only properties, such as the
// device count.
constexpr HRESULT CTL_E_SETNOTSUPPORTED = static_cast<HRESULT>(0x800A017F);
// Not a return value here: GrabImage passes it to ReportHResult when no frame arrives in time, so
// the user sees "Error Code = 80004004".
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
// All three channels are equal, so the colour is the same whichever byte order is assumed.
constexpr COLORREF kStockGray = 0x808080;
// GrabImage applies this limit twice, once for the first sample and once for the copy, so a grab
// with no frames can block its caller for about 10 seconds.
constexpr int kGrabWaitMs = 5000;

// Arguments are indexed in declared order, 0 being the first, not reversed as in a raw COM
// DISPPARAMS. A missing argument or an unlisted type gives false and leaves *out alone; a Bool
// becomes 1 or 0.
bool ArgInt(const Variant* a, size_t i, size_t n, int32_t* out) {
    if (i >= n) return false;
    switch (a[i].type) {
        case T::I2: case T::I4: *out = a[i].i; return true;
        case T::Bool: *out = a[i].b ? 1 : 0; return true;
        case T::Handle: *out = static_cast<int32_t>(a[i].h); return true;
        default: return false;
    }
}

// Goes through ArgInt, so numbers are accepted as well as Bool: 0 is false, and any other value,
// such as -1, is true.
bool ArgBool(const Variant* a, size_t i, size_t n, bool* out) {
    int32_t v;
    if (!ArgInt(a, i, n, &v)) return false;
    *out = v != 0;
    return true;
}

// Integers are accepted beside handles because a script may hold a window or bitmap handle as a
// plain number. Bool is refused here, unlike in ArgInt.
bool ArgHandle(const Variant* a, size_t i, size_t n, intptr_t* out) {
    if (i >= n) return false;
    if (a[i].type == T::Handle) { *out = a[i].h; return true; }
    if (a[i].type == T::I4 || a[i].type == T::I2) { *out = a[i].i; return true; }
    return false;
}

// A typed address: null (also when the argument has another type) means none given.
template <typename P>
P* ArgPtr(const Variant* a, size_t i, size_t n, T type) {
    // The type tag must match exactly, since the cast below it has no other check that the address
    // points to a P.
    if (i >= n || a[i].type != type) return nullptr;
    return static_cast<P*>(a[i].p);
}

}  // namespace

// Matching is case-sensitive and follows the order of the table, not of the text: "UYVY YUYV"
// gives "YUYV". YUY2 is tested ahead of the table, so it wins over any other name present.
std::string SubtypeForName(const std::string& text) {
    if (text.empty() || text.find("YUY2") != std::string::npos) return "YUY2";
    static const char* const kNames[] = {"RGB24", "YUYV", "IYUV", "YVU9", "Y411", "Y41P", "YVYU",
                                         "UYVY",  "RGB1", "RGB4", "RGB8", "RGB565", "RGB555", "RGB32"};
    for (const char* n : kNames)
        if (text.find(n) != std::string::npos) return n;
    return "";
}

// A 640x480 video in an 800x600 client gets left 80 and top 60, so {80, 60, 720, 540}. In a
// 600x600 client it is too wide and gets {0, 0, 600, 600}, which does not keep the proportions.
RECT VideoWindowRect(int cw, int ch, int vw, int vh) {
    if (vw <= cw && vh <= ch) {
        const int left = (cw - vw) / 2, top = (ch - vh) / 2;
        return RECT{left, top, left + vw, top + vh};
    }
    return RECT{0, 0, cw, ch};
}

CViskelCtrl::CViskelCtrl() {
    ++g_viskelObjects;
    m_grabberCB.AddRef();  // the control's own reference
}

CViskelCtrl::~CViskelCtrl() {
    // The frame callback holds a bare pointer to this object, so it has to be removed before the
    // members it uses are destroyed.
    ReleaseCaptureGraph();
    if (m_pOvMgr) m_pOvMgr->Release();
    --g_viskelObjects;
}

// All three interfaces share one pointer, so identity comparisons through IUnknown hold. The
// caller owns the reference added here; on failure *out is null.
HRESULT CViskelCtrl::QueryInterface(const GUID& iid, void** out) {
    if (out == nullptr) return sys::E_POINTER;
    if (iid == sys::IID_IUnknown || iid == sys::IID_IDispatch || iid == IID_IViskelControl) {
        *out = static_cast<IViskelControl*>(this);
        AddRef();
        return sys::S_OK;
    }
    *out = nullptr;
    return sys::E_NOINTERFACE;
}

uint32_t CViskelCtrl::AddRef() { return ++refs_; }

// The count starts at 1 for the creator, so the object must live on the heap and the last Release
// destroys it. The result is kept in a local because refs_ is gone after the delete.
uint32_t CViskelCtrl::Release() {
    const uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
}

// ---- in-place window

HRESULT CViskelCtrl::SetClientSite(IViskelSite* site) {
    // OnFrame reads site_ on the streaming thread, hence the lock. No reference is taken on the
    // site, so the host must keep it alive while the control uses it.
    std::lock_guard lk(videoLock_);
    site_ = site;
    return sys::S_OK;
}

HRESULT CViskelCtrl::Activate() { return site_ ? sys::S_OK : sys::E_FAIL; }

// The sizes passed in are ignored: PlaceVideoWindow asks the site for its current client area.
void CViskelCtrl::OnSize(int width, int height) {
    (void)width;
    (void)height;
    if (m_hasGraph) PlaceVideoWindow();
}

void CViskelCtrl::Draw(const RECT& b) {
    IViskelSite* site;
    bool video;
    RECT v;
    {
        // The state is copied under the lock and the painting is done after it is released, so a
        // slow paint does not hold up OnFrame.
        std::lock_guard lk(videoLock_);
        site = site_;
        video = videoVisible_;
        v = videoRect_;
    }
    if (site == nullptr) return;
    if (video) {
        // Only around the video window: the frames paint the rest.
        site->FillRect(RECT{b.left, b.top, b.right, v.top}, kStockGray);
        // With bounds of 800x600 and video at {80, 60, 720, 540}, the strips are the top 60 rows,
        // the bottom 60 rows, and 80 columns on each side between them. When the video fills the
        // bounds, all four are empty.
        site->FillRect(RECT{b.left, v.bottom, b.right, b.bottom}, kStockGray);
        site->FillRect(RECT{b.left, v.top, v.left, v.bottom}, kStockGray);
        site->FillRect(RECT{v.right, v.top, b.right, v.bottom}, kStockGray);
        return;
    }
    site->FillRect(b, kStockGray);
    // Centred on half the bounds' size from the drawing origin, as the control always drew it.
    site->DrawCentredText((b.right - b.left) / 2, (b.bottom - b.top) / 2, "Viskel Video Capture Control 2.22D");
}

HRESULT CViskelCtrl::Deactivate() {
    // Video stops and the callback is detached while the window still exists.
    Stop();
    // A failed disconnect is reported but does not end the shutdown: the next call drops the graph
    // anyway.
    TearDownCaptureGraph();
    ReleaseCaptureGraph();
    m_grabberCB.DetachSite();
    return sys::S_OK;
}

void CViskelCtrl::Message(const std::string& text, const std::string& caption) {
    // Without a site there is no window to show a box in, so the text goes to stderr and the
    // caption is dropped.
    if (site_) site_->MessageBox(text, caption);
    else std::fprintf(stderr, "Viskel: %s\n", text.c_str());
}

void CViskelCtrl::ReportHResult(const char* operation, HRESULT hr) {
    if (hr == 0) return;
    char text[32];
    // The prefix takes 13 characters and the code at most 8 hex digits, so with the terminator 22
    // of the 32 bytes are used.
    std::snprintf(text, sizeof text, "Error Code = %x", static_cast<unsigned>(hr));
    Message(text, operation);
}

// ---- properties

void CViskelCtrl::SetDeviceIndex(int32_t v) {
    // An index outside the enumerated list is ignored without an error. An accepted one takes
    // effect when BuildCaptureGraph next runs; a graph already built keeps its device.
    if (v < 0 || v >= GetDeviceCount()) return;
    m_nDeviceIndex = v;
    m_bModified = true;
}

// Gives 0 whenever GetVideoSize returns false, even though that call may have written its 640x480
// default.
int32_t CViskelCtrl::GetVideoWidth() {
    int32_t w = 0, h = 0;
    return GetVideoSize(&w, &h) ? w : 0;
}

int32_t CViskelCtrl::GetVideoHeight() {
    int32_t w = 0, h = 0;
    return GetVideoSize(&w, &h) ? h : 0;
}

void CViskelCtrl::SetTaskIndex(int32_t v) {
    // Setting the same task again does nothing, so applying a new device or subtype means moving
    // to another task, such as 0, and back.
    if (v == m_nTaskIndex) return;
    TearDownCaptureGraph();
    ReleaseCaptureGraph();
    // Must be stored before connecting, because UpdateFrameFormat, called from
    // ConnectCaptureGraph, reads it. It stays set even if the build fails, and a value outside 1
    // to 3 leaves the control without a graph.
    m_nTaskIndex = v;
    if (v >= 1 && v <= 3) {
        if (sys::Succeeded(BuildCaptureGraph())) ConnectCaptureGraph();
    }
    m_bModified = true;
}

std::string CViskelCtrl::GetDeviceName() const {
    // The index is checked again here because EnumDevices can replace the list with a shorter one
    // without touching the index.
    if (m_nDeviceIndex < 0 || m_nDeviceIndex >= GetDeviceCount()) return "";
    return m_deviceNames[static_cast<size_t>(m_nDeviceIndex)];
}

// The first device with exactly this name is chosen, so of two identical names the later one can
// be reached only by index. An unknown name keeps the current index.
void CViskelCtrl::SetDeviceName(const std::string& name) {
    for (size_t i = 0; i < m_deviceNames.size(); ++i) {
        if (m_deviceNames[i] == name) {
            m_nDeviceIndex = static_cast<int32_t>(i);
            break;
        }
    }
    m_bModified = true;
}

void CViskelCtrl::SetMirrorX(bool v) {
    // The grabber takes both mirror flags together, so the other one is read back and passed along
    // unchanged.
    m_grabberCB.SetMirror(v, m_grabberCB.MirrorY());
    m_bModified = true;
}

void CViskelCtrl::SetMirrorY(bool v) {
    m_grabberCB.SetMirror(m_grabberCB.MirrorX(), v);
    m_bModified = true;
}

// Read when a graph is built and again when it is connected, so a change does not alter a
// connection already made.
void CViskelCtrl::SetIsUsingOVTool(bool v) {
    m_bUsingOVTool = v;
    m_bModified = true;
}

// ---- graph

HRESULT CViskelCtrl::BuildCaptureGraph() {
    if (!capture::Init()) {
        Message("Cannot create CaptureGraphBuilder2");
        return sys::E_FAIL;
    }
    // Held in a local until the source is bound, so a failure leaves the member graph and its
    // flags as they were.
    auto graph = std::make_unique<capture::Graph>();
    if (m_nDeviceIndex < 0 || m_nDeviceIndex >= GetDeviceCount() ||
        !graph->BindSource(m_deviceNames[static_cast<size_t>(m_nDeviceIndex)])) {
        Message("Cannot create Capture Filter");
        return sys::E_FAIL;
    }
    m_pGraph = std::move(graph);
    m_hasGrabber = true;
    if (m_bUsingOVTool) m_hasOverlayMixer = true;
    m_hasRenderer = true;
    m_hasGraph = true;
    m_hasStreamConfig = true;
    const std::string subtype = SubtypeForName(m_strMediaSubtype);
    // An unrecognised subtype is passed as an empty format name, leaving the choice to the source.
    // The size is a request; UpdateFrameFormat later stores the size really connected for task 1.
    m_pGraph->RequestFormat(subtype.empty() ? "" : capture::RawFormatForSubtype(subtype), m_nVideoWidth,
                            m_nVideoHeight);
    return sys::S_OK;
}

// Needs a successful BuildCaptureGraph first. ShowDialog2 also calls it to reconnect an existing
// graph after a format change.
HRESULT CViskelCtrl::ConnectCaptureGraph() {
    if (!m_hasGraph || !m_pGraph || !m_hasGrabber || !m_hasRenderer) return sys::E_FAIL;
    if (!m_pGraph->Connect()) {
        Message("Could not connect Capture pin #0 to Grabber.\r\nIs the capture device being used by another application?");
        return sys::E_FAIL;
    }
    // Any grab target left from an earlier connection is dropped before frames can arrive through
    // the new callback.
    m_grabberCB.ClearGrab();
    m_pGraph->SetFrameCallback([this](uint8_t* bits, size_t length, int w, int h, int stride) {
        OnFrame(bits, length, w, h, stride);
    });
    if (m_bUsingOVTool) {
        // A reconnect can find the manager of the previous connection still held; it is released
        // so that its reference is not lost when the pointer is overwritten.
        if (m_pOvMgr) {
            m_pOvMgr->Release();
            m_pOvMgr = nullptr;
        }
        void* p = nullptr;
        HRESULT hr = sys::CoCreateInstance(CLSID_OvMgr, IID_IOvMgr, &p);
        if (sys::Succeeded(hr) && p) {
            m_pOvMgr = static_cast<IOvMgr*>(p);
            hr = m_pOvMgr->Initialize(m_pGraph.get());
        }
        // Covers three cases: creation failed, creation succeeded but gave no object, or
        // Initialize failed. The graph is then discarded, and a success code with a null object is
        // turned into E_FAIL.
        if (sys::Failed(hr) || !p) {
            Message("Couldn't initialize OvMgr", "OvTool Demo");
            m_pGraph->SetFrameCallback({});
            m_pGraph.reset();
            m_hasGraph = false;
            if (m_pOvMgr) m_pOvMgr->Release();
            m_pOvMgr = nullptr;
            return sys::Failed(hr) ? hr : sys::E_FAIL;
        }
    }
    // Comes before the window is placed, because PlaceVideoWindow computes its rectangle from the
    // size stored here.
    UpdateFrameFormat();
    PlaceVideoWindow();
    return sys::S_OK;
}

HRESULT CViskelCtrl::TearDownCaptureGraph() {
    if (m_hasGraph) {
        // The window is hidden before disconnecting, so OnFrame stops presenting. The lock ends
        // with this block, so a frame in progress can still take it while Disconnect runs.
        // Clearing the owner lets the next placement use the site's window.
        std::lock_guard lk(videoLock_);
        videoVisible_ = false;
        videoOwner_ = 0;
    }
    if (!m_pGraph || !m_hasGraph) return sys::S_OK;
    if (!m_pGraph->Disconnect()) {
        Message("Could not disconnect capture pin.");
        return sys::E_FAIL;
    }
    return sys::S_OK;
}

// Can be called with no graph. It does not hide the video window, so SetTaskIndex and Deactivate
// call TearDownCaptureGraph first.
void CViskelCtrl::ReleaseCaptureGraph() {
    if (m_pGraph) {
        m_pGraph->Stop();
        m_pGraph->SetFrameCallback({});  // no frame reaches the control after this
    }
    m_pGraph.reset();
    m_hasGraph = m_hasGrabber = m_hasOverlayMixer = m_hasRenderer = m_hasStreamConfig = false;
}

bool CViskelCtrl::UpdateFrameFormat() {
    // Only task 1 takes its size from the connection; the other tasks keep the requested width and
    // height.
    if (m_nTaskIndex != 1 || !m_pGraph) return false;
    int w = 0, h = 0;
    if (!m_pGraph->ConnectedFormat(&w, &h)) return false;
    if (w == m_grabberCB.Width() && m_grabberCB.BitCount() == 24) return true;
    m_grabberCB.SetFormat(w, h, 24);
    m_nVideoWidth = w;
    m_nVideoHeight = h;
    return true;
}

void CViskelCtrl::PlaceVideoWindow() {
    if (site_ == nullptr) return;
    // The site is asked before the lock is taken: it may take its own window locks.
    const RECT client = site_->ClientRect();
    const intptr_t window = site_->WindowHandle();
    std::lock_guard lk(videoLock_);
    // An owner set through SetOwner is kept when the control is resized or centred; the site's
    // window is used only when there is none.
    if (videoOwner_ == 0) videoOwner_ = window;
    videoCaption_ = "HGSAHSGHA jkhdsaj";
    videoVisible_ = true;
    videoRect_ = VideoWindowRect(client.right - client.left, client.bottom - client.top, m_nVideoWidth, m_nVideoHeight);
}

RECT CViskelCtrl::VideoRect() const {
    std::lock_guard lk(videoLock_);
    return videoRect_;
}

void CViskelCtrl::OnFrame(uint8_t* bits, size_t length, int width, int height, int stride) {
    // The grabber gets the frame before the visibility test, so a grab also works when no window
    // was placed, for example without a site.
    m_grabberCB.BufferCB(0, bits, length);
    IViskelSite* site;
    RECT rect;
    {
        // Only copies are taken under the lock, and PresentFrame runs without it, so presenting
        // does not block Draw or PlaceVideoWindow.
        std::lock_guard lk(videoLock_);
        if (!videoVisible_) return;
        site = site_;
        rect = videoRect_;
    }
    // The site outlives every frame: Deactivate detaches this callback before the site goes.
    if (site) site->PresentFrame(bits, width, height, stride, rect);
}

// ---- methods

bool CViskelCtrl::GetVideoSize(int32_t* width, int32_t* height) {
    // Outside task 1 the outputs get 640x480 but the result is false. In task 1 without a
    // connected format they are left unchanged. Either pointer may be null.
    if (m_nTaskIndex != 1) {
        if (width) *width = 640;
        if (height) *height = 480;
        return false;
    }
    int w = 0, h = 0;
    if (!m_pGraph || !m_hasGrabber || !m_pGraph->ConnectedFormat(&w, &h)) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

// Returns a new 24-bit DIB that the caller must free with FreeDib, or null when task 1 is not
// connected. It blocks while waiting and leaves the graph running afterwards.
imaging::HDIB CViskelCtrl::GrabImage() {
    if (m_nTaskIndex != 1 || !m_hasGraph || !m_pGraph || !m_hasGrabber || !m_pGraph->Connected()) return nullptr;
    m_grabberCB.ArmGrab();
    // Run and wait, bounded, until a frame has passed the grabber.
    const uint64_t before = m_pGraph->SampleCount();
    m_pGraph->Run();
    ReportHResult("WaitForCompletion", m_pGraph->WaitForSampleAfter(before, kGrabWaitMs) ? sys::S_OK : E_ABORT);
    int w = 0, h = 0;
    if (!m_pGraph->ConnectedFormat(&w, &h)) return nullptr;
    m_grabberCB.SetSubtype("RGB24");
    imaging::HDIB image = imaging::CreateDib(w, h, 24);
    if (image == nullptr) return nullptr;
    // Reset before the target is set: a signal left from an earlier grab would end the wait at
    // once, and resetting later could erase the signal of a fast frame.
    m_hGrabEvent.Reset();
    m_grabberCB.SetGrabTarget(imaging::DibBits(image), imaging::DibBitsSize(image), &m_hGrabEvent);
    if (!m_hGrabEvent.Wait(kGrabWaitMs)) Message("WAIT_TIMEOUT");
    // Takes the bitmap's address away from the grabber before the image is handed to a caller who
    // may free it.
    m_grabberCB.ClearGrab();
    m_pGraph->Stop();
    m_pGraph->Run();
    return image;
}

bool CViskelCtrl::Run() {
    if (m_nTaskIndex >= 1 && m_nTaskIndex <= 3 && m_hasGraph && m_pGraph) m_pGraph->Run();
    // Set even without a graph, which lets GetRGB get as far as its fallback bitmap when there is
    // no camera.
    m_bRunning = true;
    return true;
}

bool CViskelCtrl::Pause() {
    if (m_nTaskIndex >= 1 && m_nTaskIndex <= 3 && m_hasGraph && m_pGraph) {
        // The running flag is cleared only if the graph really paused. GetRGB and GetHoleCenter
        // then refuse to work until Run is called again.
        if (m_pGraph->Pause()) m_bRunning = false;
    }
    return true;
}

bool CViskelCtrl::Stop() {
    if (!m_hasGraph || !m_pGraph) return false;
    m_bRunning = false;
    if (m_nTaskIndex >= 1 && m_nTaskIndex <= 3) m_pGraph->Stop();
    return true;
}

// The list starts empty and is filled only here, so until this is called no device can be selected
// and BuildCaptureGraph fails.
void CViskelCtrl::EnumDevices() { m_deviceNames = capture::EnumVideoDevices(); }

bool CViskelCtrl::ShowDialog1() {
    if (!m_hasGraph || !m_pGraph || !m_pGraph->HasSource() || site_ == nullptr) return false;
    const auto items = m_pGraph->SourceProperties();
    // A source without property pages shows nothing but still counts as success.
    if (!items.empty()) site_->ShowPropertyFrame("", 30, 30, items, -1);
    return true;
}

// The format is changed with the graph stopped and disconnected, then the graph is reconnected and
// run, even if the user cancels or the source offers no choices.
bool CViskelCtrl::ShowDialog2() {
    Stop();
    TearDownCaptureGraph();
    if (!m_hasStreamConfig || !m_pGraph) return false;
    const auto choices = m_pGraph->SourceChoices();
    if (!choices.empty() && site_ != nullptr) {
        std::vector<std::string> items;
        int current = -1;
        for (size_t i = 0; i < choices.size(); ++i) {
            // Each entry reads like "YUY2 640x480". The first one matching the current size is
            // preselected, whatever its format; current stays -1 if none matches.
            items.push_back(choices[i].format + " " + std::to_string(choices[i].width) + "x" +
                            std::to_string(choices[i].height));
            if (choices[i].width == m_nVideoWidth && choices[i].height == m_nVideoHeight && current < 0)
                current = static_cast<int>(i);
        }
        const int pick = site_->ShowPropertyFrame("", 30, 30, items, current);
        // A negative pick means no choice was made, so the earlier format request stands.
        if (pick >= 0 && static_cast<size_t>(pick) < choices.size()) {
            const auto& c = choices[static_cast<size_t>(pick)];
            m_pGraph->RequestFormat(c.format, c.width, c.height);
        }
    }
    ConnectCaptureGraph();
    Run();
    return true;
}

std::string CViskelCtrl::GetDeviceNameByIndex(int32_t index) const {
    if (index < 0 || index >= GetDeviceCount()) return "";
    return m_deviceNames[static_cast<size_t>(index)];
}

bool CViskelCtrl::SetVideoSize(int32_t width, int32_t height) {
    // Stored without checks and used as the requested size by the next BuildCaptureGraph; the
    // current connection is not renegotiated.
    m_nVideoWidth = width;
    m_nVideoHeight = height;
    return true;
}

void CViskelCtrl::CenterWindow() {
    if (m_hasGraph) PlaceVideoWindow();
}

intptr_t CViskelCtrl::GetOwner() {
    if (!m_hasGraph) return 0;
    std::lock_guard lk(videoLock_);
    return videoOwner_;
}

// Ignored without a graph. The owner lasts until TearDownCaptureGraph clears it, so it has to be
// set again after a task change or ShowDialog2.
void CViskelCtrl::SetOwner(intptr_t owner) {
    if (!m_hasGraph) return;
    IViskelSite* site;
    {
        std::lock_guard lk(videoLock_);
        videoOwner_ = owner;
        site = site_;
    }
    m_grabberCB.SetOwner(site, owner);
}

// Zero means either no overlay manager or a failed request. A handle obtained here is given back
// through ReleaseOvDC.
intptr_t CViskelCtrl::GetOvHDC() {
    if (!m_pOvMgr) return 0;
    intptr_t hdc = 0;
    return sys::Succeeded(m_pOvMgr->GetOvDC(&hdc)) ? hdc : 0;
}

bool CViskelCtrl::ReleaseOvDC(intptr_t hdc) {
    if (hdc == 0 || !m_pOvMgr) return false;
    return m_pOvMgr->ReleaseOvDC(hdc) == sys::S_OK;
}

bool CViskelCtrl::GetMessageDrain(intptr_t* drain) {
    if (!m_hasGraph) return false;
    std::lock_guard lk(videoLock_);
    if (drain) *drain = videoDrain_;
    return true;
}

// Without a graph the value is dropped, yet the result is true, whereas GetMessageDrain reports
// false. A stored drain survives a rebuild of the graph.
bool CViskelCtrl::PutMessageDrain(intptr_t drain) {
    if (!m_hasGraph) return true;
    std::lock_guard lk(videoLock_);
    videoDrain_ = drain;
    return true;
}

bool CViskelCtrl::GetHoleCenter(int16_t back, int16_t fore, int16_t edgeType, const RECT* range, float* cx, float* cy,
                                float* r) {
    // Null outputs are pointed at this local so that the code below can write without testing each
    // one.
    float sink = 0;
    if (!cx) cx = &sink;
    if (!cy) cy = &sink;
    if (!r) r = &sink;
    *cx = -100.0f;
    *cy = -100.0f;
    // A skipped measurement also returns true, so callers recognise it by the centre staying at
    // -100, -100. The levels need back of at least 30, fore of at most 230 and a gap of 10: 30
    // with 40 passes, 30 with 39 does not. A range whose left is 0 counts as not given.
    if (!m_bRunning || back < 30 || fore > 230 || back + 10 > fore || range == nullptr || range->left == 0) return true;
    imaging::HDIB grabbed = GrabImage();
    if (grabbed == nullptr) return true;
    const bool ok = MeasureHole(grabbed, back, fore, edgeType, *range, cx, cy, r);
    imaging::FreeDib(grabbed);
    return ok;
}

bool CViskelCtrl::GetRGB(const RECT* rect, uint8_t* buffer, size_t size) {
    if (!m_bRunning) return false;
    imaging::HDIB image = GrabImage();
    if (image == nullptr) {
        // Used only when the grab gave no image. An unset or empty setting ends the call quietly,
        // while a file that fails to load is reported to the user.
        const char* fallback = std::getenv(kFallbackBitmapSetting);
        if (fallback == nullptr || *fallback == 0) return false;
        std::string why;
        image = imaging::LoadDibFromFile(fallback, &why);
        if (image == nullptr) {
            Message(why);
            return false;
        }
    }
    const bool ok = CopyDibRectPixels(image, rect, buffer, size);
    // Grabbed and loaded bitmaps are both owned here, so one release serves both sources.
    imaging::FreeDib(image);
    return ok;
}

void CViskelCtrl::SetImageBits(intptr_t image) { m_grabberCB.SetImage(reinterpret_cast<imaging::HDIB>(image)); }

void CViskelCtrl::DrawRect(const RECT* rc, const COLORREF* c) {
    // Both pointers are needed; if either is null the call does nothing and the grabber keeps its
    // earlier rectangle. The other drawing methods follow the same rule.
    if (rc && c) m_grabberCB.SetRect(*rc, *c);
}
void CViskelCtrl::DrawCricle(const RECT* rc, const COLORREF* c) {
    if (rc && c) m_grabberCB.SetCircle(*rc, *c);
}
void CViskelCtrl::DrawCross(const POINT* pt, const COLORREF* c) {
    if (pt && c) m_grabberCB.SetCross(*pt, *c);
}
void CViskelCtrl::DrawCrossInRect(const RECT* rc, const COLORREF* c) {
    if (rc && c) m_grabberCB.SetCrossRect(*rc, *c);
}
void CViskelCtrl::DrawCricleWithCross(const RECT* rc, const COLORREF* c0, const COLORREF* c1, int32_t extLen) {
    if (rc && c0 && c1) m_grabberCB.SetCircleCross(*rc, *c0, *c1, extLen);
}

void CViskelCtrl::AboutBox() { Message("Viskel Control, Version 2.22D", "About Viskel Control"); }

// ---- dispatch

HRESULT CViskelCtrl::Invoke(int32_t dispid, uint16_t flags, const Variant* a, size_t n, Variant* result) {
    Variant none;
    // Gives the cases below a place to write even when the caller passed no result. It is cleared
    // first, so after an error or a put the result holds an empty Variant.
    Variant& out = result ? *result : none;
    out = Variant();
    const bool get = (flags & sys::DISPATCH_PROPERTYGET) != 0;
    const bool put = (flags & sys::DISPATCH_PROPERTYPUT) != 0;
    int32_t i0 = 0, i1 = 0, i2 = 0;
    bool b0 = false;
    intptr_t h0 = 0;
    auto str0 = [&](std::string* s) {
        if (n < 1 || a[0].type != T::Str) return false;
        *s = a[0].s;
        return true;
    };
    std::string s0;

    // This range test relies on the property ids being contiguous, with these two as first and
    // last. A new property id outside them would be handled as a method.
    if (dispid >= DISPID_MediaSubtype && dispid <= DISPID_IsUsingOVTool) {
        // Put is tested before get, so a call carrying both flags sets the property. A value of
        // the wrong type changes nothing.
        if (put) {
            switch (dispid) {
                case DISPID_MediaSubtype: if (!str0(&s0)) return sys::DISP_E_TYPEMISMATCH; SetMediaSubtype(s0); return sys::S_OK;
                case DISPID_DeviceIndex: if (!ArgInt(a, 0, n, &i0)) return sys::DISP_E_TYPEMISMATCH; SetDeviceIndex(i0); return sys::S_OK;
                case DISPID_TaskIndex: if (!ArgInt(a, 0, n, &i0)) return sys::DISP_E_TYPEMISMATCH; SetTaskIndex(i0); return sys::S_OK;
                case DISPID_CaptureFile: if (!str0(&s0)) return sys::DISP_E_TYPEMISMATCH; m_strCaptureFile = s0; m_bModified = true; return sys::S_OK;
                case DISPID_PlaybackFile: if (!str0(&s0)) return sys::DISP_E_TYPEMISMATCH; m_strPlaybackFile = s0; m_bModified = true; return sys::S_OK;
                case DISPID_DeviceName: if (!str0(&s0)) return sys::DISP_E_TYPEMISMATCH; SetDeviceName(s0); return sys::S_OK;
                case DISPID_MirrorX: if (!ArgBool(a, 0, n, &b0)) return sys::DISP_E_TYPEMISMATCH; SetMirrorX(b0); return sys::S_OK;
                case DISPID_MirrorY: if (!ArgBool(a, 0, n, &b0)) return sys::DISP_E_TYPEMISMATCH; SetMirrorY(b0); return sys::S_OK;
                case DISPID_IsUsingOVTool: if (!ArgBool(a, 0, n, &b0)) return sys::DISP_E_TYPEMISMATCH; SetIsUsingOVTool(b0); return sys::S_OK;
                default: return CTL_E_SETNOTSUPPORTED;  // the read-only ones
            }
        }
        if (!get) return sys::DISP_E_MEMBERNOTFOUND;
        switch (dispid) {
            case DISPID_MediaSubtype: out = Variant::Str(GetMediaSubtype()); break;
            case DISPID_DeviceCount: out = Variant::I4(GetDeviceCount()); break;
            case DISPID_DeviceIndex: out = Variant::I4(GetDeviceIndex()); break;
            case DISPID_VideoWidth: out = Variant::I4(GetVideoWidth()); break;
            case DISPID_VideoHeight: out = Variant::I4(GetVideoHeight()); break;
            case DISPID_TaskIndex: out = Variant::I4(GetTaskIndex()); break;
            case DISPID_CaptureFile: out = Variant::Str(m_strCaptureFile); break;
            case DISPID_PlaybackFile: out = Variant::Str(m_strPlaybackFile); break;
            case DISPID_DeviceName: out = Variant::Str(GetDeviceName()); break;
            case DISPID_MirrorX: out = Variant::Boolean(GetMirrorX()); break;
            case DISPID_MirrorY: out = Variant::Boolean(GetMirrorY()); break;
            case DISPID_IsUsingOVTool: out = Variant::Boolean(GetIsUsingOVTool()); break;
            default: return sys::DISP_E_MEMBERNOTFOUND;
        }
        return sys::S_OK;
    }
    // From here on, a missing or mistyped value argument gives DISP_E_BADPARAMCOUNT, while a
    // pointer argument that does not fit becomes null and is left to the method. A method's own
    // failure shows in its result, and Invoke still returns S_OK.
    if (!(flags & sys::DISPATCH_METHOD)) return sys::DISP_E_MEMBERNOTFOUND;
    switch (dispid) {
        case DISPID_GetVideoSize:
            out = Variant::Boolean(GetVideoSize(ArgPtr<int32_t>(a, 0, n, T::I4Ptr), ArgPtr<int32_t>(a, 1, n, T::I4Ptr)));
            break;
        // The bitmap handle goes out as a plain handle value, and its ownership passes to the
        // caller.
        case DISPID_GrabImage: out = Variant::Hnd(reinterpret_cast<intptr_t>(GrabImage())); break;
        case DISPID_Run: out = Variant::Boolean(Run()); break;
        case DISPID_Pause: out = Variant::Boolean(Pause()); break;
        case DISPID_Stop: out = Variant::Boolean(Stop()); break;
        case DISPID_EnumDevices: EnumDevices(); break;
        case DISPID_ShowDialog1: out = Variant::Boolean(ShowDialog1()); break;
        case DISPID_ShowDialog2: out = Variant::Boolean(ShowDialog2()); break;
        case DISPID_GetDeviceNameByIndex:
            if (!ArgInt(a, 0, n, &i0)) return sys::DISP_E_BADPARAMCOUNT;
            out = Variant::Str(GetDeviceNameByIndex(i0));
            break;
        case DISPID_SetVideoSize:
            if (!ArgInt(a, 0, n, &i0) || !ArgInt(a, 1, n, &i1)) return sys::DISP_E_BADPARAMCOUNT;
            out = Variant::Boolean(SetVideoSize(i0, i1));
            break;
        case DISPID_CenterWindow: CenterWindow(); break;
        case DISPID_GetOwner: out = Variant::Hnd(GetOwner()); break;
        case DISPID_SetOwner:
            if (!ArgHandle(a, 0, n, &h0)) return sys::DISP_E_BADPARAMCOUNT;
            SetOwner(h0);
            break;
        case DISPID_GetOvHDC: out = Variant::Hnd(GetOvHDC()); break;
        case DISPID_ReleaseOvDC:
            if (!ArgHandle(a, 0, n, &h0)) return sys::DISP_E_BADPARAMCOUNT;
            out = Variant::Boolean(ReleaseOvDC(h0));
            break;
        case DISPID_GetMessageDrain: out = Variant::Boolean(GetMessageDrain(ArgPtr<intptr_t>(a, 0, n, T::HandlePtr))); break;
        case DISPID_PutMessageDrain:
            if (!ArgHandle(a, 0, n, &h0)) return sys::DISP_E_BADPARAMCOUNT;
            out = Variant::Boolean(PutMessageDrain(h0));
            break;
        case DISPID_GetHoleCenter:
            if (!ArgInt(a, 0, n, &i0) || !ArgInt(a, 1, n, &i1) || !ArgInt(a, 2, n, &i2)) return sys::DISP_E_BADPARAMCOUNT;
            out = Variant::Boolean(GetHoleCenter(static_cast<int16_t>(i0), static_cast<int16_t>(i1), static_cast<int16_t>(i2),
                                                 ArgPtr<RECT>(a, 3, n, T::RectPtr), ArgPtr<float>(a, 4, n, T::R4Ptr),
                                                 ArgPtr<float>(a, 5, n, T::R4Ptr), ArgPtr<float>(a, 6, n, T::R4Ptr)));
            break;
        case DISPID_GetRGB: {
            // Read by hand rather than with ArgPtr because the size travels in the same Variant;
            // without a buffer the size passed is 0.
            uint8_t* buf = n > 1 && a[1].type == T::Buffer ? static_cast<uint8_t*>(a[1].p) : nullptr;
            out = Variant::Boolean(GetRGB(ArgPtr<RECT>(a, 0, n, T::RectPtr), buf, buf ? a[1].size : 0));
            break;
        }
        case DISPID_SetImageBits:
            if (!ArgHandle(a, 0, n, &h0)) return sys::DISP_E_BADPARAMCOUNT;
            SetImageBits(h0);
            break;
        case DISPID_DrawRect: DrawRect(ArgPtr<RECT>(a, 0, n, T::RectPtr), ArgPtr<COLORREF>(a, 1, n, T::ColorPtr)); break;
        case DISPID_DrawCricle: DrawCricle(ArgPtr<RECT>(a, 0, n, T::RectPtr), ArgPtr<COLORREF>(a, 1, n, T::ColorPtr)); break;
        case DISPID_DrawCross: DrawCross(ArgPtr<POINT>(a, 0, n, T::PointPtr), ArgPtr<COLORREF>(a, 1, n, T::ColorPtr)); break;
        case DISPID_DrawCrossInRect:
            DrawCrossInRect(ArgPtr<RECT>(a, 0, n, T::RectPtr), ArgPtr<COLORREF>(a, 1, n, T::ColorPtr));
            break;
        case DISPID_DrawCricleWithCross:
            // The extension length is the fourth argument, after the rectangle and the two
            // colours, and it is required even though those three may be null.
            if (!ArgInt(a, 3, n, &i0)) return sys::DISP_E_BADPARAMCOUNT;
            DrawCricleWithCross(ArgPtr<RECT>(a, 0, n, T::RectPtr), ArgPtr<COLORREF>(a, 1, n, T::ColorPtr),
                                ArgPtr<COLORREF>(a, 2, n, T::ColorPtr), i0);
            break;
        case DISPID_AboutBox: AboutBox(); break;
        default: return sys::DISP_E_MEMBERNOTFOUND;
    }
    return sys::S_OK;
}

}  // namespace viskel
