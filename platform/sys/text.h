// Numbers in files and programs use the C locale, whatever the user's locale.
#pragma once
#include <string>

namespace sys {

// Puts LC_NUMERIC back to "C" for the whole process (a GUI toolkit sets it from the
// environment); call once after the toolkit starts.
void UseCNumericLocale();

// printf into a std::string (C numeric locale once UseCNumericLocale has run).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sys
