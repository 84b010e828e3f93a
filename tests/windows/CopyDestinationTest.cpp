// The second place in the windows: the Options dialog's destination and its "Test", and the
// copy after an automatic backup, whose failure is reported without blocking the schedule.
#include "windows/main/CopyDestination.h"
#include "engine/files/Files.h"
#include "tests/windows/Form2Fixture.h"
#include "windows/main/OptionsDialog.h"

#include <QLabel>

#include <cstdlib>

using namespace quorvane;
using namespace quorvane::test;

// Takes all its setup from Form2Fixture; the test below uses its temp folder, form and settings
// helpers.
class CopyWindow : public Form2Fixture {};

TEST_F(CopyWindow, TheOptionsTestTheDestinationAndAutomaticBackupsAreCopiedOrReported) {
    // rclone reads a config of the test's own, which knows no remote.
    const std::string config = (temp.path() / "rclone.conf").string();
    WriteFile(config, "");
    // Overwrites RCLONE_CONFIG for the whole process; the test unsets it at its end.
    setenv("RCLONE_CONFIG", config.c_str(), 1);
    const std::string offsite = (temp.path() / "offsite").string();
    // An empty CopyTo leaves copying off.
    EXPECT_STREQ(DefaultFor(keys::CopyTo), "") << "off unless set";
    MakeDatabase("mw_copy", 3);
    open("mw_copy");
    backUpHere();
    {
        OptionsDialog dialog(form.get());
        auto* where = dialog.findChild<QLineEdit*>("CopyTo");
        auto* test = dialog.findChild<QPushButton*>("CopyTest");
        auto* answer = dialog.findChild<QLabel*>("CopyTestAnswer");
        ASSERT_TRUE(where && test && answer);
        // An absolute local folder passes, while an unknown remote and a relative path fail; the
        // opening words of the answer tell which.
        for (const auto& [place, ok] : {std::pair<std::string, bool>{offsite, true},
                                        {"nosuchremote:x", false},
                                        {"relative", false}}) {
            where->setText(QString::fromStdString(place));
            test->click();
            EXPECT_EQ(answer->text().startsWith("A test file was written, read back and deleted"),
                      ok)
                << place << ": " << answer->text().toStdString();
        }
        EXPECT_TRUE(std::filesystem::is_empty(offsite)) << "the test file is deleted again";
        where->setText(QString::fromStdString(offsite));
        // Accepting the dialog stores what the field holds last, the offsite folder.
        dialog.accept();
    }
    EXPECT_EQ(stored(keys::CopyTo), offsite);
    EXPECT_EQ(stored(keys::CopyKeep), "");

    // Brings the timer to the next due backup: one tick, then as many as the interval leaves minus
    // one, then the tick that makes the backup due.
    auto dueTick = [&] {
        form->timerTick();
        ticks(form->currentInterval() - form->elapsedCount() - 1);
        form->timerTick();
    };
    dueTick();
    // The first due backup gives one file, which is also found under the same name in offsite.
    ASSERT_EQ(backupFiles().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(offsite) / backupFiles()[0]));
    EXPECT_TRUE(status().startsWith("Copied to " + QString::fromStdString(offsite)))
        << status().toStdString();
    EXPECT_FALSE(form->autoBackupReport().isOpen());

    // A destination that fails: the backup stands, one report that does not wait for a click.
    store(keys::CopyTo, "nosuchremote:x");
    // A failed copy leaves the backup in place, so there are two files now.
    dueTick();
    EXPECT_EQ(backupFiles().size(), 2u);
    EXPECT_TRUE(form->autoBackupReport().isOpen());
    EXPECT_TRUE(form->autoBackupReport().text().contains("its copy failed"))
        << form->autoBackupReport().text().toStdString();
    EXPECT_TRUE(status().startsWith(kCopyFailedCaption)) << status().toStdString();
    EXPECT_TRUE(form->trayIcon()->TrayTip().startsWith("Copy failed at "))
        << form->trayIcon()->TrayTip().toStdString();
    EXPECT_NE(ReadFile(BackupLogPath()).find("was NOT copied"), std::string::npos);
    // An elapsed count back at 0 means the schedule restarts as it does after any backup.
    EXPECT_EQ(form->elapsedCount(), 0) << "the schedule goes on";
    unsetenv("RCLONE_CONFIG");
    DropDatabase("mw_copy");
}
