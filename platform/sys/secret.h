// Salted one-way hashes of short secrets (access codes, logins): made and checked here only,
// so that no secret is ever stored or compared in the clear.
#pragma once
#include <string>
#include <string_view>

namespace sys {

// A new salted hash of secret (yescrypt through libcrypt). Empty when hashing failed.
std::string HashSecret(std::string_view secret);

// True when secret hashes to the stored hash. The comparison takes the same time wherever the
// two hashes differ; a malformed stored hash never matches.
bool SecretMatches(std::string_view secret, const std::string& storedHash);

// Overwrites the bytes of text in a way the compiler does not drop, then empties it.
void WipeSecret(std::string& text);

}  // namespace sys
