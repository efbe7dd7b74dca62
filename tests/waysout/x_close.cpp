// The window manager's close, through Xlib.
#include "tests/waysout/x_close.h"

#ifdef ORVEX_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// What a window manager does when its close button is pressed: WM_DELETE_WINDOW to the largest
// mapped top-level window of the process. False when there is none yet.
bool CloseLikeTheWindowManager(const std::string& display, pid_t pid, std::chrono::steady_clock::time_point* sent) {
    // An empty `display` makes Xlib fall back to the DISPLAY environment variable.
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    // With only_if_exists False, each atom is created if the server lacks it, so none of the three
    // comes back as None.
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window best = 0;
    long bestArea = 0;
    // Only direct children of the root are searched. The call allocates `children`, so the list
    // has to be freed once the loop is done.
    if (XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attrs;
            // Unmapped windows are passed over, which is why a program still starting up gives
            // false.
            if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) != Success)
                continue;
            // Xlib hands back format 32 properties as an array of C longs, even where a long has
            // 64 bits, so the pid is read through unsigned long and then narrowed.
            const bool ours = data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
            if (data) XFree(data);
            const long area = static_cast<long>(attrs.width) * attrs.height;
            // The strict comparison keeps the first of two equally large windows.
            if (ours && area > bestArea) {
                best = children[i];
                bestArea = area;
            }
        }
        if (children) XFree(children);
    }
    if (best != 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = best;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(del);
        e.xclient.data.l[1] = CurrentTime;
        // Taken just before the send, so the stamp is never later than the request itself.
        if (sent) *sent = std::chrono::steady_clock::now();
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        XSendEvent(d, best, False, NoEventMask, &e);
        XFlush(d);
    }
    XCloseDisplay(d);
    return best != 0;
}
#else
bool CloseLikeTheWindowManager(const std::string&, pid_t, std::chrono::steady_clock::time_point*) { return false; }
#endif
