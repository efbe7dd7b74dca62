// The speaker: a tone of a frequency for a time, synchronous like the system's beep.
#pragma once
#include <functional>

namespace ui {

// Sounds frequency Hz for ms milliseconds and returns when the time is over. The front end (or
// a test) hears it through the listener; without one the call only waits.
void Beep(int frequency, int ms);

// Who hears the beeps: the front end rings the bell, a test records them. A listener that
// returns false makes Beep return at once instead of waiting the time out.
using BeepListener = std::function<bool(int frequency, int ms)>;
void SetBeepListener(BeepListener listener);

}  // namespace ui
