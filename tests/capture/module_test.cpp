// The control library as a host sees it: registration entries, the entry points' results and
// creation by class id through the registry store.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "capture/viskel_typelib.h"
#include "platform/sys/com.h"
#include "platform/sys/registry.h"

namespace fs = std::filesystem;
using sys::HRESULT;

namespace {

// Loads the control library with dlopen, looks up its four exported entry points and drives them
// against a registry store in a temporary folder of the test's own. SetUp sets ORVEX_REGISTRY
// before the library is loaded, so the test's registry calls and the library's meet in one store.
// Creation by class id reads the server's path from that store, so a test has to register, or
// write the path itself, before it can expect more than an unknown class. TearDown clears the
// variable and removes the folder.
class ViskelModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, and the random number
        // separates the tests within one program.
        dir_ = fs::temp_directory_path() / ("orvex-viskel-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        fs::create_directories(dir_);
        ::setenv("ORVEX_REGISTRY", (dir_ / "registry").c_str(), 1);
        // RTLD_NOW binds every symbol here, so an unresolved one fails SetUp with a message
        // instead of a later call. RTLD_LOCAL keeps the library's names out of other lookups.
        lib_ = ::dlopen(VISKEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << ::dlerror();
        reg_ = reinterpret_cast<sys::DllRegisterServerFn>(::dlsym(lib_, "DllRegisterServer"));
        unreg_ = reinterpret_cast<sys::DllRegisterServerFn>(::dlsym(lib_, "DllUnregisterServer"));
        canUnload_ = reinterpret_cast<sys::DllCanUnloadNowFn>(::dlsym(lib_, "DllCanUnloadNow"));
        getClass_ = reinterpret_cast<sys::DllGetClassObjectFn>(::dlsym(lib_, "DllGetClassObject"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests call these
        // pointers without checking them.
        ASSERT_TRUE(reg_ && unreg_ && canUnload_ && getClass_);
    }
    void TearDown() override {
        ::unsetenv("ORVEX_REGISTRY");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    void* lib_ = nullptr;
    sys::DllRegisterServerFn reg_ = nullptr, unreg_ = nullptr;
    sys::DllCanUnloadNowFn canUnload_ = nullptr;
    sys::DllGetClassObjectFn getClass_ = nullptr;
};

// This text must name the same class as CLSID_Viskel: tests write the server path under this key
// and then expect creation by that id to find it.
const std::string kClass = "CLSID\\{EB1E8531-A0BA-4A84-988C-4E7F6347E7AF}";

}  // namespace

TEST_F(ViskelModule, RegistrationWritesTheClassWithTheLibrarysOwnPath) {
    ASSERT_EQ(reg_(), sys::S_OK);
    ASSERT_EQ(reg_(), sys::S_OK);  // twice is fine, and writes nothing twice
    // The registered path is compared with symbolic links and relative parts resolved.
    const std::string path = fs::canonical(VISKEL_LIBRARY).string();
    EXPECT_EQ(sys::RegGetValue(kClass), "Viskel Control");
    EXPECT_EQ(sys::RegGetValue(kClass + "\\InprocServer32"), path);
    EXPECT_EQ(sys::RegGetValue(kClass + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(sys::RegGetValue(kClass + "\\ProgID"), "VISKEL.ViskelCtrl.1");
    // The store holds text, so the flags are decimal digits: 0x20000 + 0x191 is 131072 + 401 =
    // 131473.
    EXPECT_EQ(sys::RegGetValue(kClass + "\\MiscStatus\\1"), "131473");  // 0x20191
    EXPECT_EQ(sys::RegGetValue(kClass + "\\TypeLib"), "{4D462628-7BB4-48E6-9255-9B3658208EC6}");
    EXPECT_EQ(sys::RegGetValue(kClass + "\\Version"), "1.0");
    EXPECT_EQ(sys::RegGetValue("VISKEL.ViskelCtrl.1\\CLSID"), "{EB1E8531-A0BA-4A84-988C-4E7F6347E7AF}");
    EXPECT_EQ(sys::RegGetValue("CLSID\\{E423CC94-BD24-4969-A869-CC66520927CA}"), "Viskel Property Page");
    EXPECT_EQ(sys::RegGetValue("TypeLib\\{4D462628-7BB4-48E6-9255-9B3658208EC6}\\1.0\\0\\linux"), path);
    // Seven of these ten entries are checked by value above. The count also catches an extra entry
    // left by the second registration.
    EXPECT_EQ(sys::RegEntriesUnder(kClass).size(), 10u);
}

TEST_F(ViskelModule, UnregistrationRemovesExactlyItsEntriesAndChecksTheTypeLibraryFirst) {
    // A neighbour under CLSID that the library does not own: removing too much would show up in
    // the comparison with the snapshot below.
    ASSERT_TRUE(sys::RegSetValue("CLSID\\{00000000-1111-2222-3333-444444444444}", "", "someone else"));
    const auto before = sys::RegReadAll();
    ASSERT_EQ(reg_(), sys::S_OK);
    ASSERT_EQ(unreg_(), sys::S_OK);
    EXPECT_EQ(sys::RegReadAll(), before);
    // The first call already took the type library away, so a repeat reports that instead of
    // succeeding.
    EXPECT_EQ(unreg_(), sys::SELFREG_E_TYPELIB);

    // Without its type library the classes are left registered.
    ASSERT_EQ(reg_(), sys::S_OK);
    ASSERT_TRUE(sys::RegDeleteKey("TypeLib\\{4D462628-7BB4-48E6-9255-9B3658208EC6}"));
    EXPECT_EQ(unreg_(), sys::SELFREG_E_TYPELIB);
    EXPECT_TRUE(sys::RegKeyExists(kClass));
}

TEST_F(ViskelModule, AHostCreatesTheControlByClassIdAndFindsItsInitialState) {
    void* out = nullptr;
    EXPECT_EQ(sys::CoCreateInstance(viskel::CLSID_Viskel, viskel::IID_IViskelControl, &out), sys::REGDB_E_CLASSNOTREG);
    ASSERT_EQ(reg_(), sys::S_OK);
    ASSERT_EQ(sys::CoCreateInstance(viskel::CLSID_Viskel, viskel::IID_IViskelControl, &out), sys::S_OK);
    auto* ctl = static_cast<viskel::IViskelControl*>(out);
    // The library counts its live objects. Loading the same file twice gives one shared instance,
    // so the handle from SetUp sees the object made through the registry, and Release brings the
    // answer back to S_OK.
    EXPECT_EQ(canUnload_(), sys::S_FALSE);
    auto get = [&](int32_t id) {
        sys::Variant v;
        EXPECT_EQ(ctl->Invoke(id, sys::DISPATCH_PROPERTYGET, nullptr, 0, &v), sys::S_OK);
        return v;
    };
    EXPECT_EQ(get(viskel::DISPID_TaskIndex).i, 0);
    EXPECT_EQ(get(viskel::DISPID_MediaSubtype).s, "RGB24");
    EXPECT_EQ(get(viskel::DISPID_DeviceIndex).i, 0);
    EXPECT_FALSE(get(viskel::DISPID_IsUsingOVTool).b);
    EXPECT_EQ(get(viskel::DISPID_DeviceCount).i, 0);
    const sys::Variant two = sys::Variant::I4(2);
    // The device count can be read but not set; any result other than S_OK will do.
    EXPECT_NE(ctl->Invoke(viskel::DISPID_DeviceCount, sys::DISPATCH_PROPERTYPUT, &two, 1, nullptr), sys::S_OK);
    ctl->Release();
    EXPECT_EQ(canUnload_(), sys::S_OK);

    void* factory = nullptr;
    // An id that matches no class of the library, while the property page's id below does get a
    // factory from the same entry point.
    const sys::GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(getClass_(&other, &sys::IID_IClassFactory, &factory), sys::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(getClass_(&viskel::CLSID_ViskelPropPage, &sys::IID_IClassFactory, &factory), sys::S_OK);
    EXPECT_NE(factory, nullptr);
}

TEST_F(ViskelModule, AServerFileOthersCouldReplaceIsNeverLoaded) {
    // A copy of the library in a folder of the test's own, then loosened one way at a time.
    const fs::path folder = dir_ / "lib";
    const fs::path copy = folder / "libviskel-copy.so";
    fs::create_directories(folder);
    // Fixes the outer folder's mode whatever the umask, so that only the item loosened in a row
    // can cause the refusal.
    fs::permissions(dir_, fs::perms(0755));
    fs::copy_file(VISKEL_LIBRARY, copy);
    ASSERT_TRUE(sys::RegSetValue(kClass + "\\InprocServer32", "", copy.string()));
    // Each row leaves one thing too open and names in fault the path the refusal must blame. A
    // writable folder counts as well, because whoever can write to it can swap the file inside.
    const struct {
        const char* what;
        unsigned fileMode, folderMode;
        bool otherOwner;
        fs::path fault;
    } cases[] = {
        {"file 0666", 0666, 0755, false, copy},
        {"file 0664", 0664, 0755, false, copy},
        {"folder 0777", 0644, 0777, false, folder},
        {"folder 0775", 0644, 0775, false, folder},
        {"file of another user", 0644, 0755, true, copy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both modes are set in every row, which also undoes the row before: the last one gets its
        // folder back from 0775 to 0755.
        fs::permissions(copy, fs::perms(c.fileMode));
        fs::permissions(folder, fs::perms(c.folderMode));
        if (c.otherOwner && ::chown(copy.c_str(), 4321, 4321) != 0) continue;  // only root can hand a file away
        void* out = nullptr;
        std::string refusal;
        EXPECT_EQ(sys::CoCreateInstance(viskel::CLSID_Viskel, viskel::IID_IViskelControl, &out, &refusal),
                  sys::E_ACCESSDENIED);
        EXPECT_EQ(out, nullptr);
        // rfind with position 0 matches only at the start, so this tests that the message begins
        // with the blamed path.
        EXPECT_EQ(refusal.rfind(c.fault.string() + ": ", 0), 0u) << refusal;
        // With RTLD_NOLOAD, dlopen returns a handle only for a library already in memory. Null
        // therefore shows that the copy was refused before any of its code could run.
        EXPECT_EQ(::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(copy.c_str(), ::geteuid(), ::getegid()), 0);
        }
    }
    // A name the loader would search for is refused too.
    ASSERT_TRUE(sys::RegSetValue(kClass + "\\InprocServer32", "", "libviskel.so"));
    void* out = nullptr;
    EXPECT_EQ(sys::CoCreateInstance(viskel::CLSID_Viskel, viskel::IID_IViskelControl, &out), sys::E_ACCESSDENIED);
    // So is a FIFO, at once: nothing waits for a writer.
    fs::permissions(folder, fs::perms(0755));
    const fs::path fifo = folder / "libviskel-pipe.so";
    // Mode 0644 leaves the file type as the only ground for refusal. A plain blocking open of a
    // FIFO for reading would hang the test here until a writer came.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_TRUE(sys::RegSetValue(kClass + "\\InprocServer32", "", fifo.string()));
    std::string refusal;
    EXPECT_EQ(sys::CoCreateInstance(viskel::CLSID_Viskel, viskel::IID_IViskelControl, &out, &refusal), sys::E_ACCESSDENIED);
    EXPECT_EQ(refusal, fifo.string() + ": not a regular file");
}
