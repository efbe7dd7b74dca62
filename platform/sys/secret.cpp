/*
 * Makes and checks password hashes through libcrypt. A stored hash carries its own salt and cost,
 * so SecretMatches hashes the candidate with the stored hash as the setting and compares the
 * results. Both functions copy the secret to get a terminated string, then wipe that copy and
 * libcrypt's work area before they return.
 */
#include "platform/sys/secret.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace sys {

namespace {

// Bytes that differ anywhere give a non-zero result; the loop always runs the whole length.
bool EqualConstantTime(const char* a, size_t na, const char* b, size_t nb) {
    unsigned char diff = static_cast<unsigned char>(na != nb);
    const size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void WipeBytes(void* p, size_t n) {
    // Through a volatile pointer each write counts as a side effect, so it is kept even though
    // nobody reads the memory again.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

}  // namespace

std::string HashSecret(std::string_view secret) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) return {};
    auto data = std::make_unique<crypt_data>();
    std::string text(secret);
    const char* out = crypt_r(text.c_str(), salt, data.get());
    WipeSecret(text);
    // Copied before the wipe, because `out` points into `data`. A leading '*' is how libcrypt
    // marks a failure.
    std::string hash = out && out[0] != '*' ? out : "";
    WipeBytes(data.get(), sizeof(crypt_data));
    return hash;
}

bool SecretMatches(std::string_view secret, const std::string& storedHash) {
    if (storedHash.empty() || storedHash[0] != '$') return false;
    auto data = std::make_unique<crypt_data>();
    std::string text(secret);
    const char* out = crypt_r(text.c_str(), storedHash.c_str(), data.get());
    WipeSecret(text);
    bool same = out && out[0] != '*' &&
                EqualConstantTime(out, std::strlen(out), storedHash.data(), storedHash.size());
    WipeBytes(data.get(), sizeof(crypt_data));
    return same;
}

void WipeSecret(std::string& text) {
    if (!text.empty()) WipeBytes(text.data(), text.size());
    text.clear();
}

}  // namespace sys
