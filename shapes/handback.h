// The name of the shared memory through which the shape program hands a file name back.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>

namespace lintrum {

constexpr size_t kHandbackSize = 4096;  // bytes
constexpr size_t kHandbackNameBytes = 128;  // the reader takes the name from these bytes only

// "/LintrumRetStr"; ORVEX_HANDBACK_NAME may give another single-component name, so that test
// runs on one machine do not meet in one object.
inline std::string HandbackMemoryName() {
    const char* env = std::getenv("ORVEX_HANDBACK_NAME");
    if (env && env[0] == '/' && env[1] && !std::strchr(env + 1, '/') && std::strlen(env) < 200) return env;
    return "/LintrumRetStr";
}

// The memory of one launch carries the launching program's pid, so that one left behind by a
// killed Orvex blocks no later launch; the started program finds it by its parent's pid.
inline std::string HandbackMemoryName(long creator) { return HandbackMemoryName() + "." + std::to_string(creator); }

}  // namespace lintrum
