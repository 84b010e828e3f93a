/*
 * Drives the window's action buttons: Restore (PushButton9), Backup Now (PushButton6), the folder
 * and restore-file choosers (PushButton1, PushButton10) and View This Folder (PushButton2). The
 * choosers, the URL opener and the wait clock are swapped for lambdas through the Set*ForTesting
 * hooks, so no dialog or desktop shell opens, and TearDown clears them. Tests that touch a server
 * build their table with MakeDatabase and drop it at the end. Restores are checked by their
 * outcome: the auto-backup switch, the messages shown, the progress bar and table checksums. One
 * test closes the window partway through a restore to see what the user is told.
 */
#include "engine/backup/Backup.h"
#include "tests/windows/DumpGate.h"
#include "tests/windows/Form2Fixture.h"

#include <QUrl>

#include <algorithm>

using namespace quorvane;
using namespace quorvane::test;

class ManualActions : public Form2Fixture {};

// An empty path, a missing file and an existing folder all give the same single plain message and
// leave automatic backup on, with its switch never stored.
TEST_F(ManualActions, RestoreWithoutAFileChangesNothing) {
    open();
    const std::string missing = (temp.path() / "missing.sql").string();
    for (const std::string& path : {std::string(), missing, backups.string()}) {
        SCOPED_TRACE(path);
        shown.clear();
        text7()->setText(QString::fromStdString(path));
        button("PushButton9")->click();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, MessageKind::Plain);
        EXPECT_EQ(shown[0].title, "Quorvane");
        EXPECT_EQ(shown[0].text, "Restore file not found.");
        EXPECT_EQ(button("PushButton5")->text(), "Turn Off Auto Backup");
        EXPECT_TRUE(timer()->isActive());
        EXPECT_EQ(stored(keys::BackupSwitch), "<missing>");
    }
}

// A file that fails to restore still turns automatic backup off and stores the switch as Off.
TEST_F(ManualActions, RestoreTurnsAutomaticBackupOffWhateverTheOutcome) {
    const std::string broken = (temp.path() / "broken.sql").string();
    WriteFile(broken, "THIS IS NOT SQL;\r\n");
    open("mw_broken");
    text7()->setText(QString::fromStdString(broken));
    button("PushButton9")->click();
    EXPECT_EQ(button("PushButton5")->text(), "Turn On Auto Backup");
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(stored(keys::BackupSwitch), "Off");
    EXPECT_EQ(status(), "Auto Backup is Off.");
    // One report says what failed; nothing calls the restore a success or adds a second box.
    EXPECT_EQ(texts(MessageKind::ErrorReport).size(), 1u);
    EXPECT_TRUE(texts(MessageKind::Plain).empty());
}

TEST_F(ManualActions, BackupNowWritesABackupAndPutsTheCaptionBackAfterTheWait) {
    MakeDatabase("mw_now", 50);
    open("mw_now");
    backUpHere();
    // One tick off the default ten minutes: 600 − 1 = 599 seconds, shown as 00:09:59.
    form->timerTick();
    const QString countdown = status();
    ASSERT_EQ(countdown, "Next backup will occur in 00:09:59");

    // A clock that runs a second per look; what the window shows is noted on the first look.
    double now = 0;
    QString duringWait;
    bool pressableDuringWait = true;
    int barDuringWait = -1;
    SetWaitClockForTesting([&] {
        if (duringWait.isEmpty()) {
            duringWait = status();
            pressableDuringWait = button("PushButton6")->isEnabled();
            barDuringWait = child<QProgressBar>("ProgressBar1")->value();
        }
        return now += 1;
    });
    // The click returns only after the wait, when the countdown caption and the button are back.
    button("PushButton6")->click();
    EXPECT_TRUE(duringWait.startsWith("Auto Backup Complete at ")) << duringWait.toStdString();
    EXPECT_FALSE(pressableDuringWait);
    EXPECT_EQ(barDuringWait, 0);
    // At least six reads of the clock means the wait polled it repeatedly before ending.
    EXPECT_GE(now, 6);
    EXPECT_EQ(status(), countdown);
    EXPECT_TRUE(button("PushButton6")->isEnabled());
    EXPECT_TRUE(form->trayIcon()->TrayTip().startsWith("Last backup saved at "));
    ASSERT_EQ(backupFiles().size(), 1u);
    const std::string text = ReadFile((backups / backupFiles()[0]).string());
    EXPECT_NE(text.find("CREATE DATABASE IF NOT EXISTS `mw_now`;"), std::string::npos);
    // The last row, id 50, appears with its value in quotes.
    EXPECT_NE(text.find("INSERT INTO `t` VALUES('50', "), std::string::npos);
    EXPECT_NE(text.rfind("SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION"), std::string::npos);
    // Neither the countdown nor the switch were touched.
    EXPECT_EQ(form->elapsedCount(), 1);
    EXPECT_TRUE(timer()->isActive());
    EXPECT_TRUE(shown.empty());
    DropDatabase("mw_now");
}

// Cases run in order on the same field: a folder without a trailing slash gets one, one with a
// slash is kept, an empty answer (cancel) leaves the previous case's value, and "/" stays "/". The
// chooser opens at whatever the field held before each click.
TEST_F(ManualActions, ChoosingTheBackupFolder) {
    open();
    text5()->setText("/before/");
    QString prompt, startIn;
    QString answer;
    SetFolderChooserForTesting([&](QWidget*, const QString& p, const QString& s) {
        prompt = p;
        startIn = s;
        return answer;
    });
    struct Case {
        const char* answer;
        const char* field;
    } cases[] = {{"/srv/Backups", "/srv/Backups/"},
                 {"/srv/Backups/", "/srv/Backups/"},
                 {"", "/srv/Backups/"}, // cancelled
                 {"/", "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        answer = c.answer;
        const QString before = text5()->text();
        button("PushButton1")->click();
        EXPECT_EQ(startIn, before); // opens in the backup folder
        EXPECT_EQ(prompt, "Please select folder:");
        EXPECT_EQ(text5()->text(), c.field);
        EXPECT_EQ(stored(keys::Path), c.field);
    }
}

TEST_F(ManualActions, ChoosingTheRestoreFile) {
    open();
    text7()->setText("/old.sql");
    text5()->setText(QString::fromStdString(backups.string()) + "/");
    // The chooser opens in the restore file's folder when that folder exists, otherwise in the
    // backup folder.
    QString title, filter, startIn, answer = "/srv/Backups/127.0.0.1 2024-03-05 207PM.sql";
    SetRestoreFileChooserForTesting(
        [&](QWidget*, const QString& t, const QString& f, const QString& s) {
            title = t;
            filter = f;
            startIn = s;
            return answer;
        });
    button("PushButton10")->click();
    EXPECT_EQ(title, "Select backup file");
    // "/old.sql"'s folder is the root, which exists: it opens there.
    EXPECT_EQ(startIn, "/");
    EXPECT_EQ(filter, "MySQL Backup File (*.sql *.sql.zst *.sql.gz)");
    EXPECT_EQ(text7()->text(), answer);
    EXPECT_EQ(stored(keys::RestoreFile), answer.toStdString());

    text7()->setText("/gone/old.sql"); // a folder no longer there: the backup folder instead
    button("PushButton10")->click();
    EXPECT_EQ(startIn, QString::fromStdString(backups.string()) + "/");
    // An empty answer stands for a cancelled dialog: field and stored value keep the earlier
    // choice.
    answer.clear();
    button("PushButton10")->click();
    EXPECT_EQ(text7()->text(), "/srv/Backups/127.0.0.1 2024-03-05 207PM.sql");
    EXPECT_EQ(stored(keys::RestoreFile), "/srv/Backups/127.0.0.1 2024-03-05 207PM.sql");
}

TEST_F(ManualActions, ViewThisFolderOpensTheFieldsFolder) {
    open();
    std::vector<QUrl> opened;
    bool answer = true;
    // The opener's return value is the outcome; false brings one error report.
    SetUrlOpenerForTesting([&](const QUrl& url) {
        opened.push_back(url);
        return answer;
    });
    text5()->setText("/srv/My Backups/");
    button("PushButton2")->click();
    ASSERT_EQ(opened.size(), 1u);
    // Spaces are kept, and fromLocalFile turns the field's folder into a file URL.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/srv/My Backups/"));
    EXPECT_TRUE(shown.empty());

    answer = false;
    button("PushButton2")->click();
    auto reports = texts(MessageKind::ErrorReport);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains("in Quorvane11/7/2013.Form2.PushButton2_Click at line 100"));
}

// The 500-row table is backed up, then rows 1–99 are changed, rows 401–500 deleted and a new table
// added. After the restore the checksums match the original once the added table, which the
// restore leaves alone, is removed from the comparison.
TEST_F(ManualActions, ABackupMadeWithTheButtonRestoresAChangedTable) {
    MakeDatabase("mw_roundtrip", 500);
    const auto before = Checksums("mw_roundtrip");
    open("mw_roundtrip");
    backUpHere();
    double now = 0;
    // Each look at the clock moves it ten seconds, so the wait after the backup ends quickly.
    SetWaitClockForTesting([&] { return now += 10; });
    button("PushButton6")->click();
    ASSERT_EQ(backupFiles().size(), 1u);

    auto c = Admin();
    c->execute("UPDATE mw_roundtrip.t SET v = 'changed' WHERE id < 100");
    c->execute("DELETE FROM mw_roundtrip.t WHERE id > 400");
    c->execute("CREATE TABLE mw_roundtrip.extra (x INT)");
    ASSERT_NE(Checksums("mw_roundtrip"), before);

    text7()->setText(QString::fromStdString((backups / backupFiles()[0]).string()));
    // The bar follows the restore, as the status line does, and is empty again afterwards.
    auto* bar = child<QProgressBar>("ProgressBar1");
    std::vector<int> shownOnBar;
    // Records every value the bar takes during the restore and pictures the window when it reaches
    // 100.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
        shownOnBar.push_back(v);
        if (v == 100) shot(form.get(), "main-window-restore-progress");
    });
    button("PushButton9")->click();
    ASSERT_FALSE(shownOnBar.empty());
    EXPECT_EQ(*std::max_element(shownOnBar.begin(), shownOnBar.end()), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(texts(MessageKind::ErrorReport).empty());
    ASSERT_EQ(texts(MessageKind::Plain).size(), 1u);
    // Exactly one plain message, starting with "Done." and naming the safety backup.
    EXPECT_TRUE(texts(MessageKind::Plain)[0].startsWith("Done.\nSafety backup: "));
    auto after = Checksums("mw_roundtrip");
    // A restore replaces the tables the file holds and leaves others alone.
    after.erase("extra");
    EXPECT_EQ(after, before);
    DropDatabase("mw_roundtrip");
}

// Closing ends a running restore at its next step; what ran stays in the database, and the
// user hears so before the program ends.
TEST_F(ManualActions, ClosingDuringARestoreSaysTheDatabaseIsOnlyPartlyRestored) {
    MakeDatabase("mw_cutoff", 50);
    open("mw_cutoff");
    SilentUserInterface silent;
    // The backup is made directly with SaveAll through a silent interface, so nothing is shown and
    // made.path becomes the restore file.
    const BackupOutcome made = SaveAll({BuildConnectionStringDatabaseFirst(details),
                                        backups.string(), details.server, details.database},
                                       silent);
    ASSERT_TRUE(made.ok) << made.error;
    form->show();
    backUpHere(); // the safety backup goes there too, not into the working folder
    text7()->setText(QString::fromStdString(made.path));
    bool restoreRunningWhenTold = false;
    // Replaces SetUp's handler, still recording into shown, and notes whether a dump was running
    // at the moment of the message.
    SetMessageHandlerForTesting([&](MessageKind kind, const QString& title, const QString& text) {
        shown.push_back({kind, title, text});
        restoreRunningWhenTold = form->dumpRunning();
    });
    // Closed in the middle of the table's rows.
    DumpGate gate(
        "statement", [&] { form->close(); }, 30);
    button("PushButton9")->click();
    ASSERT_TRUE(gate.reached());
    EXPECT_TRUE(texts(MessageKind::ErrorReport).empty());
    const auto told = texts(MessageKind::Plain);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains("only part of the backup")) << told[0].toStdString();
    // Told while the program can still show a message, before it ends.
    EXPECT_TRUE(restoreRunningWhenTold);
    // Nothing is left running once the click returns.
    EXPECT_FALSE(form->dumpRunning());
    DropDatabase("mw_cutoff");
}
