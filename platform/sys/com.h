// Component objects in the shape a control host expects: class ids, results, reference-counted
// interfaces, class factories, calls by dispatch id with typed arguments, and creation of a
// registered in-process server by class id (registry store, dlopen, DllGetClassObject).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

struct GUID {
    uint32_t data1 = 0;
    uint16_t data2 = 0, data3 = 0;
    uint8_t data4[8] = {};
    bool operator==(const GUID&) const = default;
};
// "{EB1E8531-A0BA-4A84-988C-4E7F6347E7AF}" (upper case, with braces).
std::string GuidToString(const GUID& g);
// Accepts the form above in either letter case; nothing when it isn't one.
std::optional<GUID> GuidFromString(std::string_view text);

inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// A window's rectangle and point, and a colour 0x00BBGGRR, as the dispatch arguments carry them.
struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RECT&) const = default;
};
struct POINT {
    int32_t x = 0, y = 0;
    bool operator==(const POINT&) const = default;
};
using COLORREF = uint32_t;

// One argument or result of a call by dispatch id. Addresses are typed pointers and a
// destination buffer carries its size, so a callee never guesses what lies behind an address;
// handles are pointer-sized.
struct Variant {
    enum class Type : uint8_t {
        Empty, I2, I4, R4, Bool, Str, Handle,
        I4Ptr, R4Ptr, HandlePtr, RectPtr, PointPtr, ColorPtr, Buffer,
    };
    Type type = Type::Empty;
    int32_t i = 0;       // I2, I4
    float r = 0;         // R4
    bool b = false;      // Bool
    intptr_t h = 0;      // Handle
    void* p = nullptr;   // the pointer kinds
    size_t size = 0;     // Buffer: bytes behind p
    std::string s;       // Str

    static Variant I2(int16_t v) { Variant x; x.type = Type::I2; x.i = v; return x; }
    static Variant I4(int32_t v) { Variant x; x.type = Type::I4; x.i = v; return x; }
    static Variant R4(float v) { Variant x; x.type = Type::R4; x.r = v; return x; }
    static Variant Boolean(bool v) { Variant x; x.type = Type::Bool; x.b = v; return x; }
    static Variant Str(std::string v) { Variant x; x.type = Type::Str; x.s = std::move(v); return x; }
    static Variant Hnd(intptr_t v) { Variant x; x.type = Type::Handle; x.h = v; return x; }
    static Variant Ptr(Type t, void* v) { Variant x; x.type = t; x.p = v; return x; }
    static Variant Buf(void* v, size_t n) { Variant x; x.type = Type::Buffer; x.p = v; x.size = n; return x; }
};

enum : uint16_t { DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4 };

// Calls by dispatch id. Arguments are in declaration order (not reversed).
class IDispatch : public IUnknown {
public:
    virtual HRESULT Invoke(int32_t dispid, uint16_t flags, const Variant* args, size_t count, Variant* result) = 0;

protected:
    ~IDispatch() = default;
};

// Exported by an in-process server (extern "C").
using DllGetClassObjectFn = HRESULT (*)(const GUID* clsid, const GUID* iid, void** out);
using DllRegisterServerFn = HRESULT (*)();
using DllCanUnloadNowFn = HRESULT (*)();

// The server file registered for a class ("CLSID\{...}\InprocServer32" in the registry store).
std::optional<std::string> InprocServerPath(const GUID& clsid);

// Creates an object of a registered class: finds its server in the store, loads it (it stays
// loaded for the life of the process) and asks its class factory. REGDB_E_CLASSNOTREG when the
// class isn't registered, E_ACCESSDENIED when its file is not safe to load (the path and the
// reason in *refusal), E_FAIL when the server can't be loaded or lacks DllGetClassObject, else
// the factory's result.
HRESULT CoCreateInstance(const GUID& clsid, const GUID& iid, void** out, std::string* refusal = nullptr);

}  // namespace sys
