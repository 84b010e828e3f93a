// The automatic backup: the one-second countdown, the interval list, the switch and "< Back".
#include "windows/main/Form2.h"

#include "desktop/SysTray.h"
#include "engine/backup/Backup.h"
#include "engine/core/ErrorReport.h"
#include "engine/core/ProgressCaption.h"
#include "engine/files/Files.h"
#include "settings/Settings.h"
#include "windows/common/MessageBoxes.h"
#include "windows/common/QtUserInterface.h"
#include "windows/main/CopyDestination.h"
#include "windows/main/OptionsDialog.h"
#include "windows/main/Scheduler.h"

#include <QDateTime>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <ctime>

namespace quorvane {

namespace {
// Each handler's Trap gets one of these labels; every trap.run step within that handler adds its
// own step number.
const char* const kLocTimer = "in Quorvane11/7/2013.Form2.Timer1 ";
const char* const kLocSwitch = "in Quorvane11/7/2013.Form2.PushButton5_Click ";
const char* const kLocBack = "in Quorvane11/7/2013.Form2.PushButton3_Click ";
} // namespace

// Reads the first column of the first selected row and hands it to IntervalSeconds. With no row
// selected it answers 0, which intervalChosen works to prevent by keeping one row chosen.
int Form2::selectedIntervalSeconds() const {
    const auto selected = ListView2->selectedItems();
    return selected.isEmpty() ? 0 : IntervalSeconds(selected.first()->text(0));
}

namespace {
// About five seconds: long enough to read the completion line.
constexpr int kCompletionTicks = 5;
} // namespace

// Each tick does the following in order: it stops early if Timer1 has been stopped, reloads the
// interval from the list, advances the count, and redraws the bar and the countdown. It then
// yields to the event loop and asks schedule_ whether a backup is due. A due backup runs SaveAll
// through runDump. After it ends, the bar returns to the countdown, the outcome is noted, the
// completion line is held for kCompletionTicks ticks, the count starts over and the copy to the
// second place begins.
void Form2::timerTick() {
    QtUserInterface ui(statusSink());
    // A report from the tick must not stop the schedule either.
    ui.setReportSink(
        [this](const std::string& text) { autoReport_.show(QString::fromStdString(text)); });
    Trap trap(ui, kLocTimer);
    bool off = false;
    trap.run(100, [&] {
        // Timer1 may have been stopped since this tick was queued, by the switch, a restore or "<
        // Back". In that case the tick only shows the off caption.
        if (Timer1->isActive()) return;
        setStatusWithNote(QLatin1String(kAutoBackupIsOff));
        off = true;
    });
    if (off) return;
    // While an automatic backup runs the count waits at the interval, and the status line says
    // that the backup is running.
    if (schedule_.backupRunning()) return;
    // This is reloaded on every tick, so the interval always follows the row that is selected now.
    trap.run(102, [&] { schedule_.setInterval(selectedIntervalSeconds()); });
    trap.run(104, [&] { schedule_.count(); });
    // A maximum of 0 would turn the bar into a busy indicator.
    trap.run(106, [&] { ProgressBar1->setMaximum(std::max(schedule_.interval(), 1)); });
    // The clamp keeps the value within the maximum. For example, interval 60 with 63 elapsed shows
    // 60.
    trap.run(108,
             [&] { ProgressBar1->setValue(std::min(schedule_.elapsed(), schedule_.interval())); });
    trap.run(110, [&] {
        // While a completion line is held, each tick uses up one held tick instead of overwriting
        // the line. With kCompletionTicks at 5, ticks one to five leave the line alone and the
        // countdown returns on the sixth.
        if (statusHeldTicks_ > 0) {
            --statusHeldTicks_;
            return;
        }
        setStatusWithNote(QLatin1String(kCountdownPrefix) + FormatCountdown(schedule_.remaining()));
    });
    bool closing = false;
    // yield answering false means the program is closing; no backup is then started.
    trap.run(112, [&] { closing = !ui.yield(); });
    // The count may have been restarted during the yield (a new choice, a backup that fell due
    // while "Backup Now" ran).
    // Switched off (or a restore began) during the yield, or another dump at work: no backup.
    if (closing || schedule_.due(Timer1->isActive(), dumpRunning_ || backupNowRunning_) !=
                       Schedule::Due::Start)
        return;
    // The backup is marked as running before any further yield. A tick that arrives during the
    // yields below then returns at the backupRunning check instead of starting a second backup.
    schedule_.backupStarted();
    CancelRunningCopy();
    trap.run(118, [&] { setStatus(QLatin1String(kBackupRunning)); });
    trap.run(120, [&] { closing = !ui.yield(); });
    BackupOutcome outcome;
    BackupRequest request;
    // The job gets its own interface with its own sinks, so its progress and warnings reach the
    // bar and the status line. Creating the warning sink also empties jobWarnings_ for this
    // backup.
    QtUserInterface job(statusSink());
    job.setReportSink(
        [this](const std::string& text) { autoReport_.show(QString::fromStdString(text)); });
    job.setWarningSink(warningSink());
    job.setProgressSink(progressSink());
    trap.run(122, [&] {
        if (closing) return;
        // The details are fetched only when the backup is due, so it uses whatever the connection
        // window holds at that moment.
        const ConnectionDetails d = details_();
        request = {BuildConnectionStringDatabaseFirst(d), Text5->text().toStdString(), d.server,
                   d.database};
        ApplySavedBackupOptions(request);
        // runDump returns only after SaveAll has finished on the worker, so outcome and request
        // are filled in when this step ends.
        runDump(job, [&] { outcome = SaveAll(request, job); });
    });
    // This is reached whether or not the job ran, so the count is not left waiting at the
    // interval.
    schedule_.backupEnded();
    // The bar showed the backup's progress; it is the countdown's again.
    ProgressBar1->setMaximum(std::max(schedule_.interval(), 1));
    ProgressBar1->setValue(std::min(schedule_.elapsed(), schedule_.interval()));
    // A cancelled backup, or one cut short by closing, leaves no note, no balloon, no completion
    // line and no restart of the count.
    if (closing || outcome.cancelled || job.cancelled()) return;
    noteBackup(outcome);
    // The failure balloon is shown only when the window cannot be seen; while the window is on
    // screen, the status line tells of the failure.
    if (!outcome.ok && windowHidden())
        cSysTray1->showMessage(QStringLiteral("Quorvane"),
                               QStringLiteral("The automatic backup failed: ") +
                                   QString::fromStdString(outcome.error));
    trap.run(124, [&] {
        // For example, a success with 3 warnings shows the complete caption, the time and " with 3
        // warnings". A failure shows its caption and the time with no suffix.
        setStatus(QLatin1String(outcome.ok ? kCompleteCaption : kFailedCaption) + RegionalNow() +
                  (outcome.ok ? LastBackup::warningsSuffix(static_cast<int>(jobWarnings_.size()))
                              : QString()));
        statusHeldTicks_ = kCompletionTicks;
    });
    trap.run(130, [&] { schedule_.restart(); });
    // While the count goes on: the next backup's start cancels a copy still at work.
    copyAfterBackup(request, outcome);
}

// Only a successful backup is copied. The four callbacks send the copy's status, its reports, a
// message for a hidden window and the tray tip back to this window.
void Form2::copyAfterBackup(const BackupRequest& request, const BackupOutcome& outcome) {
    if (!outcome.ok) return;
    CopyAfterBackup(request, outcome.path,
                    {[this](const QString& s) { setStatus(s); },
                     [this](const QString& s) { autoReport_.show(s); },
                     [this](const QString& s) {
                         if (windowHidden()) cSysTray1->showMessage(QStringLiteral("Quorvane"), s);
                     },
                     [this](const QString& s) { cSysTray1->setTrayTip(s); }});
}

void Form2::intervalChosen() {
    // While loadingSettings_ is set, selection changes neither write settings nor reach schedule_.
    if (loadingSettings_) return;
    const auto selected = ListView2->selectedItems();
    if (selected.isEmpty()) {
        // One interval is always chosen: a Ctrl+click on the chosen row keeps it chosen.
        if (QTreeWidgetItem* item = ListView2->topLevelItem(chosenRow_)) {
            const QSignalBlocker quiet(ListView2);
            item->setSelected(true);
        }
        return;
    }
    chosenRow_ = ListView2->indexOfTopLevelItem(selected.first());
    // The row is stored one-based: row 0 is saved as "1".
    Settings().setValue(keys::OftenIndex, std::to_string(chosenRow_ + 1));
    schedule_.choose(selectedIntervalSeconds());
}

// The caption is set to the action the button offers next, and the one-second timer is started or
// stopped to match. Nothing is written to settings here.
void Form2::setSwitch(bool on) {
    PushButton5->setText(QLatin1String(on ? kSwitchTurnOff : kSwitchTurnOn));
    if (on)
        Timer1->start(1000);
    else
        Timer1->stop();
}

// The current caption decides the direction, so the caption and Timer1's state must stay paired. A
// caption that matches neither constant does nothing.
void Form2::PushButton5_Click() {
    QtUserInterface ui;
    Trap trap(ui, kLocSwitch);
    // The caption names what the button does next.
    const QString caption = PushButton5->text();
    if (caption == QLatin1String(kSwitchTurnOn)) {
        trap.run(100, [&] { PushButton5->setText(QLatin1String(kSwitchTurnOff)); });
        trap.run(102, [&] { Timer1->start(1000); });
        trap.run(104, [&] { Settings().setValue(keys::BackupSwitch, "On"); });
        // The first countdown shown subtracts what has already elapsed, floored at 0. For example,
        // an interval of 300 with 120 elapsed passes 180.
        trap.run(105, [&] {
            setStatusWithNote(
                QLatin1String(kCountdownPrefix) +
                FormatCountdown(std::max(selectedIntervalSeconds() - schedule_.elapsed(), 0)));
        });
    } else if (caption == QLatin1String(kSwitchTurnOff)) {
        trap.run(106, [&] { PushButton5->setText(QLatin1String(kSwitchTurnOn)); });
        trap.run(108, [&] { Timer1->stop(); });
        trap.run(110, [&] { Settings().setValue(keys::BackupSwitch, "Off"); });
        trap.run(112, [&] { setStatusWithNote(QLatin1String(kAutoBackupIsOff)); });
    }
}

// Going back switches the automatic backup off and saves that setting. The connection window is
// shown before this one hides.
void Form2::PushButton3_Click() {
    QtUserInterface ui;
    Trap trap(ui, kLocBack);
    trap.run(100, [&] { PushButton5->setText(QLatin1String(kSwitchTurnOn)); });
    trap.run(102, [&] { Timer1->stop(); });
    trap.run(104, [&] {
        Settings().setValue(keys::BackupSwitch, "Off");
        setStatus(QLatin1String(kAutoBackupIsOff));
    });
    trap.run(106, [&] {
        if (showConnectionWindow_) showConnectionWindow_();
    });
    trap.run(108, [&] { hide(); });
}

// dumpRunning_ stays true for the whole job. The Done guard clears it and updates the buttons when
// runInBackground returns or throws, so the buttons are not left disabled.
void Form2::runDump(QtUserInterface& ui, const std::function<void()>& job) {
    dumpRunning_ = true;
    updateButtons();
    struct Done {
        Form2* form;
        ~Done() {
            form->dumpRunning_ = false;
            form->updateButtons();
        }
    } done{this};
    ui.runInBackground(job);
}

void Form2::updateButtons() {
    // Backup Now is also disabled for the whole of its own click, including the wait after its
    // dump. The other three buttons follow dumpRunning_ alone.
    PushButton6->setEnabled(!dumpRunning_ && !backupNowRunning_);
    PushButton9->setEnabled(!dumpRunning_);
    PushButton10->setEnabled(!dumpRunning_);
    PushButton1->setEnabled(!dumpRunning_);
}

// The window counts as hidden when it is flagged as sent to the tray or is not shown at all.
bool Form2::windowHidden() const {
    return hiddenInTray_ || !isVisible();
}

// Making the sink empties the previous job's warnings, so each job must create it before it runs.
// Each warning is then kept and shown on the status line as it comes.
std::function<void(const std::string&)> Form2::warningSink() {
    jobWarnings_.clear();
    return [this](const std::string& text) {
        jobWarnings_ << QString::fromStdString(text);
        setStatus(jobWarnings_.back());
    };
}

// A negative percent means there is no measured progress, so only the caption changes. Otherwise
// the bar switches to 0..100 and the value is clamped; for example, 142.7 shows as 100.
std::function<void(const Progress&)> Form2::progressSink() {
    return [this](const Progress& p) {
        setStatus(QString::fromStdString(ProgressCaption(p)));
        if (p.percent < 0) return;
        ProgressBar1->setMaximum(100);
        ProgressBar1->setValue(std::clamp(static_cast<int>(p.percent), 0, 100));
    };
}

void Form2::noteBackup(const BackupOutcome& outcome) {
    // Short, so that as much of the reason as possible fits into a tray tip.
    const QString when = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    // A failure reports no warnings, so told is empty, and the tray tip carries the error instead.
    const QStringList told = outcome.ok ? jobWarnings_ : QStringList();
    const int warnings = static_cast<int>(told.size());
    cSysTray1->setTrayTip(outcome.ok
                              ? QStringLiteral("Last backup saved at ") + when +
                                    LastBackup::warningsSuffix(warnings)
                              : QStringLiteral("Last backup failed at ") + when +
                                    QStringLiteral(": ") + QString::fromStdString(outcome.error));
    const QString at = QString::fromStdString(LogTime(std::time(nullptr)));
    QString message;
    // note answers true only for a success that follows a failure; autoReport_ is then told of the
    // recovery.
    if (lastBackup_.note(outcome, told, at)) {
        autoReport_.recovered(at);
        message = QStringLiteral("Backups work again since ") + at + QStringLiteral(".");
    }
    // For example, a recovery with 2 warnings gives "Backups work again since T. The backup was
    // saved, with 2 warnings: first …".
    if (warnings > 0)
        message += (message.isEmpty() ? QString() : QStringLiteral(" ")) +
                   LastBackup::savedWithWarnings(told);
    if (!message.isEmpty() && windowHidden())
        cSysTray1->showMessage(QStringLiteral("Quorvane"), message);
    Frame5->setToolTip(lastBackup_.details());
    // The pointing cursor marks the status frame as clickable only while details has something to
    // show.
    Frame5->setCursor(lastBackup_.details().isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void Form2::setStatusWithNote(const QString& caption) {
    setStatus(caption + lastBackup_.statusNote());
}

} // namespace quorvane
