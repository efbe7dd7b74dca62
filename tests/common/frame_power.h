// What a segment frame sets of the laser, for tests that compare lit frames.
#pragma once
#include <cstddef>
#include <ostream>
#include <vector>

#include "core/card_link.h"

namespace framepower {

// The laser bit, gate, both DA channels and the PWM.
struct Power {
    bool laser = false;
    unsigned gate = 0, da1 = 0, da2 = 0;
    long long pwmOn = 0, pwmOff = 0;
    bool operator==(const Power&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Power& p) {
    return os << "laser " << p.laser << " gate " << p.gate << " da " << p.da1 << "/" << p.da2 << " pwm on "
              << p.pwmOn << " off " << p.pwmOff;
}
inline Power PowerOf(const CardSegmentFrame& f) {
    return {(f.word & 0x0004) != 0, f.gate, f.da1, f.da2, (static_cast<long long>(f.pwmOnHigh) << 16) | f.pwmOnLow,
            (static_cast<long long>(f.pwmOffHigh) << 16) | f.pwmOffLow};
}

// The segment frames that move an axis, from frame `first` on, as the card received them.
template <class Frames>
std::vector<CardSegmentFrame> MovingFrames(const Frames& frames, size_t first) {
    std::vector<CardSegmentFrame> out;
    for (size_t i = first; i < frames.size(); ++i) {
        if (frames[i][2] != kSegmentFrameTag) continue;
        const CardSegmentFrame f = CardSegmentFrame::Decode(frames[i].data());
        bool steps = false;
        for (const auto& g : f.group) steps = steps || g.count != 0;
        if (steps) out.push_back(f);
    }
    return out;
}

}  // namespace framepower
