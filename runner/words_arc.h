// What the arc words keep of the last G02/G03 line: its angles, and the closing overlap of a
// welded contour whose first element was an arc.
#pragma once
#include <atomic>

extern double g_arcStartAngle;    // rad, 0..2pi, start point seen from the centre
extern double g_pathAngle;        // rad, sweep of the arc, (0, 2pi]
extern double g_arcEndAngle;      // rad, start -/+ sweep (G02/G03)
extern double g_arcEndTangent;    // rad, 0..2pi, direction of travel at the end
extern std::atomic<int> g_overlapKind;  // 2 or 3: the contour's first arc was G02 or G03
extern double g_overlapCentre[2];       // mm, that arc's centre relative to the contour's start
extern double g_overlapAngle;           // rad, the overlap run past the closing point

namespace ui { class Dc; }

namespace runner {

// The chord executors as the arc words call them, behind the runner's move hook.
int WordChordArc(ui::Dc* dc, bool clockwise, double x, double y, double i, double j, double feed, int type,
                 int card);

}  // namespace runner
