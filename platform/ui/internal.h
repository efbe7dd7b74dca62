// Seams between the window model's own files; not for use outside platform/ui and platform/qt.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "platform/ui/app.h"

namespace ui {
class Frontend;
}

namespace ui::internal {

void KillWindowTimers(Hwnd hwnd);
void QueuePaint(Hwnd hwnd);       // the loop paints the window when no message waits
void OnIdle();                    // the UI thread is about to sleep
// A generous guess of a text's width in the front end's font, in pixels: the model has no font
// of its own, so CJK characters count as 14 pixels and the rest as 8.
int GuessTextWidth(const std::string& s);
extern std::atomic<int> g_modalDepth;  // modal dialogs and boxes running on the UI thread

}  // namespace ui::internal

namespace ui::internal {
void AnswerPendingBoxes();  // the front end went away: every waiting box takes its default
}

namespace ui::internal {
// Waits (a nested loop on the UI thread) while a front end is pending; the front end or null.
Frontend* WaitForFrontend();
}

namespace ui::internal {
// Calls fn with the front end, which stays alive during the call; false when there is none.
bool CallFrontend(const std::function<void(Frontend&)>& fn);
}
