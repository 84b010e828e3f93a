// Restoring the safety backups gives back every database a restore changed exactly as it was,
// and a restore that stops leaves no scaffolding and says how to go back.
#include "engine/backup/Backup.h"
#include "engine/restore/Restore.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Every object of the database with its definition, and every table's checksum.
std::map<std::string, std::string> State(const std::string& db) {
    // Starts from the table checksums and adds one entry per routine, keyed by its type and name
    // and valued by its definition, and one per table or view, valued by its type. A changed
    // procedure body, an added procedure or an added table therefore makes two states unequal.
    std::map<std::string, std::string> state = Checksums(db);
    auto admin = Admin();
    const std::string q = "'" + db + "'";
    for (auto& row :
         admin->query("SELECT CONCAT(ROUTINE_TYPE, ' ', ROUTINE_NAME), ROUTINE_DEFINITION FROM "
                      "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " +
                      q +
                      " UNION ALL SELECT CONCAT('TABLE ', TABLE_NAME), TABLE_TYPE FROM "
                      "information_schema.TABLES WHERE TABLE_SCHEMA = " +
                      q))
        state[row[0]] = row[1];
    return state;
}

RestoreOptions WithSafety(const TempDir& dir) {
    RestoreOptions o;
    o.safetyFolder = dir.str();
    o.serverName = ServerDetails().server;
    return o;
}

// Each safety backup is restored in turn on a connection with no default database, so each file's
// own statements choose its database. The first failing file ends the loop and fails the test.
void Undo(const RestoreOutcome& restored) {
    for (auto& path : restored.safetyBackups) {
        RecordingUi ui;
        auto out = RestoreAll(ConnectionStringFor(""), path, ui);
        ASSERT_TRUE(out.ok) << path << ": " << out.error;
    }
}

} // namespace

TEST(WholeUndo, EveryDatabaseAFileChangesIsBackedUpAndComesBackExactly) {
    RecreateDatabase("wu_a");
    RecreateDatabase("wu_b");
    Admin()->execute("CREATE TABLE wu_a.t (id int PRIMARY KEY, v text)");
    Admin()->execute("INSERT INTO wu_a.t VALUES (1, 'a1'), (2, 'a2')");
    // A database of routines only has as much to lose as one of tables.
    Admin()->execute("CREATE PROCEDURE wu_b.p() SELECT 'before'");
    // Taken before the restore, as the baseline the checks after Undo must match.
    const auto beforeA = State("wu_a"), beforeB = State("wu_b");
    TempDir dir;
    const std::string file = dir.str() + "/two databases.sql";
    WriteFile(file, "USE wu_a;\n"
                    "INSERT INTO t VALUES (3, 'a3');\n"
                    "CREATE TABLE extra (id int);\n"
                    "USE wu_b;\n"
                    "DROP PROCEDURE p;\n"
                    "CREATE PROCEDURE p() SELECT 'after';\n"
                    "CREATE PROCEDURE p2() SELECT 2;\n");
    RecordingUi ui;
    auto out = RestoreAll(ConnectionStringFor(""), file, WithSafety(dir), ui);
    ASSERT_TRUE(out.ok) << out.error;
    // One safety backup for each database the file's USE statements reach: wu_a and wu_b give 2.
    ASSERT_EQ(out.safetyBackups.size(), 2u);
    // These inequalities prove the restore really changed both databases, so the equality after
    // Undo is not trivially true.
    EXPECT_NE(State("wu_a"), beforeA);
    EXPECT_NE(State("wu_b"), beforeB);
    Undo(out);
    EXPECT_EQ(State("wu_a"), beforeA);
    EXPECT_EQ(State("wu_b"), beforeB);
    DropDatabase("wu_a");
    DropDatabase("wu_b");
}

TEST(WholeUndo, ARestoreStoppedBeforeTheViewsLeavesNoPlaceholderAndSaysHowToGoBack) {
    RecreateDatabase("wu_views");
    RecreateDatabase("wu_elsewhere");
    Admin()->execute("CREATE TABLE wu_elsewhere.x (id int)");
    Admin()->execute("CREATE TABLE wu_views.t (id int PRIMARY KEY)");
    Admin()->execute("INSERT INTO wu_views.t VALUES (1)");
    Admin()->execute("CREATE VIEW wu_views.v AS SELECT id FROM wu_elsewhere.x");
    TempDir dir;
    RecordingUi ui;
    auto backup = SaveAll(BackupRequestFor("wu_views", dir.str()), ui);
    ASSERT_TRUE(backup.ok) << backup.error;
    // Once wu_elsewhere is gone, the view in the backup refers to a missing table, so the restore
    // fails when it reaches the view.
    DropDatabase("wu_elsewhere"); // the view cannot be made again
    Admin()->execute("DROP VIEW wu_views.v");
    const auto before = State("wu_views");

    auto out = RestoreAll(ConnectionStringFor(""), backup.path, WithSafety(dir), ui);
    ASSERT_FALSE(out.ok);
    // A view that stops partway could leave behind a table named v in its place; State would list
    // it as TABLE v.
    EXPECT_EQ(State("wu_views").count("TABLE v"), 0u) << "a placeholder stayed behind";
    ASSERT_EQ(out.safetyBackups.size(), 1u);
    ASSERT_FALSE(ui.reports.empty());
    EXPECT_NE(ui.reports.back().find("is now partly restored. Restoring \"" + out.safetyBackup +
                                     "\" undoes the restore."),
              std::string::npos)
        << ui.reports.back();
    // before was taken after the view was dropped, so Undo must give back the database without v.
    Undo(out);
    EXPECT_EQ(State("wu_views"), before);
    DropDatabase("wu_views");
}
