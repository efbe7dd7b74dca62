// Field texts of shape files: plain numbers, parameter and variable substitution, and the
// single-precision expression evaluator.
#pragma once
#include <string>

namespace lintrum {

// The value of one field text: an expression when it holds anything but blanks, digits, ",",
// "-" and "."; otherwise a plain number. Errors give whatever value was reached (0 at worst).
double EvaluateField(const char* text);
inline double EvaluateField(const std::string& text) { return EvaluateField(text.c_str()); }

// Substitutes variables V0..V99 and parameters A..J, then evaluates. 0 on success, 1 on a
// variable error (unknown number, undefined, self-reference) or an overlong text, otherwise
// the 1-based position at which the evaluation stopped. value is 0 on status 1.
int ExpandParamReferences(const char* text, double& value);

// The parameters a field text reads, variables followed: bit 0 for A .. bit 9 for J; 0 for a
// plain number or a text with a variable error.
unsigned ParamsReferenced(const std::string& text);

// The evaluator proper, every intermediate in float; position is 0 when the whole text was
// read, else the 1-based position of the character it stopped at.
void EvaluateExpression(const char* text, float& value, int& position, float defaultValue);

// Plain numbers: digits with an optional point, "-" anywhere negates, "," and blanks ignored.
double StringToDouble(const char* text);
bool HasExpressionChars(const char* text);

// Truncation toward zero that saturates at the int range (NaN gives 0).
int SaturateToInt(double value);

}  // namespace lintrum
