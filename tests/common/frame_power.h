// What a segment frame sets of the laser, for tests that compare lit frames.
#pragma once
#include <ostream>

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

}  // namespace framepower
