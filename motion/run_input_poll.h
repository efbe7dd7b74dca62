// The input poll of a held move: foot-pedal laser, the external start button as continue (or as
// back with the handwheel's fast button), and the limit inputs as hold jogs.
#pragma once

namespace ui { class Dc; }

// 0 nothing asked, 2 run back along the path, 3 continue. Sends at least one idle segment
// unless the limit inputs are not wired as buttons (then only the foot pedal is served and
// nothing is sent). The increments and the card are the caller's move's; they are not read.
int PollRunInputs(ui::Dc* dc, double dX, double dY, double dZ, double dC, int card);

// The pause input of a moving loop: above 2 (or, with `pendantToo`, the teach pendant's two
// inputs held) it consumes the start inputs down to `consumed`, the pendant's pair too when
// `pendantToo`, and pauses through the panel unless the foot pause is off. True when it fired.
bool PauseOnInput(int consumed, bool pendantToo);
