// The current shape as a G-code part program, and the hand-back of its name to the program
// that started this one.
#pragma once
#include <string>

namespace lintrum {

// The program text: absolute moves with the shape's box corner at the origin, the process
// switched by the rapid moves.
std::string BuildGCode();

// The parameter (0 for A .. 9 for J) that, set to 0 in values, leaves a cut of the shape with
// nothing to cut: the process would come on over one spot. -1 when every cut moves, or when no
// parameter at 0 is read by the cut that does not. g_paramValues is left as it was.
int ZeroSizeOfAnEmptyCut(const double values[10]);

// Writes BuildGCode() to the file, replacing it whole; false when it cannot be written.
bool WriteGCodeFile(const std::string& name);

enum class HandBack { Written, NoMemory, Refused, Failed, UnmapFailed };
// Puts the name, with its terminating zero, at the start of the shared memory. Refused, with the
// reason in *refusal, when the memory is not this user's own or not 0600.
HandBack HandBackName(const std::string& name, std::string* refusal = nullptr);

}  // namespace lintrum
