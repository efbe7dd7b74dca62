// Reads the axis words of one program line and returns the length of the move it writes.
#include "motion/move_words.h"

#include <cmath>

#include "core/options.h"
#include "motion/tokenizer.h"

float g_parserLastPos[6];

namespace {

// A rotary increment is scaled only outside the band where the ratio counts as 1 (0.9..1.2)
// and above the floor of 0.1 that marks an unset ratio; the tests are made in single
// precision, as the ratios are held.
double ScaleRotary(double increment, float ratio) {
    if (ratio > 1.2f || (ratio > 0.1f && ratio < 0.9f)) return increment / ratio;
    return increment;
}

}  // namespace

double ParseMoveWords(int line) {
    SplitLineIntoWords(line);

    int k = WordAt(0)[0] == 'N' ? 1 : 0;
    if (WordAt(k)[0] == 'G') ++k;

    static constexpr char kAxes[6] = {'X', 'Y', 'Z', 'C', 'A', 'B'};
    const bool absolute = g_distanceMode.load() == 90;
    double inc[6] = {0, 0, 0, 0, 0, 0};
    for (int a = 0; a < 6; ++a) {
        const char* w = WordAt(k);
        if (w[0] != kAxes[a]) continue;  // absent: the cursor stays on this word
        const double value = WordNumber(w);
        ++k;
        if (absolute) {
            inc[a] = value - static_cast<double>(g_parserLastPos[a]);
            g_parserLastPos[a] = static_cast<float>(value);
        } else {
            inc[a] = value;
        }
    }

    inc[3] = ScaleRotary(inc[3], g_speedRatioCWork);
    inc[4] = ScaleRotary(inc[4], g_speedRatioAWork);
    inc[5] = ScaleRotary(inc[5], g_speedRatioBWork);

    double sum = 0.0;
    for (double d : inc) sum += d * d;
    return std::sqrt(sum);
}
