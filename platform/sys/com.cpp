/*
 * Converts class ids to and from text and creates objects from registered in-process servers.
 * CoCreateInstance turns the class id into a registry key, reads the server's path there, loads
 * that library and gets a class factory from its exported entry point. The factory makes the
 * object and is then released, while the library stays loaded.
 */
#include "platform/sys/com.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "platform/sys/registry.h"
#include "platform/sys/trust.h"

namespace sys {

std::string GuidToString(const GUID& g) {
    // The text is 38 characters, so it fits with its terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

std::optional<GUID> GuidFromString(std::string_view t) {
    // Checking the length first makes front(), back() and the fixed positions below valid.
    if (t.size() != 38 || t.front() != '{' || t.back() != '}') return std::nullopt;
    // Reads n hex digits from pos, either case, and sets *out only if all are digits: "1F" gives 1
    // * 16 + 15 = 31.
    auto hex = [&](size_t pos, size_t n, uint64_t* out) {
        uint64_t v = 0;
        for (size_t k = 0; k < n; ++k) {
            char c = t[pos + k];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<uint64_t>(d);
        }
        *out = v;
        return true;
    };
    if (t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-') return std::nullopt;
    GUID g;
    uint64_t v;
    if (!hex(1, 8, &v)) return std::nullopt;
    g.data1 = static_cast<uint32_t>(v);
    if (!hex(10, 4, &v)) return std::nullopt;
    g.data2 = static_cast<uint16_t>(v);
    if (!hex(15, 4, &v)) return std::nullopt;
    g.data3 = static_cast<uint16_t>(v);
    // The jump from 22 to 25 skips the dash at 24.
    const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int k = 0; k < 8; ++k) {
        if (!hex(pos[k], 2, &v)) return std::nullopt;
        g.data4[k] = static_cast<uint8_t>(v);
    }
    return g;
}

std::optional<std::string> InprocServerPath(const GUID& clsid) {
    return RegGetValue("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "");
}

HRESULT CoCreateInstance(const GUID& clsid, const GUID& iid, void** out, std::string* refusal) {
    // *out is cleared before anything can fail, so the early returns below leave it null.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto path = InprocServerPath(clsid);
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    // The store only names the file: a file others could have put there or could swap is never
    // loaded, nor one the loader would go and search for. A missing file fails to load as before.
    LibraryLoad load = LoadTrustedLibrary(*path, RTLD_NOW | RTLD_LOCAL);
    if (load.handle == nullptr && !load.missing && !load.refusal.empty()) {
        std::fprintf(stderr, "refused to load %s\n", load.refusal.c_str());
        if (refusal) *refusal = load.refusal;
        return E_ACCESSDENIED;
    }
    // The server stays loaded: objects it made may outlive any one caller.
    void* module = load.handle;
    // A missing file ends up here, as does a failed load that gave no refusal text.
    if (module == nullptr) return E_FAIL;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
    if (getClassObject == nullptr) return E_FAIL;
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory));
    // A server that reports success but hands back no factory counts as a failure.
    if (Failed(hr) || factory == nullptr) return Failed(hr) ? hr : E_FAIL;
    hr = factory->CreateInstance(nullptr, iid, out);
    // The factory is let go whether or not it made the object.
    factory->Release();
    return hr;
}

}  // namespace sys
