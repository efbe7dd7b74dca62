// Hole-centre measurement: band pixels between a background and a foreground gray level inside a
// measuring rectangle, a least-squares circle, refits without the outliers and the radius choice.
#pragma once
#include <cstdint>

#include "capture/viskel_typelib.h"
#include "platform/imaging/dib.h"

namespace viskel {

class CHoleDetector {
public:
    // The gray image and the measuring rectangle (clipped to the image here).
    CHoleDetector(imaging::HDIB gray8, const RECT& region);
    // Stores the levels and the edge type and sets the band from the levels.
    void SetEdgePara(int16_t back, int16_t fore, int16_t edgeType);
    bool DetectHoleCircle(float* cx, float* cy, float* r);
    bool FitHoleCircle(const imaging::GrayTable& table, float* cx, float* cy, float* r);

    int16_t Lower() const { return lower_; }
    int16_t Upper() const { return upper_; }

private:
    imaging::HDIB gray_;
    RECT region_;
    int16_t back_ = 0, fore_ = 0, edgeType_ = 0;
    int16_t lower_ = 0, upper_ = 0;
};

// Steps after the grab: gray image of the grabbed 24-bit image, detector on the rectangle,
// the fit. The edge type is clamped to 0..2 first. The grabbed image stays the caller's.
bool MeasureHole(imaging::HDIB grabbed, int16_t back, int16_t fore, int16_t edgeType, const RECT& range, float* cx,
                 float* cy, float* r);

}  // namespace viskel
