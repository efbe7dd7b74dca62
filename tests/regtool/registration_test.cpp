// The registration tool in-process: its dialog as the operator sees it, and what it says for
// each kind of file picked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "regtool/registration.h"
#include "resources/companions.h"

namespace fs = std::filesystem;

namespace {

// Runs the tool's application object inside the test process, with responders in place of the
// operator. Pick hands Run an answer that sets a path; Run installs it, calls InitInstance on the
// UI thread and returns the texts of the boxes shown meanwhile. The message box responder fills
// boxes_ and captions_ under mutex_. Run empties boxes_ before it returns, while captions_ grows
// over the whole test. SetUp has to start the UI thread before a Run, and TearDown removes the
// responders before it stops that thread.
class Holmsby : public ::testing::Test {
protected:
    void SetUp() override {
        ui::SetResources(&HolmsbyResources());
        app_.Start();
        ui::SetResponder([this](const ui::Request& r) -> int {
            // Boxes come up on the UI thread while the test thread reads the lists, so both sides
            // take the lock.
            std::lock_guard lock(mutex_);
            boxes_.push_back(r.text);
            captions_.push_back(r.caption);
            return ui::IDOK;
        });
    }
    void TearDown() override {
        ui::SetResponder(nullptr);
        ui::SetFileDialogResponder(nullptr);
        // Quit asks the UI thread to end and Wait lets it finish, so it no longer uses the members
        // when they are destroyed.
        app_.Quit();
        app_.Wait();
    }
    // Runs the tool's initialisation on the UI thread with the dialog answered by `answer`.
    std::vector<std::string> Run(std::function<int(ui::FileDialog&)> answer) {
        ui::SetFileDialogResponder(std::move(answer));
        bool result = true;
        // result and the box texts are read right after this, which relies on Invoke coming back
        // once InitInstance is done.
        ui::Invoke([&] { result = tool_.InitInstance(); });
        EXPECT_FALSE(result);  // the program always ends after the registration
        std::lock_guard lock(mutex_);
        auto out = boxes_;
        boxes_.clear();
        return out;
    }
    std::vector<std::string> Pick(const std::string& path) {
        return Run([path](ui::FileDialog& d) {
            d.SetPathName(path);
            return ui::IDOK;
        });
    }

    ui::App app_;
    CHolmsbyApp tool_;
    std::mutex mutex_;
    std::vector<std::string> boxes_, captions_;
};

TEST_F(Holmsby, DialogAsksForAControlOrLibraryAndCancelSaysNothing) {
    std::string title, okText;
    std::vector<ui::FileFilter> filters;
    unsigned flags = 0;
    int bigIcon = 0, smallIcon = 0;
    bool open = false;
    auto boxes = Run([&](ui::FileDialog& d) {
        // The dialog is looked at while it is open; the values are copied out and checked after
        // Run has returned.
        title = d.m_title;
        filters = d.Filters();
        flags = d.m_flags;
        open = d.IsOpenDialog();
        okText = d.GetParent()->GetDlgItemText(ui::IDOK);
        bigIcon = d.GetParent()->GetIcon(true);
        smallIcon = d.GetParent()->GetIcon(false);
        return ui::IDCANCEL;
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(tool_.LastOutcome(), CHolmsbyApp::Outcome::Cancelled);
    EXPECT_EQ(tool_.RegistryKey(), "Local AppWizard-Generated Applications");
    EXPECT_TRUE(open);
    EXPECT_EQ(title, "Register OCX/DLL File");
    EXPECT_EQ(okText, "Register");
    EXPECT_EQ(bigIcon, res::kIconRegister);
    EXPECT_EQ(smallIcon, res::kIconRegister);
    EXPECT_EQ(flags, ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT);
    // The dialog opens on the first filter: the platform's libraries must show.
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].name, "Shared libraries (*.so;*.dll)");
    EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.so", "*.dll"}));
    EXPECT_EQ(filters[1].name, "OCX files (*.ocx)");
    EXPECT_EQ(filters[1].patterns, std::vector<std::string>{"*.ocx"});
}

TEST_F(Holmsby, ALibraryOthersCouldReplaceIsNotRegistered) {
    const fs::path dir = fs::temp_directory_path() / ("holmsby-open-" + std::to_string(::getpid()));
    const fs::path folder = dir / "lib";
    const fs::path copy = folder / "libfake.so";
    fs::create_directories(folder);
    // The outer folder gets 0755 whatever the umask, so the fault found is the one the case sets
    // up further down.
    fs::permissions(dir, fs::perms(0755));
    fs::copy_file(FAKE_OK, copy, fs::copy_options::overwrite_existing);
    // fault is the path the message has to name, which may be the folder and not the file picked.
    // In 0646 the last digit gives others the write bit, so there the file itself is at fault.
    const struct {
        const char* what;
        unsigned fileMode, folderMode;
        bool otherOwner;
        fs::path fault;
        const char* reason;
    } cases[] = {
        {"file 0666 in a 0777 folder", 0666, 0777, false, folder, "writable by group or others"},  // from the root down
        {"file 0644 in a 0777 folder", 0644, 0777, false, folder, "writable by group or others"},
        {"file 0646", 0646, 0755, false, copy, "writable by group or others"},
        {"file of another user", 0644, 0755, true, copy, "owned by another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(copy, fs::perms(c.fileMode));
        fs::permissions(folder, fs::perms(c.folderMode));
        if (c.otherOwner && ::chown(copy.c_str(), 4321, 4321) != 0) continue;  // only root can hand a file away
        EXPECT_EQ(Pick(copy.string()), std::vector<std::string>{"Refused to register " + copy.string() + ": " +
                                                                c.fault.string() + ": " + c.reason});
        EXPECT_EQ(tool_.LastOutcome(), CHolmsbyApp::Outcome::Failed);
        // RTLD_NOLOAD gives a handle only for a library already in the process, so null shows that
        // the refusal came before loading, when the library's own code could already run.
        EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);  // never even loaded
        if (c.otherOwner) {
            // Given back to the user of the test, so that the file is as it was before the case.
            ASSERT_EQ(::chown(copy.c_str(), ::geteuid(), ::getegid()), 0);
        }
    }
    fs::remove_all(dir);
}

TEST_F(Holmsby, EachKindOfFileGetsItsMessage) {
    fs::path dir = fs::temp_directory_path() / ("holmsby-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path text = dir / "notes.dll";
    std::ofstream(text) << "not a library\n";
    const std::string missing = (dir / "gone.ocx").string();
    const std::string fifo = (dir / "pipe.so").string();
    // With write access for group or others the folder itself would be refused, and the cases
    // below would not get their own messages.
    fs::permissions(dir, fs::perms(0755));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    struct Case {
        std::string path;
        std::vector<std::string> boxes;
        CHolmsbyApp::Outcome outcome;
    } cases[] = {
        {FAKE_OK, {"Server registered OK"}, CHolmsbyApp::Outcome::Registered},
        {FAKE_FAIL, {"DllRegisterServer in " + std::string(FAKE_FAIL) + " failed: 0x80040201"},
         CHolmsbyApp::Outcome::Failed},
        {FAKE_NOEXPORT, {"Failed to find DllRegisterServer function"}, CHolmsbyApp::Outcome::Failed},
        {missing, {"Failed to find server " + missing}, CHolmsbyApp::Outcome::Failed},
        {text.string(), {"Failed to find server " + text.string()}, CHolmsbyApp::Outcome::Failed},
        // refused at once, never waited on for a writer
        {fifo, {"Refused to register " + fifo + ": " + fifo + ": not a regular file"}, CHolmsbyApp::Outcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Pick(c.path), c.boxes);
        EXPECT_EQ(tool_.LastOutcome(), c.outcome);
    }
    // Six cases with one box each give six captions, since Run does not empty this list.
    EXPECT_EQ(captions_, std::vector<std::string>(6, "Holmsby"));

    // The entry point ran once for each registration; the library is still loaded.
    void* ok = dlopen(FAKE_OK, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(ok, nullptr);
    auto calls = reinterpret_cast<int (*)()>(dlsym(ok, "HolmsbyTestCalls"));
    // The counter lives in the loaded library, so it covers the whole process and not just this
    // test. NameTypedWithoutFolderIsTakenInTheCurrentOne registers the same file and would add to
    // it, but comes later in file order. The copies made by other tests are files of their own
    // with their own counters.
    EXPECT_EQ(calls(), 1);
    dlclose(ok);
    fs::remove_all(dir);
}

// "ok/lnkdir/../evil.so" with lnkdir a link to other/sub names other/evil.so, as opening it
// would; the file beside the link is another one.
TEST_F(Holmsby, DotDotAfterALinkIsTakenWhereTheLinkLeads) {
    const fs::path dir = fs::temp_directory_path() / ("holmsby-links-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "ok");
    fs::create_directories(dir / "other" / "sub");
    for (const fs::path& d : {dir, dir / "ok", dir / "other", dir / "other" / "sub"})
        fs::permissions(d, fs::perms(0755));
    fs::create_directory_symlink("../other/sub", dir / "ok" / "lnkdir");
    // The failing library lies beside the link and the working one where the link leads, so the
    // message tells which of them was loaded.
    fs::copy_file(FAKE_FAIL, dir / "ok" / "evil.so");
    fs::copy_file(FAKE_OK, dir / "other" / "evil.so");
    // The temporary folder may itself be reached through a link; where a path is resolved, the
    // expected result has such links taken out.
    const fs::path real = fs::canonical(dir);

    // Step by step: ok/lnkdir leads to other/sub, its parent is other, and so the file is
    // other/evil.so. Striking out "lnkdir/.." as text would give ok/evil.so, the library that
    // fails.
    const std::string viaLink = (dir / "ok" / "lnkdir" / ".." / "evil.so").string();
    EXPECT_EQ(Pick(viaLink), std::vector<std::string>{"Server registered OK"});

    // A path with ".." is resolved when the folders on the way exist. With sub2 missing, or a file
    // where a folder is needed, the parts stay as typed, apart from the "." that is dropped in the
    // second case.
    const struct {
        std::string typed, taken;
    } cases[] = {
        {viaLink, (real / "other" / "evil.so").string()},
        {(dir / "ok" / "." / "lnkdir" / "sub2" / ".." / ".." / "evil.so").string(),  // sub2 is not there
         (dir / "ok" / "lnkdir" / "sub2" / ".." / ".." / "evil.so").string()},
        {(dir / "ok" / "evil.so" / ".." / "evil.so").string(), (dir / "ok" / "evil.so" / ".." / "evil.so").string()},
        {(dir / "ok" / "lnkdir" / "x.so").string(), (dir / "ok" / "lnkdir" / "x.so").string()},  // no "..": kept
        {(dir / "ok" / ".." / "ok" / "evil.so").string(), (real / "ok" / "evil.so").string()},
    };
    for (const auto& c : cases) {
        // The dialog is not shown here: setting a path and reading it back is enough to see how it
        // is taken.
        ui::FileDialog d(true, "", "", 0, "");
        d.SetPathName(c.typed);
        EXPECT_EQ(d.GetPathName(), c.taken) << c.typed;
    }
    // What can't be reached stays unreachable, as the system would find it.
    EXPECT_EQ(Pick(cases[1].typed), std::vector<std::string>{"Failed to find server " + cases[1].taken});
    fs::remove_all(dir);
}

TEST_F(Holmsby, NameTypedWithoutFolderIsTakenInTheCurrentOne) {
    fs::path old = fs::current_path();
    fs::current_path(fs::path(FAKE_OK).parent_path());
    std::string name = fs::path(FAKE_OK).filename().string();
    EXPECT_EQ(Pick(name), std::vector<std::string>{"Server registered OK"});
    // A missing name is reported with its full path, never searched for elsewhere.
    EXPECT_EQ(Pick("libm.so.6"), std::vector<std::string>{"Failed to find server " + (fs::current_path() / "libm.so.6").string()});
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(old);
}

}  // namespace
