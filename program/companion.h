// The companion laser-parameter file of a program: its path followed by "pa", holding the
// laser-power header, both stations' five layers and the ten wire-feed rows.
#pragma once
#include <string>

// Reads the companion into the laser-power tables and the wire-feed rows, clamping each layer's
// PWM frequency to 5..40000 Hz. False (nothing changed) when it cannot be opened.
bool ReadCompanionFile(const std::string& companionPath);

// Reads a single-station program's companion as the second station of a merged program: its
// header replaces the header values, its first station's layers become the right station's and
// its first five wire rows become wire rows 6 to 10. Its second station is not used.
bool ReadCompanionAsRightStation(const std::string& companionPath);

// Writes the companion from the tables, clamping each layer's PWM frequency first; the file is
// replaced whole. False when it cannot be written.
bool WriteCompanionFile(const std::string& companionPath);

// The companion's path for a program path.
inline std::string CompanionPath(const std::string& programPath) { return programPath + "pa"; }
