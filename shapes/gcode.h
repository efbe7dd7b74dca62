// The current shape as a G-code part program, and the hand-back of its name to the program
// that started this one.
#pragma once
#include <string>

namespace lintrum {

// The program text: absolute moves with the shape's box corner at the origin, the process
// switched by the rapid moves.
std::string BuildGCode();

// The least size the program can write: it gives three decimals.
constexpr double kLeastShapeSize = 0.001;

// The parameter (0 for A .. 9 for J) that, at its value in `values`, leaves a cut of the shape
// with nothing to cut as the program writes it (every move of the cut ends where it starts, at
// three decimals): the process would come on over one spot. The cut's parameter at 0, else its
// smallest below kLeastShapeSize; -1 when every cut moves, or when the cut that does not reads
// no such parameter. g_paramValues and the shape's points are left as they were.
int SizeOfAnEmptyCut(const double values[10]);

// The parameters (bit 0 for A .. 9 for J) read by the first two cuts, in the program's order, that
// at their values in `values` cross or touch (a side shorter than twice its corner's radius turns
// the cut back over the corner; a hole reaching past the outline), and by the moves that start
// their contours; 0 when no two cuts meet but where one follows the other. *all (when given) gets
// those of every such pair. g_paramValues and the shape's points are left as they were.
unsigned CrossingLetters(const double values[10], unsigned* all = nullptr);

// Writes BuildGCode() to the file, replacing it whole; false when it cannot be written.
bool WriteGCodeFile(const std::string& name);

enum class HandBack { Written, NoMemory, Refused, Failed, UnmapFailed };
// Puts the name, with its terminating zero, at the start of the shared memory. Refused, with the
// reason in *refusal, when the memory is not this user's own or not 0600.
HandBack HandBackName(const std::string& name, std::string* refusal = nullptr);

}  // namespace lintrum
