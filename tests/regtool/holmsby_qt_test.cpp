// The tool's dialog under the Qt front end (offscreen): Qt's file dialog with the tool's title,
// filter, "Register" button and icon; the picked library is registered and the box shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/qt/filedialog.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "platform/ui/resource.h"
#include "regtool/registration.h"
#include "resources/companions.h"
#include "tests/common/wait.h"

using namespace std::chrono_literals;

namespace {

QFileDialog* OpenFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

TEST(HolmsbyQt, QtDialogCarriesTheToolsFaceAndRegistersThePick) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A store of its own: the user's store and other tests' are none of this test's business.
    const std::string store = "/tmp/orvex-holmsby-qt-" + std::to_string(::getpid()) + ".registry";
    setenv("ORVEX_REGISTRY", store.c_str(), 1);
    ui::SetResources(&HolmsbyResources());
    ui::SetFileDialogFront(qtfront::ShowFileDialog);
    CHolmsbyApp tool;
    ui::App app;
    ui::SetFrontendPending(true);
    app.Start([&] {
        tool.InitInstance();
        app.Quit(0);
    });

    QString title, accept;
    QStringList filters;
    bool icon = false, sawBox = false;
    std::thread tester([&] {
        // Nothing goes to the Qt thread before the front end is in place.
        bool shown = Eventually([] { return ui::GetFrontend() != nullptr; }) && Eventually([&] {
            bool open = false;
            qtfront::RunOnQtThread([&] { open = OpenFileDialog() != nullptr; });
            return open;
        });
        if (!shown) {
            ADD_FAILURE() << "no file dialog shown";
            ui::PostQuitMessage(0);  // ends the UI thread, and with it the front end
            return;
        }
        qtfront::RunOnQtThread([&] {
            QFileDialog* d = OpenFileDialog();
            title = d->windowTitle();
            accept = d->labelText(QFileDialog::Accept);
            filters = d->nameFilters();
            icon = !d->windowIcon().isNull();
            // The operator picks the DLL entry and types the library's path.
            d->selectNameFilter(filters.back());
            auto* name = d->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromUtf8(FAKE_OK));
            static_cast<QDialog*>(d)->accept();  // as the Register button does
        });
        sawBox = Eventually([&] {
            auto texts = qtfront::OpenBoxTexts();
            return !texts.empty() && texts.back() == "Server registered OK";
        });
        if (sawBox)
            qtfront::AnswerNewestBox(ui::IDOK);
        else
            ui::PostQuitMessage(0);
    });
    int argc = 1;
    char name[] = "test_holmsby_qt";
    char* argv[] = {name, nullptr};
    qtfront::Run(argc, argv);
    tester.join();
    app.Wait();
    ui::SetFileDialogFront(nullptr);
    EXPECT_EQ(title.toStdString(), "Register OCX/DLL File");
    EXPECT_EQ(accept.toStdString(), "Register");
    EXPECT_EQ(filters, (QStringList{"Shared libraries (*.so *.dll)", "OCX files (*.ocx)"}));
    EXPECT_TRUE(icon);
    EXPECT_TRUE(sawBox);
    EXPECT_EQ(tool.LastOutcome(), CHolmsbyApp::Outcome::Registered);
    std::remove(store.c_str());
    unsetenv("ORVEX_REGISTRY");
}

}  // namespace
