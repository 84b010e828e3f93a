// The buttons with which the user acts by hand: back up now, restore, choose the restore file
// and the backup folder, open the backup folder.
#include "windows/main/ManualActions.h"

#include "engine/backup/Backup.h"
#include "engine/compress/Compression.h"
#include "engine/core/ErrorReport.h"
#include "engine/files/Files.h"
#include "engine/restore/Restore.h"
#include "settings/Settings.h"
#include "windows/common/MessageBoxes.h"
#include "windows/common/QtUserInterface.h"
#include "windows/main/Form2.h"
#include "windows/main/OptionsDialog.h"
#include "windows/main/Scheduler.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace quorvane {

// Wraps whatever patterns the engine lists in the "Name (patterns)" form that a file dialog filter
// uses.
QString BackupFileFilter() {
    return QStringLiteral("MySQL Backup File (") + QString::fromStdString(BackupFilePatterns()) +
           QStringLiteral(")");
}

namespace {

// These are set by the ...ForTesting functions. While one is empty, the real clock, dialog or
// desktop service is used instead.
std::function<double()> gWaitClock;
std::function<QString(QWidget*, const QString&, const QString&)> gFolderChooser;
std::function<QString(QWidget*, const QString&, const QString&, const QString&)> gFileChooser;
std::function<bool(const QUrl&)> gUrlOpener;

double secondsNow() {
    if (gWaitClock) return gWaitClock();
    using namespace std::chrono;
    // The steady clock's epoch is arbitrary, so only differences between two readings mean
    // anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void SetWaitClockForTesting(std::function<double()> clock) {
    gWaitClock = std::move(clock);
}
void SetFolderChooserForTesting(
    std::function<QString(QWidget*, const QString&, const QString&)> chooser) {
    gFolderChooser = std::move(chooser);
}
void SetRestoreFileChooserForTesting(
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> chooser) {
    gFileChooser = std::move(chooser);
}
void SetUrlOpenerForTesting(std::function<bool(const QUrl&)> opener) {
    gUrlOpener = std::move(opener);
}

// Waits while the event loop keeps running and returns early once cancellation is requested. Each
// round sleeps between 1 and 50 ms. For example, 0.02 s left gives a 20 ms timer, and 5 s left
// gives 50 ms.
void WaitSeconds(double seconds) {
    const double start = secondsNow();
    for (;;) {
        const double left = seconds - (secondsNow() - start);
        if (left <= 0 || QtUserInterface::cancelRequested()) return;
        // Sleeps in the event loop instead of spinning, and wakes for every event.
        QEventLoop loop;
        QTimer::singleShot(std::clamp(static_cast<int>(left * 1000), 1, 50), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

// A cancelled dialog answers empty. Otherwise the path gets native separators and loses any
// trailing ones, except on a root. For example, on Windows "C:\" stays as it is, while
// "D:\Backups\" becomes "D:\Backups".
QString BrowseFolder(QWidget* owner, const QString& prompt, const QString& startIn) {
    QString folder = gFolderChooser ? gFolderChooser(owner, prompt, startIn)
                                    : QFileDialog::getExistingDirectory(owner, prompt, startIn);
    if (folder.isEmpty()) return {};
    folder = QDir::toNativeSeparators(folder);
    // The root keeps its separator; any other folder is answered without one.
    while (folder.size() > 1 && folder.endsWith(QDir::separator()) && !QDir(folder).isRoot())
        folder.chop(1);
    return folder;
}

QString ChooseRestoreFile(QWidget* owner, const QString& title, const QString& filter,
                          const QString& startIn) {
    if (gFileChooser) return gFileChooser(owner, title, filter, startIn);
    // A cancelled dialog gives an empty name, which stays empty after the separator conversion.
    return QDir::toNativeSeparators(QFileDialog::getOpenFileName(owner, title, startIn, filter));
}

// On Windows without a test opener, Explorer is started on the folder, and a failed start throws.
// Otherwise the folder is opened as a file URL, and a refusal throws an error naming the folder.
void OpenFolder(const QString& folder) {
#ifdef Q_OS_WIN
    if (!gUrlOpener) {
        QProcess explorer;
        explorer.setProgram(QStringLiteral("explorer"));
        // Native arguments pass the quotes as written, so a folder with spaces reaches Explorer as
        // one argument.
        explorer.setNativeArguments(QLatin1Char('"') + folder + QLatin1Char('"'));
        if (!explorer.startDetached()) throw std::runtime_error("File not found");
        return;
    }
#endif
    const QUrl url = QUrl::fromLocalFile(folder);
    const bool opened = gUrlOpener ? gUrlOpener(url) : QDesktopServices::openUrl(url);
    if (!opened) throw std::runtime_error("Could not open the folder " + folder.toStdString());
}

namespace {
const char* const kLocBackupNow = "in Quorvane11/7/2013.Form2.PushButton6_Click ";
const char* const kLocRestore = "in Quorvane11/7/2013.Form2.PushButton9_Click ";
const char* const kLocPickFile = "in Quorvane11/7/2013.Form2.PushButton10_Click ";
const char* const kLocPickFolder = "in Quorvane11/7/2013.Form2.PushButton1_Click ";
const char* const kLocViewFolder = "in Quorvane11/7/2013.Form2.PushButton2_Click ";
} // namespace

// Backup Now marks itself running and saves through the engine on a worker. It then notes the
// outcome, starts the copy, and holds the result on screen for five seconds before putting back
// the caption it remembered.
void Form2::PushButton6_Click() {
    QtUserInterface ui(statusSink());
    ui.setWarningSink(warningSink());
    ui.setProgressSink(progressSink());
    Trap trap(ui, kLocBackupNow);
    backupNowRunning_ = true;
    updateButtons();
    QString remembered;
    bool busy = false;
    BackupOutcome outcome;
    BackupRequest request;
    trap.run(100, [&] { remembered = Frame5->title(); });
    trap.run(102, [&] { setStatus(QLatin1String(kBackingUp)); });
    trap.run(104, [&] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        busy = true;
    });
    trap.run(106, [&] {
        const ConnectionDetails d = details_();
        request = {BuildConnectionStringDatabaseFirst(d), Text5->text().toStdString(), d.server,
                   d.database};
        ApplySavedBackupOptions(request);
        runDump(ui, [&] { outcome = SaveAll(request, ui); });
    });
    // A cancelled backup leaves no note, while a failed one still does.
    if (!outcome.cancelled && !ui.cancelled()) {
        noteBackup(outcome);
        // The engine's completion caption, and what it left out.
        if (outcome.ok && !jobWarnings_.isEmpty())
            setStatus(Frame5->title() +
                      LastBackup::warningsSuffix(static_cast<int>(jobWarnings_.size())));
    }
    // copyAfterBackup itself skips a backup that did not succeed.
    if (!ui.cancelled()) copyAfterBackup(request, outcome);
    trap.run(108, [&] {
        if (busy) QApplication::restoreOverrideCursor();
    });
    trap.run(110, [&] { ProgressBar1->setValue(0); });
    // The event loop runs during the wait, so timer ticks go on counting. backupNowRunning_ is
    // passed to schedule_.due, so a backup that falls due now is not started.
    trap.run(112, [&] { WaitSeconds(5); });
    trap.run(114, [&] {
        // Switched off meanwhile: the countdown it showed before is no longer true.
        if (Timer1->isActive())
            setStatus(remembered);
        else
            setStatusWithNote(QLatin1String(kAutoBackupIsOff));
    });
    // The flag is cleared only here, so Backup Now stays disabled through the wait.
    backupNowRunning_ = false;
    updateButtons();
}

// Restore checks that the file exists, switches the automatic backup off and restores with a
// safety backup first. It ends with a message unless the report sink has already told of a
// failure.
void Form2::PushButton9_Click() {
    QtUserInterface ui(statusSink());
    ui.setWarningSink(warningSink());
    ui.setProgressSink(progressSink());
    // The report of a failed restore says what happened and in what state the database is;
    // nothing is added after it.
    bool reported = false;
    ui.setReportSink([&reported](const std::string& text) {
        reported = true;
        ShowErrorReport(QString::fromStdString(text));
    });
    Trap trap(ui, kLocRestore);
    const std::string path = Text7->text().toStdString();
    bool found = false;
    trap.run(100, [&] { found = IsRegularFile(path); });
    if (!found) {
        trap.run(112, [&] { ShowMessage(QLatin1String(kRestoreFileNotFound)); });
        return;
    }
    // A backup must not start in the middle of the restore, nor overwrite what it brings back.
    trap.run(102, [&] { PushButton5->setText(QLatin1String(kSwitchTurnOn)); });
    trap.run(104, [&] { Timer1->stop(); });
    trap.run(106, [&] {
        Settings().setValue(keys::BackupSwitch, "Off");
        setStatus(QLatin1String(kAutoBackupIsOff));
    });
    RestoreOutcome outcome;
    restoreRunning_ = true;
    trap.run(108, [&] {
        const ConnectionDetails d = details_();
        const std::string connection = BuildConnectionStringDatabaseFirst(d);
        // The database as it was goes into the backup folder first, so the restore can be undone.
        RestoreOptions options;
        options.safetyFolder =
            (Text5->text().isEmpty() ? QDir::currentPath() : Text5->text()).toStdString();
        options.serverName = d.server;
        // atoi gives 0 for an empty or non-numeric setting.
        options.threads = std::atoi(Settings().value(keys::RestoreThreads).c_str());
        // The status line shows the restore's progress only while it runs.
        const QString caption = Frame5->title();
        runDump(ui, [&] { outcome = RestoreAll(connection, path, options, ui); });
        setStatus(caption);
        ProgressBar1->setValue(0);
    });
    restoreRunning_ = false;
    // A cancelled restore ends with no closing message.
    if (outcome.cancelled || ui.cancelled()) return;
    // RestoreAll has reported what failed; this says that the database may be half restored.
    trap.run(110, [&] {
        if (!outcome.ok && reported) return;
        QString text = QLatin1String(outcome.ok ? kRestoreDone : kRestoreFailed);
        // Each safety backup is listed on its own line, so the user can find what would undo the
        // restore.
        for (const std::string& safety : outcome.safetyBackups)
            text += QLatin1String("\n") + QLatin1String(kSafetyBackupLine) +
                    QString::fromStdString(safety);
        ShowMessage(text);
    });
}

void OpenBackupLog() {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(BackupLogPath()));
    // A folder or log that cannot be opened is shown to the user here rather than thrown, unlike
    // in OpenFolder.
    if (!(gUrlOpener ? gUrlOpener(url) : QDesktopServices::openUrl(url)))
        ShowMessage(QStringLiteral("Could not open the backup log ") + url.toLocalFile());
}

void Form2::showLastBackup() {
    // The details are read before markSeen, so this box still shows the warnings, while the status
    // note and tooltip then drop them. A failure stays, because markSeen clears only the warnings.
    QString text = lastBackup_.details();
    lastBackup_.markSeen();
    if (text.isEmpty()) text = QStringLiteral("No backup has ended since Quorvane started.");
    text += QStringLiteral("\n\nEvery backup and restore is written to the backup log ") +
            QString::fromStdString(BackupLogPath()) + QStringLiteral(".");
    Frame5->setToolTip(lastBackup_.details());
    // A click while the box is open finds it by its object name and updates its text.
    // WA_DeleteOnClose removes the box when it closes, so the next click builds a new one.
    auto* box = findChild<QMessageBox*>(QStringLiteral("LastBackupBox"));
    if (!box) {
        box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Quorvane"), text,
                              QMessageBox::Close, this);
        box->setObjectName(QStringLiteral("LastBackupBox"));
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* open = box->addButton(QStringLiteral("Open Log"), QMessageBox::ActionRole);
        open->setObjectName(QStringLiteral("OpenLog"));
        connect(open, &QAbstractButton::clicked, box, [] { OpenBackupLog(); });
    }
    box->setText(text);
    box->show();
    box->raise();
}

void Form2::PushButton10_Click() {
    QtUserInterface ui;
    Trap trap(ui, kLocPickFile);
    QString chosen;
    trap.run(108, [&] {
        // Where the backups are: the restore file's folder, else the backup folder.
        const QString current = QFileInfo(Text7->text()).absolutePath();
        const QString startIn =
            !Text7->text().isEmpty() && QDir(current).exists() ? current : Text5->text();
        chosen = ChooseRestoreFile(this, QLatin1String(kSelectBackupFileTitle), BackupFileFilter(),
                                   startIn);
    });
    // A cancelled choice leaves the field as it was.
    if (chosen.isEmpty()) return;
    trap.run(112, [&] { Text7->setText(chosen); });
}

void Form2::PushButton1_Click() {
    QtUserInterface ui;
    Trap trap(ui, kLocPickFolder);
    QString folder;
    trap.run(100, [&] {
        folder = BrowseFolder(this, QLatin1String(kSelectFolderPrompt), Text5->text());
    });
    if (folder.isEmpty()) return;
    trap.run(104, [&] {
        // The backup folder is kept with a trailing separator: D:\Backups becomes D:\Backups\, and
        // a root that already ends in one stays as it is.
        Text5->setText(folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator());
    });
}

void Form2::PushButton2_Click() {
    QtUserInterface ui;
    Trap trap(ui, kLocViewFolder);
    // OpenFolder throws when the folder cannot be opened, and the error leaves through this step's
    // trap.run.
    trap.run(100, [&] { OpenFolder(Text5->text()); });
}

} // namespace quorvane
