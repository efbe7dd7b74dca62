// The screen-blank inhibit: while it is held the front end keeps the display from blanking, so
// a running machine stays in view.
#pragma once

namespace sys {

// Holds (true) or releases (false) the inhibit. Any thread.
void SetScreenBlankInhibit(bool hold);
bool ScreenBlankInhibited();

}  // namespace sys
