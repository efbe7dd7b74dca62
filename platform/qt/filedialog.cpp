/*
 * Runs a Qt file dialog on the Qt thread for a caller on another thread, which waits for the
 * result. The caller first copies all the settings out of the model's dialog, then queues a call
 * that builds and runs the widget. The outcome comes back through a mutex-guarded record that both
 * sides share. The chosen path is written to the model's dialog only afterwards, on the calling
 * thread.
 */
#include "platform/qt/filedialog.h"
#include "platform/qt/queued.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QMetaObject>
#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/qt/faces.h"
#include "platform/ui/app.h"
#include "platform/ui/internal.h"

namespace qtfront {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Qt takes the patterns from the parentheses of a filter's name, so the name carries them all.
QStringList NameFilters(const std::vector<ui::FileFilter>& filters) {
    QStringList out;
    for (const ui::FileFilter& f : filters) {
        std::string name = f.name;
        // Only parentheses that end the name are replaced: "Text (*.txt)" with patterns *.txt and
        // *.log becomes "Text (*.txt *.log)".
        if (size_t open = name.rfind('('); open != std::string::npos && name.back() == ')') name.erase(open);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        std::string pats;
        for (const std::string& p : f.patterns) pats += (pats.empty() ? "" : " ") + p;
        out << Q(name + " (" + pats + ")");
    }
    return out;
}

}  // namespace

int ShowFileDialog(ui::FileDialog& dialog) {
    if (!ui::internal::WaitForFrontend()) return ui::kNoAnswer;
    QCoreApplication* app = QCoreApplication::instance();
    // Waiting on the Qt thread would block the very loop that has to run the queued dialog.
    if (!app || QThread::currentThread() == app->thread()) return ui::kNoAnswer;

    struct Answer {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::string> path;
    };
    // Shared ownership, because the modal loop can end early and return from here while the queued
    // call still has to write its answer.
    auto answer = std::make_shared<Answer>();
    // Copies: the dialog object stays on the UI thread.
    QString title = Q(dialog.m_title);
    QStringList filters = NameFilters(dialog.Filters());
    QString accept = Q(dialog.GetParent()->GetDlgItemText(ui::IDOK));
    QString reject = Q(dialog.GetParent()->GetDlgItemText(ui::IDCANCEL));
    int icon = dialog.GetParent()->GetIcon(true);
    bool open = dialog.IsOpenDialog();
    bool mustExist = (dialog.m_flags & ui::OFN_FILEMUSTEXIST) != 0;
    bool prompt = (dialog.m_flags & ui::OFN_OVERWRITEPROMPT) != 0;
    QString defExt = Q(dialog.m_defExt), fileName = Q(dialog.m_fileName);

    qtfront::QueueCall(app, [=] {
        QFileDialog d(QApplication::activeWindow(), title, QDir::currentPath());
        d.setOption(QFileDialog::DontUseNativeDialog, true);
        d.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        d.setFileMode(open && mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // Qt's option is the negative of the model's flag, hence the inversion.
        d.setOption(QFileDialog::DontConfirmOverwrite, !prompt);
        if (!filters.isEmpty()) d.setNameFilters(filters);
        if (!accept.isEmpty()) d.setLabelText(QFileDialog::Accept, accept);
        if (!reject.isEmpty()) d.setLabelText(QFileDialog::Reject, reject);
        if (!defExt.isEmpty()) d.setDefaultSuffix(defExt);
        if (!fileName.isEmpty()) d.selectFile(fileName);
        if (icon) d.setWindowIcon(QIcon(FacePixmap(icon)));
        std::optional<std::string> path;
        if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty())
            path = d.selectedFiles().first().toUtf8().toStdString();
        {
            // Path and flag change under one lock, so a waiter that sees done also sees the path.
            std::lock_guard lock(answer->mutex);
            answer->path = std::move(path);
            answer->done = true;
        }
        answer->cv.notify_all();
        // A waiting UI thread sits in its modal loop, not on the condition variable, so the notify
        // alone would not reach it.
        ui::WakeUiThread();
    });

    auto done = [answer] {
        std::lock_guard lock(answer->mutex);
        return answer->done;
    };
    if (ui::IsUiThread()) {
        // A loop that ends without an answer counts as Cancel.
        if (!ui::RunModalLoop(done)) return ui::IDCANCEL;
    } else {
        std::unique_lock lock(answer->mutex);
        // The wait already holds the mutex here, so the predicate reads the flag directly; the
        // done lambda above would lock it twice.
        answer->cv.wait(lock, [&] { return answer->done; });
    }
    std::lock_guard lock(answer->mutex);
    if (!answer->path) return ui::IDCANCEL;
    dialog.SetPathName(*answer->path);
    return ui::IDOK;
}

}  // namespace qtfront
