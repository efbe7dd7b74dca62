// Races of our own code that the ThreadSanitizer build must report although Qt, GLib or GStreamer
// is on the stack, and one inside Qt alone that it leaves out. Each case is a CTest test that
// reads the report (or its absence) in the output.
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

char g_buffer[64];  // written by our thread, copied by Qt
int g_count;        // counted by our thread and by a callback

// Our thread counts while the callback under test counts too, with nothing ordering the two.
std::thread CountAlongside() {
    return std::thread([] {
        for (int i = 0; i < 100000; ++i) ++g_count;
    });
}

int QtCopiesOurData() {
    std::atomic<bool> go{false};
    std::thread writer([&] {
        while (!go.load(std::memory_order_relaxed)) {
        }
        for (int i = 0; i < 1000; ++i) g_buffer[i % 64] = static_cast<char>(i);
    });
    go = true;
    for (int i = 0; i < 1000; ++i) {
        QByteArray copy(g_buffer, sizeof g_buffer);
        (void)copy;
    }
    writer.join();
    return 0;
}

int QtSlot(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread counter = CountAlongside();
    QTimer::singleShot(0, &app, [&] {
        for (int i = 0; i < 100000; ++i) ++g_count;
        app.quit();
    });
    app.exec();
    counter.join();
    return 0;
}

int GlibCallback() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread counter = CountAlongside();
    g_idle_add(
        [](gpointer data) -> gboolean {
            for (int i = 0; i < 100000; ++i) ++g_count;
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    counter.join();
    g_main_loop_unref(loop);
    return 0;
}

int AppsinkCallback(int argc, char** argv) {
    gst_init(&argc, &argv);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch("videotestsrc num-buffers=5 ! appsink name=sink", &error);
    if (pipeline == nullptr) {
        std::fprintf(stderr, "no pipeline: %s\n", error ? error->message : "?");
        return 2;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* s, gpointer) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(s);
        ++g_count;
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
    // Started before the streaming thread, so that nothing orders its count before the callback's.
    std::thread counter = CountAlongside();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (end) gst_message_unref(end);
    gst_object_unref(bus);
    counter.join();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return 0;
}

// Qt copies from and fills its own buffer on two threads: both accesses are Qt's, the report is
// left out.
int InsideQtAlone() {
    QByteArray shared(4096, 'x');
    const char* raw = shared.constData();
    std::thread reader([raw] {
        for (int i = 0; i < 200; ++i) {
            QByteArray copy(raw, 4096);
            (void)copy;
        }
    });
    for (int i = 0; i < 200; ++i) shared.fill('y');
    reader.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    int rc = 2;
    if (which == "qt-copies-our-data") rc = QtCopiesOurData();
    else if (which == "qt-slot") rc = QtSlot(argc, argv);
    else if (which == "glib-callback") rc = GlibCallback();
    else if (which == "appsink-callback") rc = AppsinkCallback(argc, argv);
    else if (which == "inside-qt-alone") rc = InsideQtAlone();
    std::printf("%s ran\n", which.c_str());
    return rc;
}
