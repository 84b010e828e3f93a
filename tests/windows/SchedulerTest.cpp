/*
 * Tests the main window's automatic backup scheduler, first through the pure helpers
 * FormatCountdown and IntervalSeconds, then through the window driven one tick at a time by
 * Form2Fixture. Each tick raises the elapsed count toward the chosen interval and rewrites the
 * status line. The tick that reaches the interval starts a backup, resets the count to 0 and
 * leaves a completion caption up for five ticks. Clicks, the on/off switch and closing are
 * injected while a tick or a dump yields to the event loop, through zero-delay single-shot timers
 * and DumpGate checkpoints, to show that a backup never starts twice and the count never passes
 * the interval. Failures keep one non-modal report and the tray up to date, and warnings reach the
 * status line, the tray and a last-backup box.
 */
#include "windows/main/Scheduler.h"
#include "engine/backup/Backup.h"
#include "engine/files/Files.h"
#include "tests/windows/DumpGate.h"
#include "tests/windows/Form2Fixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>

using namespace quorvane;
using namespace quorvane::test;

// Countdowns wrap at one day and use the magnitude of negative values: INT_MAX, 2147483647, is
// 24855 whole days plus 11647 seconds, giving 03:14:07, and INT_MIN's magnitude is one more,
// 03:14:08, which holds only if the magnitude is taken without int overflow.
TEST(Scheduler, FormatCountdown) {
    struct Case {
        int seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},     {599, "00:09:59"},     {86399, "23:59:59"},
        {86400, "00:00:00"}, {90061, "01:01:01"},   {-1, "00:00:01"},
        {-3661, "01:01:01"}, {INT_MIN, "03:14:08"}, {INT_MAX, "03:14:07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatCountdown(c.seconds), c.text) << c.seconds;
}

// Only these exact, case-sensitive captions map to seconds; a lowercase first letter, an unlisted
// 12-hour caption or an empty string all give 0.
TEST(Scheduler, IntervalSecondsMatchesWholeCaptionsOnly) {
    EXPECT_EQ(IntervalSeconds("Backup every 5 minutes"), 300);
    EXPECT_EQ(IntervalSeconds("Backup every 8 hours"), 28800);
    EXPECT_EQ(IntervalSeconds("Backup every 16 hours"), 57600);
    EXPECT_EQ(IntervalSeconds("Backup every 24 hours"), 86400);
    EXPECT_EQ(IntervalSeconds("backup every 24 hours"), 0);
    EXPECT_EQ(IntervalSeconds("Backup every 12 hours"), 0);
    EXPECT_EQ(IntervalSeconds(""), 0);
}

// Empty fixture subclass; timer, ticks, status, list, form and the other helpers come from
// Form2Fixture.
class SchedulerWindow : public Form2Fixture {};

TEST_F(SchedulerWindow, BackupStartsAtExactlyTheIntervalsTick) {
    MakeDatabase("mw_tick", 3);
    struct Case {
        const char* index;
        int seconds;
        const char* firstCountdown;
    } cases[] = {{"2", 600, "00:09:59"}, {"10", 57600, "15:59:59"}, {"11", 86400, "23:59:59"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        store(keys::OftenIndex, c.index);
        // The folder is emptied for each case so backupFiles counts only that case's file.
        std::filesystem::remove_all(backups);
        std::filesystem::create_directories(backups);
        open("mw_tick");
        backUpHere();
        ASSERT_TRUE(timer()->isActive());

        // timerTick is called directly instead of waiting for the timer, so each call is exactly
        // one step of the count.
        form->timerTick();
        EXPECT_EQ(status(), QString("Next backup will occur in ") + c.firstCountdown);
        EXPECT_EQ(form->currentInterval(), c.seconds);
        // For 600 this brings the count to 599 after 1 + 598 ticks, one short of the interval, so
        // nothing is written yet.
        ticks(c.seconds - 2);
        EXPECT_EQ(status(), "Next backup will occur in 00:00:01");
        EXPECT_TRUE(backupFiles().empty());

        // This tick reaches the interval: the backup runs inside it, the count goes back to 0 and
        // the bar still shows the full interval.
        form->timerTick();
        ASSERT_EQ(backupFiles().size(), 1u);
        EXPECT_FALSE(form->autoBackupReport().isOpen());
        EXPECT_EQ(form->elapsedCount(), 0);
        // The completion line stays up for five ticks, long enough to read.
        EXPECT_TRUE(status().startsWith("Auto Backup Complete at ")) << status().toStdString();
        EXPECT_TRUE(form->trayIcon()->TrayTip().contains("Last backup saved at "))
            << form->trayIcon()->TrayTip().toStdString();
        auto* bar = child<QProgressBar>("ProgressBar1");
        EXPECT_EQ(bar->value(), c.seconds);

        // The first tick after the backup counts 1; four more and then one bring it to 6, where
        // the caption has given way to the interval less 6.
        form->timerTick();
        EXPECT_EQ(bar->value(), 1);
        ticks(4);
        EXPECT_TRUE(status().startsWith("Auto Backup Complete at "));
        form->timerTick();
        EXPECT_EQ(status(), QString("Next backup will occur in ") + FormatCountdown(c.seconds - 6));
    }
    // The automatic backup is complete and logged like any other.
    const std::string file = (backups / backupFiles().front()).string();
    EXPECT_NE(ReadFile(file).find("INSERT INTO `t` VALUES"), std::string::npos);
    EXPECT_NE(ReadFile(BackupLogPath()).find(file + " was backup saved at "), std::string::npos);
    DropDatabase("mw_tick");
}

TEST_F(SchedulerWindow, ChoosingAnIntervalByClickOrKeyRestartsTheCount) {
    open();
    // Without a stored choice the interval is 600 seconds on row 1, and nothing is stored until a
    // choice is made.
    ticks(5);
    ASSERT_EQ(form->elapsedCount(), 5);
    ASSERT_EQ(stored(keys::OftenIndex), "<missing>");

    // By mouse.
    QTreeWidgetItem* first = list()->topLevelItem(0);
    list()->setCurrentItem(first);
    // itemClicked is emitted by hand, as a mouse click would, after the selection is set; the
    // stored index is the row plus one, here "1".
    emit list()->itemClicked(first, 0);
    EXPECT_EQ(form->elapsedCount(), 0);
    EXPECT_EQ(form->currentInterval(), 300);
    EXPECT_EQ(stored(keys::OftenIndex), "1");
    form->timerTick();
    // One tick of the 300-second interval leaves 299 seconds, shown as 00:04:59.
    EXPECT_EQ(status(), "Next backup will occur in 00:04:59");

    // By keyboard: the arrow moves the selection.
    form->show();
    ticks(3);
    list()->setFocus();
    // Down moves from row 0 to row 1, and the selection change alone resets the count and stores
    // "2".
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(selectedCaption(), "Backup every 10 minutes");
    EXPECT_EQ(form->elapsedCount(), 0);
    EXPECT_EQ(stored(keys::OftenIndex), "2");

    // The same row clicked again starts its countdown over as well.
    ticks(7);
    emit list()->itemClicked(list()->topLevelItem(1), 0);
    EXPECT_EQ(form->elapsedCount(), 0);
}

TEST_F(SchedulerWindow, SwitchOffAndOnKeepsTheCountAndSaysItIsOff) {
    open();
    auto* sw = button("PushButton5");
    ASSERT_EQ(sw->text(), "Turn Off Auto Backup");
    // Ten ticks of the default 600 seconds leave the countdown at 00:09:50.
    ticks(10);
    const QString countdown = status();

    sw->click();
    EXPECT_EQ(sw->text(), "Turn On Auto Backup");
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(stored(keys::BackupSwitch), "Off");
    EXPECT_NE(status(), countdown);
    EXPECT_EQ(status(), "Auto Backup is Off.");
    // A tick that was already on its way changes nothing.
    form->timerTick();
    EXPECT_EQ(status(), "Auto Backup is Off.");
    EXPECT_EQ(form->elapsedCount(), 10);

    // Turning back on resumes from the kept count of 10 with a one-second timer, so the countdown
    // goes on at 00:09:50 and one tick later at 00:09:49.
    sw->click();
    EXPECT_EQ(sw->text(), "Turn Off Auto Backup");
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 1000);
    EXPECT_EQ(stored(keys::BackupSwitch), "On");
    EXPECT_EQ(status(), "Next backup will occur in 00:09:50");
    form->timerTick();
    EXPECT_EQ(form->elapsedCount(), 11);
    EXPECT_EQ(status(), "Next backup will occur in 00:09:49");
}

TEST_F(SchedulerWindow, SwitchedOffAsTheCountReachesTheIntervalStartsNoBackup) {
    MakeDatabase("mw_late_off", 3);
    open("mw_late_off");
    backUpHere();
    auto* sw = button("PushButton5");
    ticks(599);
    // The click arrives while the 600th tick yields, just before it would start the backup.
    QTimer::singleShot(0, sw, [sw] { sw->click(); });
    form->timerTick();
    EXPECT_EQ(sw->text(), "Turn On Auto Backup");
    EXPECT_TRUE(backupFiles().empty());
    // That tick is dropped entirely: the count stays at 599 instead of reaching 600.
    EXPECT_EQ(form->elapsedCount(), 599);
    sw->click(); // on again: the next tick is the 600th and backs up
    form->timerTick();
    EXPECT_EQ(backupFiles().size(), 1u);
    EXPECT_EQ(form->elapsedCount(), 0);
}

TEST_F(SchedulerWindow, BackStoresOffAndTheNextStartOpensSwitchedOff) {
    open();
    form->show();
    // PushButton3 hides the window, calls the fixture's back handler once and stops the schedule
    // as the switch does.
    button("PushButton3")->click();
    EXPECT_EQ(backCalls, 1);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(button("PushButton5")->text(), "Turn On Auto Backup");
    EXPECT_EQ(stored(keys::BackupSwitch), "Off");
    EXPECT_EQ(status(), "Auto Backup is Off.");

    // Reopening with "Off" stored shows the startup wording "Turned Off", unlike the "is Off"
    // shown when the switch is used at runtime.
    open();
    EXPECT_EQ(status(), "Auto Backup is Turned Off.");
    EXPECT_EQ(button("PushButton5")->text(), "Turn On Auto Backup");
    EXPECT_FALSE(timer()->isActive());
}

// Ticks, clicks and closing reach the window while the backup runs; none starts a second one.
TEST_F(SchedulerWindow, TicksDuringABackupNeverStartASecondOne) {
    MakeDatabase("mw_reentry", 3);
    store(keys::OftenIndex, "1");
    open("mw_reentry");
    backUpHere();
    bool buttonsWereDisabled = false;
    // DumpGate runs this callback when the dump reaches its "table rows" checkpoint, while the
    // backup started by the 300th tick is still writing.
    DumpGate gate("table rows", [&] {
        buttonsWereDisabled =
            !button("PushButton6")->isEnabled() && !button("PushButton9")->isEnabled() &&
            !button("PushButton1")->isEnabled() && !button("PushButton10")->isEnabled();
        // A disabled button ignores click(), so this press starts nothing.
        button("PushButton6")->click();
        // The count waits at the interval, and the status says that the backup runs.
        ticks(5);
        // Ticks sent from inside the gate reach the window while the backup runs, and the count is
        // held at the interval of 300.
        EXPECT_EQ(form->elapsedCount(), 300);
        EXPECT_EQ(status(), "Backup is running in background...");
        // A new choice restarts the count; reaching the interval again starts nothing.
        emit list()->itemClicked(list()->topLevelItem(0), 0);
        EXPECT_EQ(form->elapsedCount(), 0);
        ticks(3);
        // While a backup runs, the count does not advance after the reset either.
        EXPECT_EQ(form->elapsedCount(), 0);
    });
    ticks(300);
    EXPECT_TRUE(gate.reached());
    EXPECT_TRUE(buttonsWereDisabled);
    EXPECT_TRUE(button("PushButton6")->isEnabled());
    EXPECT_TRUE(button("PushButton9")->isEnabled());
    ASSERT_EQ(backupFiles().size(), 1u);
    // No compression was stored, so the file ends in plain .sql.
    EXPECT_EQ(backupFiles().front().substr(backupFiles().front().size() - 4), ".sql");
    EXPECT_EQ(form->elapsedCount(), 0);
    EXPECT_TRUE(texts(MessageKind::ErrorReport).empty());
    DropDatabase("mw_reentry");
}

TEST_F(SchedulerWindow, ClosingDuringABackupLeavesNoBackupFile) {
    MakeDatabase("mw_closing", 3);
    store(keys::OftenIndex, "1");
    open("mw_closing");
    backUpHere();
    form->show();
    DumpGate gate("table rows", [&] {
        // The gate fires mid-dump, when the temporary file already lies in the backups folder, and
        // closing at this point must remove it.
        EXPECT_FALSE(backupFiles().empty()) << "the temporary file is being written";
        form->close();
    });
    ticks(300);
    EXPECT_TRUE(gate.reached());
    EXPECT_TRUE(backupFiles().empty());
    // Closing also stops the timer and takes the icon out of the tray.
    EXPECT_FALSE(timer()->isActive());
    EXPECT_FALSE(form->trayIcon()->InTray());
    EXPECT_TRUE(texts(MessageKind::ErrorReport).empty());
    DropDatabase("mw_closing");
}

TEST_F(SchedulerWindow, FailedBackupWhileInTheTrayAlsoShowsATrayMessage) {
    // Dropping the database first makes every automatic backup fail until it is made again.
    DropDatabase("mw_gone");
    // The tray is made available so minimizing hides the window in it.
    cSysTray::setSystemTrayAvailableForTesting(true);
    store(keys::OftenIndex, "1");
    open("mw_gone");
    backUpHere();
    form->show();
    form->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(form->hiddenInTray());
    ticks(300);
    // The failure goes to the non-modal report and a tray message rather than a modal error box,
    // and the count still resets.
    EXPECT_TRUE(form->autoBackupReport().isOpen());
    EXPECT_TRUE(texts(MessageKind::ErrorReport).empty()) << "no modal box";
    EXPECT_TRUE(form->trayIcon()->lastMessage().contains("automatic backup failed"));
    EXPECT_TRUE(form->trayIcon()->TrayTip().contains("Last backup failed at "));
    EXPECT_TRUE(form->trayIcon()->TrayTip().contains("mw_gone"))
        << form->trayIcon()->TrayTip().toStdString();
    EXPECT_TRUE(backupFiles().empty());
    EXPECT_EQ(form->elapsedCount(), 0);

    // Once the database exists again the next backup succeeds, and the tray message says so.
    MakeDatabase("mw_gone", 1);
    ticks(300);
    EXPECT_TRUE(form->trayIcon()->lastMessage().contains("Backups work again since "))
        << form->trayIcon()->lastMessage().toStdString();
    DropDatabase("mw_gone");
}

// A failed automatic backup does not wait for the user: the report stays open while the next
// backups run on time; later failures update it, and the first success clears the tray tip.
TEST_F(SchedulerWindow, FailuresLeaveOneReportOpenAndTheScheduleGoesOn) {
    DropDatabase("mw_later");
    store(keys::OftenIndex, "1");
    open("mw_later");
    backUpHere();
    // Three intervals of 300 ticks each fail; the same report stays open and its failure count
    // grows by one each time.
    for (int failure = 1; failure <= 3; ++failure) {
        ticks(300);
        ASSERT_TRUE(form->autoBackupReport().isOpen());
        EXPECT_EQ(form->autoBackupReport().failures(), failure);
        EXPECT_EQ(form->elapsedCount(), 0);
    }
    // Among all top-level windows only one message box is visible, so repeated failures reuse the
    // report instead of stacking boxes.
    const auto windows = QApplication::topLevelWidgets();
    EXPECT_EQ(
        std::count_if(windows.begin(), windows.end(),
                      [](QWidget* w) { return qobject_cast<QMessageBox*>(w) && w->isVisible(); }),
        1);
    EXPECT_TRUE(form->autoBackupReport().text().contains("3 times"));
    EXPECT_TRUE(texts(MessageKind::ErrorReport).empty());
    // It comes to the front without taking the keyboard.
    EXPECT_TRUE(form->autoBackupReport().box()->testAttribute(Qt::WA_ShowWithoutActivating));
    // Once the completion caption has gone, the countdown still says that backups fail.
    ticks(10);
    EXPECT_TRUE(status().startsWith("Next backup will occur in "));
    EXPECT_TRUE(status().endsWith(" (last backup failed)")) << status().toStdString();
    EXPECT_TRUE(frame5()->toolTip().contains("mw_later")) << frame5()->toolTip().toStdString();
    // Every failure is in the log.
    const std::string log = ReadFile(BackupLogPath());
    std::size_t notSaved = 0;
    // Each search restarts one character past the last hit, so every occurrence is counted once.
    for (std::size_t at = log.find("was NOT saved"); at != std::string::npos;
         at = log.find("was NOT saved", at + 1))
        ++notSaved;
    EXPECT_EQ(notSaved, 3u);

    // The server has the database again: with the report still open, the next one succeeds.
    MakeDatabase("mw_later", 3);
    // This backup succeeds while the failure report is still open, and the report's text switches
    // to the recovery message.
    ticks(300);
    EXPECT_EQ(backupFiles().size(), 1u);
    EXPECT_TRUE(form->autoBackupReport().isOpen());
    EXPECT_TRUE(form->autoBackupReport().text().startsWith("Backups work again since "))
        << form->autoBackupReport().text().toStdString();
    shot(form->autoBackupReport().box(), "report-backups-work-again");
    EXPECT_TRUE(form->trayIcon()->TrayTip().contains("Last backup saved at "));
    // After the caption has gone, the status no longer mentions a failure.
    ticks(10);
    EXPECT_FALSE(status().contains("failed")) << status().toStdString();
    // A later failure opens a fresh report.
    DropDatabase("mw_later");
    // The next failure starts the count again at 1 and drops the recovery text.
    ticks(300);
    EXPECT_EQ(form->autoBackupReport().failures(), 1);
    EXPECT_FALSE(form->autoBackupReport().text().contains("work again"));
}

TEST_F(SchedulerWindow, TheIntervalCannotBeDeselected) {
    open();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Row 1 is the default 10-minute interval.
    QTreeWidgetItem* chosen = list()->topLevelItem(1);
    ASSERT_EQ(selectedCaption(), "Backup every 10 minutes");
    ticks(5);
    const QPoint at = list()->visualItemRect(chosen).center();
    // A Control-click on the selected row is the usual way to clear a selection, but the row must
    // stay selected and the stored index stay "2".
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    EXPECT_EQ(selectedCaption(), "Backup every 10 minutes");
    EXPECT_EQ(stored(keys::OftenIndex), "2");
    // The interval is still 600 after the attempt, so the countdown continues in the 00:09 range.
    form->timerTick();
    EXPECT_EQ(form->currentInterval(), 600);
    EXPECT_TRUE(status().startsWith("Next backup will occur in 00:09:")) << status().toStdString();
}

// "Backup Now" pressed while the due tick yields: the count never passes the interval, and
// the automatic backup still runs.
TEST_F(SchedulerWindow, BackupNowAtTheDueTickNeverPushesTheCountPastTheInterval) {
    MakeDatabase("mw_due", 3);
    store(keys::OftenIndex, "1");
    open("mw_due");
    backUpHere();
    double now = 0;
    // Each read of the wait clock moves it one second on, so the wait inside "Backup Now" ends
    // after a bounded number of reads while ticks still arrive.
    SetWaitClockForTesting([&] { return now += 1; });
    ticks(299);
    // thisTest is the single shot's context, so the call is dropped if the object is destroyed
    // before it runs.
    QObject thisTest;
    bool pressed = false;
    QTimer::singleShot(0, &thisTest, [&] {
        pressed = true;
        // The scheduler's ticks go on while "Backup Now" runs and waits.
        QObject inside;
        QTimer::singleShot(0, &inside, [&] { ticks(3); });
        button("PushButton6")->click();
    });
    // This is the 300th tick; while it yields, the single shot presses "Backup Now" just as the
    // due backup is about to start.
    form->timerTick();
    ASSERT_TRUE(pressed);
    EXPECT_LE(form->elapsedCount(), form->currentInterval());
    // 400 more ticks cover the next due tick of the 300-second interval, so the bound is checked
    // across the following backup as well.
    for (int i = 0; i < 400; ++i) {
        form->timerTick();
        ASSERT_LE(form->elapsedCount(), form->currentInterval()) << "tick " << i;
    }
    EXPECT_GE(backupFiles().size(), 1u);
    EXPECT_TRUE(texts(MessageKind::ErrorReport).empty());
    DropDatabase("mw_due");
}

namespace {
// Checkpoint hook: at the "table rows" point it raises one warning through the job's
// UserInterface, which the backup then reports.
void warnBeforeRows(const char* point, UserInterface& ui) {
    if (std::string(point) == "table rows") ui.warn("Table `t`: one column left out");
}
} // namespace

// What a job leaves out is said on the status line, and in the tray while the window is hidden.
TEST_F(SchedulerWindow, WarningsReachTheStatusLineAndTheTray) {
    MakeDatabase("mw_warn", 3);
    cSysTray::setSystemTrayAvailableForTesting(true);
    store(keys::OftenIndex, "1");
    open("mw_warn");
    backUpHere();
    form->show();
    form->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(form->hiddenInTray());
    // The hook is set only around these 300 ticks so the warning comes from this backup alone, and
    // it is removed right after so later backups run without warnings.
    Yielder::setCheckpointHookForTesting(&warnBeforeRows);
    ticks(300);
    Yielder::setCheckpointHookForTesting(nullptr);
    EXPECT_EQ(backupFiles().size(), 1u);
    EXPECT_EQ(form->trayIcon()->lastMessage(),
              "Quorvane\nThe backup was saved, with 1 warning: Table `t`: one column left out");

    // With the window open, the warning outlasts the completion caption until it is looked at.
    form->trayIcon()->handleMouseMessage(cSysTray::WmLButtonUp, 0);
    Yielder::setCheckpointHookForTesting(&warnBeforeRows);
    ticks(300);
    Yielder::setCheckpointHookForTesting(nullptr);
    EXPECT_TRUE(status().startsWith("Auto Backup Complete at "));
    EXPECT_TRUE(status().endsWith(" with 1 warning")) << status().toStdString();
    shot(form.get(), "main-window-warning");
    // Ten ticks later the caption has gone, but the countdown still carries the warning until it
    // is looked at.
    ticks(10);
    EXPECT_TRUE(status().endsWith(" (last backup: 1 warning)")) << status().toStdString();
    EXPECT_TRUE(frame5()->toolTip().contains("one column left out"));
    std::vector<QUrl> opened;
    // The URL opener is replaced so the log button records the URL instead of opening anything.
    SetUrlOpenerForTesting([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    // Clicking the status frame opens the box named LastBackupBox with the warning and the log
    // path.
    QTest::mouseClick(frame5(), Qt::LeftButton, {}, QPoint(20, 5));
    auto* box = form->findChild<QMessageBox*>("LastBackupBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("one column left out")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QString::fromStdString(BackupLogPath())));
    shot(box, "last-backup-box");
    box->findChild<QPushButton*>("OpenLog")->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), BackupLogPath());
    // Opening the box marks the warning as seen, so the next tick drops it from the status line.
    ticks(1);
    EXPECT_FALSE(status().contains("warning")) << "seen";
    DropDatabase("mw_warn");
}
