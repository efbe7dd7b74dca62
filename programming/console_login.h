// A console login with a password change, for a text terminal in place of the window. The
// password is kept only as a salted hash (platform/sys/secret.h).
#pragma once
#include <cstdio>
#include <string>

// Longest word the console reads; a longer word is refused whole.
inline constexpr std::size_t kConsoleWordMax = 14;
inline constexpr int kConsolePasswordMin = 8;

// 1 when text holds a letter a to z, a letter A to Z, a digit and at least 8 characters.
int IsStrongPassword(const std::string& text);

// Asks whether to log in or to change the password and does it. storedHash is the hash of the
// password; a change replaces it. False when the input ended first.
bool ConsoleLogin(std::string& storedHash, std::FILE* in = stdin, std::FILE* out = stdout);
// Reads one password; true when it matches storedHash (an empty hash matches nothing).
// *ended, when given, is set when the input ended.
bool ConsoleCheckPassword(const std::string& storedHash, std::FILE* in = stdin, std::FILE* out = stdout,
                          bool* ended = nullptr);
// Asks for the previous password, then a new strong one twice, and stores its hash. False when
// the input ended first.
bool ConsoleChangePassword(std::string& storedHash, std::FILE* in = stdin, std::FILE* out = stdout);
