// Centre of the circle through three points, from the two chords that join them.
#pragma once

// Given the chord (dx1, dy1) from a first point to a second and the chord (dx2, dy2) from the
// second to a third, writes the centre relative to the first point. When the bisectors are
// parallel (points on a line) an output that no rule fixes keeps the caller's value.
void ArcCentreFromChords(double dx1, double dy1, double dx2, double dy2, double* cx, double* cy);
