// "Restore" in the main window backs the database up first and names that backup with "Done.".
#include "engine/backup/Backup.h"
#include "engine/restore/Restore.h"
#include "tests/windows/Form2Fixture.h"

using namespace quorvane;
using namespace quorvane::test;

// Empty fixture subclass; the window helpers and the backups folder come from Form2Fixture.
class RestoreSafetyBackup : public Form2Fixture {};

TEST_F(RestoreSafetyBackup, DoneNamesTheSafetyBackupWhichUndoesTheRestore) {
    MakeDatabase("mw_safety", 30);
    RecordingUi ui;
    TempDir older;
    // The backup to restore goes into a separate temporary folder, so the only file in the
    // window's backups folder afterwards is the safety backup.
    BackupOutcome b = SaveAll(BackupRequestFor("mw_safety", older.str()), ui);
    ASSERT_TRUE(b.ok) << b.error;
    auto c = Admin();
    // After these two statements the table differs from the backup: rows below id 10 are changed
    // and rows 26 to 30 are gone, leaving 25, and changed holds the checksums of that state.
    c->execute("UPDATE mw_safety.t SET v = 'changed' WHERE id < 10");
    c->execute("DELETE FROM mw_safety.t WHERE id > 25");
    const auto changed = Checksums("mw_safety");

    open("mw_safety");
    backUpHere();
    text7()->setText(QString::fromStdString(b.path));
    button("PushButton9")->click();
    // Restoring through PushButton9 first writes exactly one safety backup of the changed state,
    // then brings the 30 rows back.
    ASSERT_EQ(backupFiles().size(), 1u);
    const std::string name = backupFiles()[0];
    EXPECT_NE(name.find(" before restore"), std::string::npos) << name;
    const std::string safety = (backups / name).string();
    EXPECT_EQ(texts(MessageKind::Plain),
              std::vector<QString>{"Done.\nSafety backup: " + QString::fromStdString(safety)});
    EXPECT_EQ(c->query("SELECT COUNT(*) FROM mw_safety.t")[0][0], "30");

    // Restoring the safety backup the usual way gives back the state before the restore.
    shown.clear();
    text7()->setText(QString::fromStdString(safety));
    button("PushButton9")->click();
    // Restoring the safety backup makes a safety backup of its own, so the message again names
    // one.
    ASSERT_EQ(texts(MessageKind::Plain).size(), 1u);
    EXPECT_TRUE(texts(MessageKind::Plain)[0].startsWith("Done.\nSafety backup: "));
    EXPECT_EQ(Checksums("mw_safety"), changed);
    DropDatabase("mw_safety");
}

TEST_F(RestoreSafetyBackup, ADamagedFileIsReportedWithoutTouchingTheDatabase) {
    MakeDatabase("mw_damaged", 30);
    RecordingUi ui;
    TempDir older;
    BackupOutcome b = SaveAll(BackupRequestFor("mw_damaged", older.str()), ui);
    ASSERT_TRUE(b.ok) << b.error;
    const std::string text = ReadFile(b.path);
    // Keeping only the first half of the file cuts it off mid-statement, which the restore must
    // detect before it changes anything.
    WriteFile(b.path, text.substr(0, text.size() / 2));
    // Deleting rows 6 to 30 makes a state that differs from the backup, so an untouched database
    // can be told apart from a restored one.
    Admin()->execute("DELETE FROM mw_damaged.t WHERE id > 5");
    const auto before = Checksums("mw_damaged");

    open("mw_damaged");
    backUpHere();
    text7()->setText(QString::fromStdString(b.path));
    button("PushButton9")->click();
    // One report, which says that the database was left as it was.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains("The file is incomplete: it ends at line"));
    EXPECT_TRUE(shown[0].text.contains("Nothing was restored.")) << shown[0].text.toStdString();
    // A rejected file does not even produce a safety backup.
    EXPECT_TRUE(backupFiles().empty());
    EXPECT_EQ(Checksums("mw_damaged"), before);
    DropDatabase("mw_damaged");
}
