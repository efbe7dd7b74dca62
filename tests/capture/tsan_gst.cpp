// GStreamer and GLib are not built with ThreadSanitizer: their own atomics and locks are
// invisible to it, so their accesses look unordered. The tests that run a capture graph leave
// out reports whose stacks pass through those libraries (the race checker reads this function
// itself; other builds never call it).
extern "C" const char* __tsan_default_suppressions() {
    return "race:libgstreamer-1.0.so\n"
           "race:libgstbase-1.0.so\n"
           "race:libgstvideo-1.0.so\n"
           "race:libgstapp-1.0.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgstvideotestsrc.so\n"
           "race:libgstvideoconvertscale.so\n"
           "race:libgstcoreelements.so\n"
           "race:libgstapp.so\n"
           "race:liborc-0.4.so\n"
           // Qt as in the suite's own list: the end-to-end test links the window model's users.
           "race:libQt6Core.so\n";
}
