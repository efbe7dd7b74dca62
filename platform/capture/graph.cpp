/*
 * Captures live video from a named device through a GStreamer pipeline and hands the frames to a
 * callback as bottom-up, 24-bit BGR images. BindSource puts the device's source element into a new
 * pipeline; Connect then picks a format from what the source offers and adds the conversion chain,
 * and Run starts the flow. From then on OnSample runs on a GStreamer streaming thread, where it
 * repacks the samples, calls the callback and raises the count that WaitForSampleAfter waits on.
 * One mutex guards the callback and another the sample count; the control calls share the
 * remaining state without a lock. Disconnect takes the chain out but keeps the source bound, so
 * Connect can follow again.
 */
#include "platform/capture/graph.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace capture {

namespace {

// Splits the setting at semicolons and drops empty entries: "A;;B" gives A and B. The last entry
// needs no semicolon, because a failed find is treated as a separator at the end of the string,
// which also moves start past the end and stops the loop.
std::vector<std::string> TestDevices() {
    std::vector<std::string> names;
    const char* s = std::getenv(kTestDevicesSetting);
    if (s == nullptr) return names;
    std::string all(s);
    size_t start = 0;
    while (start <= all.size()) {
        size_t semi = all.find(';', start);
        if (semi == std::string::npos) semi = all.size();
        if (semi > start) names.push_back(all.substr(start, semi - start));
        start = semi + 1;
    }
    return names;
}

// Only the presence of the setting counts. Set but empty, it still switches to test mode, with no
// devices in the list.
bool TestSetting() { return std::getenv(kTestDevicesSetting) != nullptr; }

// The device monitor's video sources (probed once per call, not watched).
std::vector<GstDevice*> MonitorDevices() {
    // The caller owns one reference to each returned device and must unref them all, whether it
    // uses them or not.
    std::vector<GstDevice*> out;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    GstCaps* raw = gst_caps_new_empty_simple("video/x-raw");
    gst_device_monitor_add_filter(monitor, "Video/Source", raw);
    gst_caps_unref(raw);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l != nullptr; l = l->next) out.push_back(GST_DEVICE(l->data));
    g_list_free(devices);  // the references move to out
    gst_object_unref(monitor);
    return out;
}

std::string DeviceName(GstDevice* d) {
    gchar* n = gst_device_get_display_name(d);
    std::string s = n ? n : "";
    g_free(n);
    return s;
}

// The control's subtype names and the raw formats of the capture layer.
struct FormatName {
    const char* subtype;
    // Empty when the subtype has no raw format here; SourceChoices skips such rows.
    const char* raw;
};
constexpr FormatName kFormats[] = {
    {"YUY2", "YUY2"}, {"RGB24", "BGR"}, {"YUYV", "YUY2"}, {"IYUV", "I420"}, {"YVU9", "YVU9"},
    {"Y411", "IYU1"}, {"Y41P", ""},     {"YVYU", "YVYU"}, {"UYVY", "UYVY"}, {"RGB1", ""},
    {"RGB4", ""},     {"RGB8", "GRAY8"}, {"RGB565", "RGB16"}, {"RGB555", "RGB15"}, {"RGB32", "BGRx"},
};

}  // namespace

// The static local runs the GStreamer initialisation once, even with several threads calling, and
// later calls return the stored result. A failed start is therefore not tried again.
bool Init() {
    static const bool ok = [] {
        GError* err = nullptr;
        const bool started = gst_init_check(nullptr, nullptr, &err);
        if (err) g_error_free(err);
        return started;
    }();
    return ok;
}

std::vector<std::string> EnumVideoDevices() {
    if (!Init()) return {};
    if (TestSetting()) return TestDevices();
    std::vector<std::string> names;
    for (GstDevice* d : MonitorDevices()) {
        names.push_back(DeviceName(d));
        gst_object_unref(d);
    }
    return names;
}

// The match is exact and case-sensitive. An empty result means either an unknown subtype or a
// known one without a raw format, and RequestFormat takes an empty format as no wish.
std::string RawFormatForSubtype(const std::string& subtype) {
    for (const auto& f : kFormats)
        if (subtype == f.subtype) return f.raw;
    return "";
}

struct Graph::Impl {
    GstElement* pipeline = nullptr;
    // Borrowed: the pipeline owns the element, so it must not be unreferenced separately.
    GstElement* source = nullptr;
    std::vector<GstElement*> chain;  // filter, converter, filter, grabber
    std::string reqFormat;
    int reqWidth = 0, reqHeight = 0;
    // True only while the chain is in the pipeline and linked; width and height count only then.
    bool connected = false;
    int width = 0, height = 0;
    bool running = false;

    // Held while cb runs, not just while it is exchanged.
    std::mutex cbMutex;
    FrameFn cb;
    std::vector<uint8_t> frame;  // streaming thread only

    mutable std::mutex sampleMutex;
    std::condition_variable sampleCv;
    // Grows over the life of the object; Disconnect and Stop don't reset it, so callers compare
    // counts instead of expecting to start at 0.
    uint64_t samples = 0;

    // The caller owns the result. It is null without a source or a "src" pad, and may be non-null
    // yet empty when the source offers no raw video.
    GstCaps* QuerySourceCaps() const {
        if (source == nullptr) return nullptr;
        GstPad* pad = gst_element_get_static_pad(source, "src");
        if (pad == nullptr) return nullptr;
        GstCaps* caps = gst_pad_query_caps(pad, nullptr);
        gst_object_unref(pad);
        if (caps == nullptr) return nullptr;
        GstCaps* raw = gst_caps_new_empty_simple("video/x-raw");
        GstCaps* out = gst_caps_intersect(caps, raw);
        gst_caps_unref(raw);
        gst_caps_unref(caps);
        return out;
    }

    // Runs on the streaming thread. A sample that can't be read or mapped, or is too small,
    // reaches no callback but is still counted, and the flow goes on.
    static GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) return GST_FLOW_OK;
        GstVideoInfo info;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstCaps* caps = gst_sample_get_caps(sample);
        GstMapInfo map;
        if (buffer && caps && gst_video_info_from_caps(&info, caps) && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
            const int inStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
            // Rows are padded to a multiple of 4 bytes: for w = 5, (120 + 31) / 32 = 4 words, so
            // 16 bytes hold 15 bytes of pixels and 1 of padding. The sample's own stride may
            // differ, hence the copy row by row.
            const int stride = ((w * 24 + 31) / 32) * 4;
            const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(h);
            if (w > 0 && h > 0 && map.size >= static_cast<size_t>(inStride) * static_cast<size_t>(h)) {
                // Zeroing also gives the padding bytes a defined value, since the copy below
                // writes only w * 3 bytes of a row.
                self->frame.assign(size, 0);
                // Top row first in the sample, bottom row first for the frame callback.
                for (int y = 0; y < h; ++y)
                    std::memcpy(self->frame.data() + static_cast<size_t>(h - 1 - y) * stride,
                                map.data + static_cast<size_t>(y) * inStride, static_cast<size_t>(w) * 3);
                // The lock is held through the call, so once SetFrameCallback returns, the former
                // callback is no longer running. The callback itself must not call
                // SetFrameCallback, as it would wait for its own lock. The frame data is valid
                // only during the call, because the next sample overwrites it.
                std::lock_guard lk(self->cbMutex);
                if (self->cb) self->cb(self->frame.data(), size, w, h, stride);
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        {
            // Counted after the callback, so a waiter that sees the new count knows the callback
            // for that sample has returned.
            std::lock_guard lk(self->sampleMutex);
            ++self->samples;
        }
        self->sampleCv.notify_all();
        return GST_FLOW_OK;
    }

    // Waits up to 5 seconds for an asynchronous change. Everything except a failure counts as
    // success, including the "no preroll" answer that live sources give when paused.
    bool SetState(GstState state) {
        if (pipeline == nullptr) return false;
        GstStateChangeReturn r = gst_element_set_state(pipeline, state);
        if (r == GST_STATE_CHANGE_ASYNC) r = gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
        return r != GST_STATE_CHANGE_FAILURE;
    }
};

Graph::Graph() : impl_(new Impl) { Init(); }

// The pipeline goes to NULL first, which ends the streaming thread; only then can Impl be deleted,
// as OnSample holds a bare pointer to it.
Graph::~Graph() {
    if (impl_->pipeline) {
        gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
        gst_object_unref(impl_->pipeline);
    }
    delete impl_;
}

// Binds once per Graph: a second call returns false even for another name. After a failed call
// nothing is stored, so another name can be tried.
bool Graph::BindSource(const std::string& name) {
    if (!Init() || impl_->source != nullptr) return false;
    GstElement* element = nullptr;
    if (TestSetting()) {
        for (const auto& n : TestDevices()) {
            if (n != name) continue;
            element = gst_element_factory_make("videotestsrc", "Capture");
            if (element) {
                const char* pattern = std::getenv(kTestPatternSetting);
                gst_util_set_object_arg(G_OBJECT(element), "pattern", pattern && *pattern ? pattern : "smpte");
                // Makes the test source deliver at the pace of a camera and skip preroll like one.
                g_object_set(element, "is-live", TRUE, nullptr);
            }
            break;
        }
    } else {
        for (GstDevice* d : MonitorDevices()) {
            // A later device of the same name may bind when an earlier one doesn't.
            if (element == nullptr && DeviceName(d) == name) element = gst_device_create_element(d, "Capture");
            gst_object_unref(d);
        }
    }
    if (element == nullptr) return false;
    impl_->pipeline = gst_pipeline_new("capture");
    impl_->source = element;
    // The bin takes over the new element's floating reference, which leaves impl_->source
    // borrowed.
    gst_bin_add(GST_BIN(impl_->pipeline), element);
    return true;
}

bool Graph::HasSource() const { return impl_->source != nullptr; }

// Only stores the wish; it takes effect at the next Connect, not on a chain already connected. An
// empty format, or a width or height of 0 or less, means no wish.
void Graph::RequestFormat(const std::string& rawFormat, int width, int height) {
    impl_->reqFormat = rawFormat;
    impl_->reqWidth = width;
    impl_->reqHeight = height;
}

// Needs a bound source and no existing connection. The failure paths leave the source bound and
// closed again, so the call can be repeated, for instance with another request.
bool Graph::Connect() {
    Impl& m = *impl_;
    if (m.source == nullptr || m.connected) return false;
    // A camera shows its real formats once open; one that can't be opened (busy, gone) fails here.
    if (gst_element_set_state(m.source, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(m.source, GST_STATE_NULL);
        return false;
    }
    GstCaps* offered = m.QuerySourceCaps();
    if (offered == nullptr || gst_caps_is_empty(offered)) {
        if (offered) gst_caps_unref(offered);
        gst_element_set_state(m.source, GST_STATE_NULL);
        return false;
    }
    // The request as far as the source can give it: format and size, else either, else its own.
    auto want = [&](bool format, bool size) {
        // Returns the part of the offer that meets the chosen wishes, or null if none does. A wish
        // that was not set adds no restriction, so it can't make the result empty.
        GstCaps* c = gst_caps_new_empty_simple("video/x-raw");
        if (format && !m.reqFormat.empty()) gst_caps_set_simple(c, "format", G_TYPE_STRING, m.reqFormat.c_str(), nullptr);
        if (size && m.reqWidth > 0 && m.reqHeight > 0)
            gst_caps_set_simple(c, "width", G_TYPE_INT, m.reqWidth, "height", G_TYPE_INT, m.reqHeight, nullptr);
        GstCaps* i = gst_caps_intersect(offered, c);
        gst_caps_unref(c);
        if (gst_caps_is_empty(i)) {
            gst_caps_unref(i);
            return static_cast<GstCaps*>(nullptr);
        }
        return i;
    };
    // Format goes before size. With YUY2 at 1280x720 requested and only YUY2 640x480 and I420
    // 1280x720 offered, the first try is empty and the second settles on YUY2 640x480.
    GstCaps* chosen = want(true, true);
    if (!chosen) chosen = want(true, false);
    if (!chosen) chosen = want(false, true);
    if (!chosen) chosen = gst_caps_copy(offered);
    gst_caps_unref(offered);
    // Keeps the first structure only, so the source's own order of preference decides between
    // several matches.
    chosen = gst_caps_truncate(chosen);
    chosen = gst_caps_make_writable(chosen);
    GstStructure* s = gst_caps_get_structure(chosen, 0);
    // Ranges are narrowed to the nearest possible value before the general fixation, which would
    // otherwise pick its own. A width range of 160 to 1920 without a request gives 640.
    gst_structure_fixate_field_nearest_int(s, "width", m.reqWidth > 0 ? m.reqWidth : 640);
    gst_structure_fixate_field_nearest_int(s, "height", m.reqHeight > 0 ? m.reqHeight : 480);
    if (gst_structure_has_field(s, "framerate")) gst_structure_fixate_field_nearest_fraction(s, "framerate", 30, 1);
    chosen = gst_caps_fixate(chosen);
    s = gst_caps_get_structure(chosen, 0);
    int w = 0, h = 0;
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);

    GstElement* srcFilter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* bgrFilter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", "Grabber");
    // The elements are not in a bin yet, so they are released here one by one. A size that is
    // missing from the fixed caps stays 0 and ends here too.
    if (!srcFilter || !convert || !bgrFilter || !sink || w <= 0 || h <= 0) {
        for (GstElement* e : {srcFilter, convert, bgrFilter, sink})
            if (e) gst_object_unref(e);
        gst_caps_unref(chosen);
        gst_element_set_state(m.source, GST_STATE_NULL);
        return false;
    }
    g_object_set(srcFilter, "caps", chosen, nullptr);
    gst_caps_unref(chosen);
    // The converter changes the format but not the size, so the filter repeats the source's width
    // and height. OnSample relies on BGR for its 3 bytes per pixel.
    GstCaps* bgr = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, w, "height",
                                       G_TYPE_INT, h, nullptr);
    g_object_set(bgrFilter, "caps", bgr, nullptr);
    gst_caps_unref(bgr);
    // Samples are passed on as they arrive instead of by the clock. With at most 2 queued and the
    // oldest dropped, a slow callback loses frames instead of holding up the source.
    g_object_set(sink, "sync", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Impl::OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, impl_, nullptr);
    gst_bin_add_many(GST_BIN(m.pipeline), srcFilter, convert, bgrFilter, sink, nullptr);
    // Set before linking, because Disconnect finds the elements to remove through this list if the
    // link fails.
    m.chain = {srcFilter, convert, bgrFilter, sink};
    if (!gst_element_link_many(m.source, srcFilter, convert, bgrFilter, sink, nullptr)) {
        Disconnect();
        m.chain.clear();
        return false;
    }
    m.width = w;
    m.height = h;
    m.connected = true;
    m.SetState(GST_STATE_READY);
    return true;
}

bool Graph::Connected() const { return impl_->connected; }

// Removes the chain and keeps the source in the pipeline. Calling it without a pipeline or a
// connection is harmless and returns true.
bool Graph::Disconnect() {
    Impl& m = *impl_;
    if (m.pipeline == nullptr) return true;
    // Stops the streaming thread before the elements are taken out. The call waits for that
    // thread, so it must not come from the frame callback.
    gst_element_set_state(m.pipeline, GST_STATE_NULL);
    m.running = false;
    for (GstElement* e : m.chain) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m.pipeline), e);  // the bin held the only reference
    }
    m.chain.clear();
    m.connected = false;
    return true;
}

// On false, width and height are left untouched.
bool Graph::ConnectedFormat(int* width, int* height) const {
    if (!impl_->connected) return false;
    *width = impl_->width;
    *height = impl_->height;
    return true;
}

bool Graph::Run() {
    if (!impl_->connected) return false;
    const bool ok = impl_->SetState(GST_STATE_PLAYING);
    impl_->running = ok;
    return ok;
}

bool Graph::Pause() {
    if (!impl_->connected) return false;
    // A live source does not preroll: paused is reached at once, with no sample.
    const bool ok = gst_element_set_state(impl_->pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
    if (ok) impl_->running = false;
    return ok;
}

// While connected it goes to READY, which ends the streaming but keeps the device open for a quick
// Run; without a chain it goes to NULL and closes the device.
bool Graph::Stop() {
    if (impl_->pipeline == nullptr) return false;
    impl_->running = false;
    return impl_->SetState(impl_->connected ? GST_STATE_READY : GST_STATE_NULL);
}

// Reflects the last Run, Pause, Stop or Disconnect, not whether samples are arriving; SampleCount
// tells that.
bool Graph::Running() const { return impl_->running; }

void Graph::SetFrameCallback(FrameFn fn) {
    std::lock_guard lk(impl_->cbMutex);
    impl_->cb = std::move(fn);
}

uint64_t Graph::SampleCount() const {
    std::lock_guard lk(impl_->sampleMutex);
    return impl_->samples;
}

// Take SampleCount first, then trigger and wait: with after = 7 it returns true once the eighth
// sample is counted, at once if that has already happened, and false when the time runs out.
bool Graph::WaitForSampleAfter(uint64_t after, int timeoutMs) {
    std::unique_lock lk(impl_->sampleMutex);
    return impl_->sampleCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return impl_->samples > after; });
}

// Lists the readable properties as "name = value" text. Only the array of specs is freed, since
// the specs belong to the class.
std::vector<std::string> Graph::SourceProperties() const {
    std::vector<std::string> out;
    if (impl_->source == nullptr) return out;
    guint n = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(impl_->source), &n);
    for (guint i = 0; i < n; ++i) {
        if (!(specs[i]->flags & G_PARAM_READABLE)) continue;
        GValue v = G_VALUE_INIT;
        g_value_init(&v, specs[i]->value_type);
        g_object_get_property(G_OBJECT(impl_->source), specs[i]->name, &v);
        gchar* text = g_strdup_value_contents(&v);
        out.push_back(std::string(specs[i]->name) + " = " + (text ? text : ""));
        g_free(text);
        g_value_unset(&v);
    }
    g_free(specs);
    return out;
}

// Combines the formats and sizes of the source's caps into choices that can be passed to
// RequestFormat. Formats not in kFormats are left out.
std::vector<Graph::Choice> Graph::SourceChoices() const {
    std::vector<Choice> out;
    GstCaps* caps = impl_->QuerySourceCaps();
    if (caps == nullptr) return out;
    static const std::pair<int, int> kSizes[] = {{320, 240}, {640, 480}, {800, 600}, {1280, 720}};
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure* s = gst_caps_get_structure(caps, i);
        std::vector<std::string> formats;
        const GValue* f = gst_structure_get_value(s, "format");
        auto known = [](const char* raw) {
            for (const auto& k : kFormats)
                if (*k.raw && std::strcmp(k.raw, raw) == 0) return true;
            return false;
        };
        if (f && G_VALUE_HOLDS_STRING(f) && known(g_value_get_string(f))) formats.push_back(g_value_get_string(f));
        else if (f && GST_VALUE_HOLDS_LIST(f))
            for (guint k = 0; k < gst_value_list_get_size(f); ++k) {
                const GValue* e = gst_value_list_get_value(f, k);
                if (G_VALUE_HOLDS_STRING(e) && known(g_value_get_string(e))) formats.push_back(g_value_get_string(e));
            }
        std::vector<std::pair<int, int>> sizes;
        int w, h;
        // A fixed size is taken as it is. Where both sides are ranges, the sizes of kSizes that
        // fit are used: 640 to 1280 by 480 to 720 gives 640x480, 800x600 and 1280x720. Other forms
        // add no size, and so no choice.
        if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h)) {
            sizes.emplace_back(w, h);
        } else {
            const GValue* wv = gst_structure_get_value(s, "width");
            const GValue* hv = gst_structure_get_value(s, "height");
            if (wv && hv && GST_VALUE_HOLDS_INT_RANGE(wv) && GST_VALUE_HOLDS_INT_RANGE(hv))
                for (auto [sw, sh] : kSizes)
                    if (sw >= gst_value_get_int_range_min(wv) && sw <= gst_value_get_int_range_max(wv) &&
                        sh >= gst_value_get_int_range_min(hv) && sh <= gst_value_get_int_range_max(hv))
                        sizes.emplace_back(sw, sh);
        }
        for (const auto& fm : formats)
            for (auto [sw, sh] : sizes) {
                // Several structures may differ only in fields not shown here, such as the frame
                // rate, so repeated combinations are dropped and the first keeps its place.
                Choice c{fm, sw, sh};
                if (std::none_of(out.begin(), out.end(), [&](const Choice& o) {
                        return o.format == c.format && o.width == c.width && o.height == c.height;
                    }))
                    out.push_back(c);
            }
    }
    gst_caps_unref(caps);
    return out;
}

}  // namespace capture
