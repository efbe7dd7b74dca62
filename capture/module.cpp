// The control module: the four exported entry points, the class factories and the registration
// of the type library, the control class and its property page in the registry store.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "capture/control.h"
#include "platform/sys/registry.h"

// Serves a COM host that loads this library: the host asks for a class object by class id, the
// factory behind it makes the control or the property page, and the host can ask whether the
// library may be unloaded. Live objects and server locks are counted in two shared counters, and
// unloading is agreed to only while both are zero. Registration edits a list of registry entries
// inside callbacks handed to sys::RegUpdate. It does so in two separate updates, type library
// before classes, so the returned error tells which half failed. Removal keeps the same order.
#define VISKEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace viskel {
namespace {

using sys::GuidToString;
using sys::RegEntry;

// The property page: an object with nothing to exchange.
class CViskelPropPage final : public sys::IUnknown {
public:
    // Pairs with the destructor: while a host still holds a page, DllCanUnloadNow answers S_FALSE.
    CViskelPropPage() { ++g_viskelObjects; }
    ~CViskelPropPage() { --g_viskelObjects; }
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (out == nullptr) return sys::E_POINTER;
        if (iid == sys::IID_IUnknown) {
            *out = this;
            AddRef();
            return sys::S_OK;
        }
        *out = nullptr;
        return sys::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        // The new count is kept in a local because refs_ must not be read once the object has
        // deleted itself. The decrement is atomic, so just one of several concurrent callers sees
        // zero.
        const uint32_t n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    // Starts at one, the creator's own reference, which Factory::CreateInstance gives up with
    // Release.
    std::atomic<uint32_t> refs_{1};
};

// One factory per class; static, so only the lock count matters for unloading.
template <typename Object>
class Factory final : public sys::IClassFactory {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (out == nullptr) return sys::E_POINTER;
        if (iid == sys::IID_IUnknown || iid == sys::IID_IClassFactory) {
            *out = static_cast<sys::IClassFactory*>(this);
            return sys::S_OK;
        }
        *out = nullptr;
        return sys::E_NOINTERFACE;
    }
    // A fixed answer, since no count is kept. Holding a factory therefore doesn't hold the
    // library; a host uses LockServer for that.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT CreateInstance(sys::IUnknown* outer, const GUID& iid, void** out) override {
        if (out == nullptr) return sys::E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return static_cast<HRESULT>(0x80040110);  // CLASS_E_NOAGGREGATION
        // Object needs a default constructor and must start with one reference. For the page the
        // count goes 1, 2 after QueryInterface, 1 after Release. With an unsupported iid it goes
        // 1, 0: the object deletes itself and the caller gets the error with a null *out.
        auto* object = new Object();
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();  // the caller's reference is the one QueryInterface added
        return hr;
    }
    HRESULT LockServer(bool lock) override {
        // Locks nest: two calls with true need two with false before the count is back at zero.
        g_viskelLocks += lock ? 1 : -1;
        return sys::S_OK;
    }
};

Factory<CViskelCtrl> g_controlFactory;
Factory<CViskelPropPage> g_pageFactory;

// The absolute path of this library, as the registration records it.
std::string ModulePath() {
    Dl_info info{};
    // dladdr finds the loaded object that holds an address, so the address of a function in this
    // library yields this library and not the host program. The empty string makes
    // DllRegisterServer stop before it writes anything.
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return "";
    char resolved[PATH_MAX];
    // Resolves symbolic links and relative parts. If that fails, the loader's own name for the
    // file is used, which may be relative.
    if (::realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
    return resolved;
}

std::string Folder(const std::string& path) {
    // "/opt/viskel/module.so" gives "/opt/viskel"; a bare file name has no slash and gives ".".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// These strings are built from top to bottom when the library is loaded, so kTypeLibKey must stay
// above kTypeLibVersionKey, which reads it.
const std::string kTypeLibKey = "TypeLib\\" + GuidToString(LIBID_VISKELLib);
const std::string kTypeLibVersionKey = kTypeLibKey + "\\1.0";
const std::string kControlKey = "CLSID\\" + GuidToString(CLSID_Viskel);
const std::string kPageKey = "CLSID\\" + GuidToString(CLSID_ViskelPropPage);

void PutTypeLib(std::vector<RegEntry>& e, const std::string& path) {
    const std::string lib = GuidToString(LIBID_VISKELLib);
    sys::RegPut(e, kTypeLibVersionKey, "", "Viskel ActiveX ｺﾝﾄﾛｰﾙ ﾓｼﾞｭｰﾙ");
    sys::RegPut(e, kTypeLibVersionKey + "\\0\\linux", "", path);
    sys::RegPut(e, kTypeLibVersionKey + "\\FLAGS", "", "0");
    sys::RegPut(e, kTypeLibVersionKey + "\\HELPDIR", "", Folder(path));
    const std::pair<GUID, const char*> interfaces[] = {{DIID__DViskel, "_DViskel"}, {DIID__DViskelEvents, "_DViskelEvents"}};
    for (const auto& [iid, name] : interfaces) {
        const std::string key = "Interface\\" + GuidToString(iid);
        sys::RegPut(e, key, "", name);
        sys::RegPut(e, key + "\\ProxyStubClsid32", "", "{00020420-0000-0000-C000-000000000046}");
        sys::RegPut(e, key + "\\TypeLib", "", lib);
        // Must agree with the version that ends kTypeLibVersionKey, or the interface would point
        // to a library version that isn't registered.
        sys::RegPut(e, key + "\\TypeLib", "Version", "1.0");
    }
}

void PutClasses(std::vector<RegEntry>& e, const std::string& path) {
    sys::RegPut(e, kControlKey, "", "Viskel Control");
    sys::RegPut(e, kControlKey + "\\InprocServer32", "", path);
    sys::RegPut(e, kControlKey + "\\InprocServer32", "ThreadingModel", "Apartment");
    sys::RegPut(e, kControlKey + "\\ProgID", "", kControlProgId);
    sys::RegPut(e, kControlKey + "\\Control", "", "");
    sys::RegPut(e, kControlKey + "\\ToolboxBitmap32", "", path + ", 1");
    sys::RegPut(e, kControlKey + "\\MiscStatus", "", "0");
    // Written as decimal text: 0x20191 becomes "131473". Subkey 1 holds the value for one drawing
    // aspect, and the "0" above is the default for the others.
    sys::RegPut(e, kControlKey + "\\MiscStatus\\1", "", std::to_string(kMiscStatus));
    sys::RegPut(e, kControlKey + "\\TypeLib", "", GuidToString(LIBID_VISKELLib));
    sys::RegPut(e, kControlKey + "\\Version", "", "1.0");
    sys::RegPut(e, kControlProgId, "", "Viskel Control");
    sys::RegPut(e, std::string(kControlProgId) + "\\CLSID", "", GuidToString(CLSID_Viskel));
    sys::RegPut(e, kPageKey, "", "Viskel Property Page");
    sys::RegPut(e, kPageKey + "\\InprocServer32", "", path);
    sys::RegPut(e, kPageKey + "\\InprocServer32", "ThreadingModel", "Apartment");
}

}  // namespace
}  // namespace viskel

using namespace viskel;

VISKEL_EXPORT HRESULT DllRegisterServer() {
    const std::string path = ModulePath();
    if (path.empty()) return sys::SELFREG_E_TYPELIB;
    if (!sys::RegUpdate([&](std::vector<RegEntry>& e) {
            PutTypeLib(e, path);
            return true;
        }))
        return sys::SELFREG_E_TYPELIB;
    if (!sys::RegUpdate([&](std::vector<RegEntry>& e) {
            PutClasses(e, path);
            return true;
        }))
        return sys::SELFREG_E_CLASS;
    return sys::S_OK;
}

VISKEL_EXPORT HRESULT DllUnregisterServer() {
    // The type library goes first; when it isn't there to go, the classes stay as they are.
    if (!sys::RegUpdate([&](std::vector<RegEntry>& e) {
            // Zero removed entries means there was no registration to undo; the call then ends
            // with SELFREG_E_TYPELIB before the class update is reached.
            if (sys::RegRemoveKey(e, kTypeLibVersionKey) == 0) return false;
            for (const GUID& iid : {DIID__DViskel, DIID__DViskelEvents}) sys::RegRemoveKey(e, "Interface\\" + GuidToString(iid));
            return true;
        }))
        return sys::SELFREG_E_TYPELIB;
    if (!sys::RegUpdate([&](std::vector<RegEntry>& e) {
            // The counts are ignored here, so a key that is already missing doesn't keep the
            // others from being removed.
            sys::RegRemoveKey(e, kControlKey);
            sys::RegRemoveKey(e, kControlProgId);
            sys::RegRemoveKey(e, kPageKey);
            return true;
        }))
        return sys::SELFREG_E_CLASS;
    return sys::S_OK;
}

VISKEL_EXPORT HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** out) {
    if (clsid == nullptr || iid == nullptr || out == nullptr) return sys::E_POINTER;
    *out = nullptr;
    // The class id picks the factory, while iid names an interface of the factory itself, not of
    // the object it will make later.
    sys::IClassFactory* factory = nullptr;
    if (*clsid == CLSID_Viskel) factory = &g_controlFactory;
    else if (*clsid == CLSID_ViskelPropPage) factory = &g_pageFactory;
    else return sys::CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(*iid, out);
}

VISKEL_EXPORT HRESULT DllCanUnloadNow() {
    return g_viskelObjects.load() == 0 && g_viskelLocks.load() == 0 ? sys::S_OK : sys::S_FALSE;
}
