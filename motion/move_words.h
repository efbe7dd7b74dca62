// Reads the axis words of one program line and returns the length of the move it writes.
#pragma once

// Last absolute coordinate of each axis as the parser saw it: X, Y, Z (mm), C, A, B (degrees).
// Callers seed it from g_lastProgPos before a walk over consecutive lines.
extern float g_parserLastPos[6];

// Path length in mm of the move on `line`, rotary words divided by their machining speed
// ratios. Reads only X, Y, Z, C, A, B in that order after an optional N and one G word, so a
// word out of that order ends the reading. In absolute mode it advances g_parserLastPos;
// calls over a walk must therefore go in line order without gaps. Overwrites the spaced row of
// `line` and the word slots. The caller keeps `line` inside the program.
double ParseMoveWords(int line);
