// The automatic backup: the one-second countdown, the interval list, the switch and "< Back".
#include "windows/main/Form2.h"

#include "desktop/SysTray.h"
#include "engine/Backup.h"
#include "engine/ErrorReport.h"
#include "windows/common/MessageBoxes.h"
#include "windows/common/QtUserInterface.h"
#include "windows/common/Settings.h"
#include "windows/main/OptionsDialog.h"
#include "windows/main/Scheduler.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace quorvane {

namespace {
const char* const kLocTimer = "in Quorvane11/7/2013.Form2.Timer1 ";
const char* const kLocSwitch = "in Quorvane11/7/2013.Form2.PushButton5_Click ";
const char* const kLocBack = "in Quorvane11/7/2013.Form2.PushButton3_Click ";
} // namespace

int Form2::selectedIntervalSeconds() const {
    const auto selected = ListView2->selectedItems();
    return selected.isEmpty() ? 0 : IntervalSeconds(selected.first()->text(0));
}

void Form2::timerTick() {
    QtUserInterface ui(statusSink());
    Trap trap(ui, kLocTimer);
    bool off = false;
    trap.run(100, [&] {
        if (Timer1->isActive()) return;
        setStatus(QLatin1String(kAutoBackupIsOff));
        off = true;
    });
    if (off) return;
    trap.run(102, [&] { currentInterval_ = selectedIntervalSeconds(); });
    trap.run(104, [&] {
        if (elapsedCount_ == INT_MAX) throw std::overflow_error("Overflow");
        ++elapsedCount_;
    });
    // A maximum of 0 would turn the bar into a busy indicator.
    trap.run(106, [&] { ProgressBar1->setMaximum(std::max(currentInterval_, 1)); });
    trap.run(108, [&] {
        if (elapsedCount_ <= currentInterval_) ProgressBar1->setValue(elapsedCount_);
    });
    trap.run(110, [&] {
        setStatus(QLatin1String(kCountdownPrefix) +
                  FormatCountdown(currentInterval_ - elapsedCount_));
    });
    bool closing = false;
    trap.run(112, [&] { closing = !ui.yield(); });
    // Equality, not "at least": ticks that arrive while a backup runs count past the interval
    // and start nothing.
    if (closing || elapsedCount_ != currentInterval_) return;
    if (!Timer1->isActive()) {
        // Switched off (or a restore began) during the yield: this tick does not count, so
        // switching on again resumes at the same point instead of past the interval for good.
        --elapsedCount_;
        return;
    }
    if (dumpRunning_) {
        // "Backup Now" or a restore is at work; one dump at a time, and the countdown starts over.
        elapsedCount_ = 0;
        return;
    }
    dumpRunning_ = true;
    updateButtons();
    trap.run(116, [&] { savedStatusCaption_ = Frame5->title(); });
    trap.run(118, [&] { setStatus(QLatin1String(kBackupRunning)); });
    trap.run(120, [&] { closing = !ui.yield(); });
    BackupOutcome outcome;
    trap.run(122, [&] {
        if (closing) return;
        const ConnectionDetails d = details_();
        BackupRequest request{BuildConnectionStringDatabaseFirst(d), Text5->text().toStdString(),
                              d.server, d.database};
        ApplySavedBackupOptions(request);
        outcome = SaveAll(request, ui);
    });
    dumpRunning_ = false;
    updateButtons();
    if (closing || outcome.cancelled || QtUserInterface::cancelRequested()) return;
    if (!outcome.ok && (hiddenInTray_ || !isVisible()))
        cSysTray1->showMessage(QStringLiteral("Quorvane"),
                               QStringLiteral("The automatic backup failed: ") +
                                   QString::fromStdString(outcome.error));
    trap.run(124, [&] {
        setStatus(QLatin1String(outcome.ok ? kCompleteCaption : kFailedCaption) + RegionalNow());
    });
    trap.run(126, [&] { ui.yield(); });
    trap.run(128, [&] { setStatus(savedStatusCaption_); });
    trap.run(130, [&] { elapsedCount_ = 0; });
}

void Form2::intervalChosen() {
    if (loadingSettings_) return;
    const auto selected = ListView2->selectedItems();
    if (!selected.isEmpty())
        Settings().setValue(keys::OftenIndex,
                            std::to_string(ListView2->indexOfTopLevelItem(selected.first()) + 1));
    currentInterval_ = selectedIntervalSeconds();
    elapsedCount_ = 0;
}

void Form2::setSwitch(bool on) {
    PushButton5->setText(QLatin1String(on ? kSwitchTurnOff : kSwitchTurnOn));
    if (on)
        Timer1->start(1000);
    else
        Timer1->stop();
}

void Form2::PushButton5_Click() {
    QtUserInterface ui;
    Trap trap(ui, kLocSwitch);
    // The caption names what the button does next.
    const QString caption = PushButton5->text();
    if (caption == QLatin1String(kSwitchTurnOn)) {
        trap.run(100, [&] { PushButton5->setText(QLatin1String(kSwitchTurnOff)); });
        trap.run(102, [&] { Timer1->start(1000); });
        trap.run(104, [&] { Settings().setValue(keys::BackupSwitch, "On"); });
    } else if (caption == QLatin1String(kSwitchTurnOff)) {
        trap.run(106, [&] { PushButton5->setText(QLatin1String(kSwitchTurnOn)); });
        trap.run(108, [&] { Timer1->stop(); });
        trap.run(110, [&] { Settings().setValue(keys::BackupSwitch, "Off"); });
    }
}

void Form2::PushButton3_Click() {
    QtUserInterface ui;
    Trap trap(ui, kLocBack);
    trap.run(100, [&] { PushButton5->setText(QLatin1String(kSwitchTurnOn)); });
    trap.run(102, [&] { Timer1->stop(); });
    trap.run(104, [&] { Settings().setValue(keys::BackupSwitch, "Off"); });
    trap.run(106, [&] {
        if (showConnectionWindow_) showConnectionWindow_();
    });
    trap.run(108, [&] { hide(); });
}

void Form2::runDump(const std::function<void()>& job) {
    dumpRunning_ = true;
    updateButtons();
    struct Done {
        Form2* form;
        ~Done() {
            form->dumpRunning_ = false;
            form->updateButtons();
        }
    } done{this};
    job();
}

void Form2::updateButtons() {
    PushButton6->setEnabled(!dumpRunning_ && !backupNowRunning_);
    PushButton9->setEnabled(!dumpRunning_);
    PushButton10->setEnabled(!dumpRunning_);
    PushButton1->setEnabled(!dumpRunning_);
}

} // namespace quorvane
