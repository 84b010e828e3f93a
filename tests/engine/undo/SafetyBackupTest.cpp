// Restores that can be undone, restores under another name, and restore drills.
#include "engine/backup/Backup.h"
#include "engine/restore/Restore.h"
#include "engine/sql/DatabaseRename.h"
#include "engine/verify/Drill.h"
#include "engine/verify/EndBlock.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <regex>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// SaveAll's failure is recorded by EXPECT, and the path is returned either way.
std::string Backup(const std::string& database, const std::string& folder) {
    RecordingUi ui;
    BackupOutcome b = SaveAll(BackupRequestFor(database, folder), ui);
    EXPECT_TRUE(b.ok) << b.error;
    return b.path;
}

// First column of each row; a row with no columns gives an empty string.
std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    for (auto& row : Admin()->query(sql))
        out.push_back(row.empty() ? "" : row[0]);
    return out;
}

std::vector<std::string> DrillDatabases() {
    // The underscores are escaped because _ alone matches any one character in LIKE.
    return Column("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE "
                  "'quorvane\\_drill\\_%'");
}

// A changed file that still carries a true end block: the hash is made again.
std::string Reseal(const std::string& text) {
    // The hash covers only the text before the last end block, so rewriting the block cannot
    // change it. The 16 characters after the key are replaced by HashText of the new hash. The
    // marker and key must be present.
    const std::size_t block = text.rfind("/* Quorvane end block");
    const std::uint64_t hash = XXH3_64bits(text.data(), block);
    const std::string key = "XXH3-64 of the text before this block: ";
    std::string out = text;
    out.replace(out.find(key, block) + key.size(), 16, HashText(hash));
    return out;
}

// Everything that defines the database's objects, with its name taken out.
std::map<std::string, std::string> Definitions(const std::string& database) {
    std::map<std::string, std::string> out;
    for (auto& [name, create] : CreateStatements(database))
        out["relation " + name] = create;
    const std::string schema = "'" + database + "'";
    for (auto& row : Admin()->query(
             "SELECT TRIGGER_NAME, EVENT_MANIPULATION, EVENT_OBJECT_TABLE, ACTION_TIMING, "
             "ACTION_STATEMENT, SQL_MODE FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " +
             schema))
        out["trigger " + row[0]] = row[1] + row[2] + row[3] + row[4] + row[5];
    for (auto& row : Admin()->query(
             "SELECT ROUTINE_NAME, ROUTINE_TYPE, ROUTINE_DEFINITION, DTD_IDENTIFIER, SQL_MODE, "
             "IS_DETERMINISTIC, SQL_DATA_ACCESS FROM information_schema.ROUTINES WHERE "
             "ROUTINE_SCHEMA = " +
             schema))
        out["routine " + row[0]] = row[1] + row[2] + row[3] + row[4] + row[5] + row[6];
    for (auto& [key, text] : out)
        text = std::regex_replace(text, std::regex("`" + database + "`"), "`DB`");
    return out;
}

} // namespace

TEST(UndoableRestore, TheSafetyBackupGivesBackTheChangedStateExactly) {
    RecreateDatabase("ur_safe");
    auto c = Admin();
    c->execute("CREATE TABLE ur_safe.t (id INT PRIMARY KEY, v VARCHAR(40))");
    c->execute("INSERT INTO ur_safe.t VALUES (1, 'one'), (2, 'two')");
    TempDir folder;
    const std::string older = Backup("ur_safe", folder.str());

    // Changed since that backup: rows, a new table.
    c->execute("UPDATE ur_safe.t SET v = 'changed' WHERE id = 2");
    c->execute("INSERT INTO ur_safe.t VALUES (3, 'three')");
    c->execute("CREATE TABLE ur_safe.added (a INT)");
    c->execute("INSERT INTO ur_safe.added VALUES (7)");
    // Checksums of the state the restore will overwrite, compared again after the undo.
    const auto changed = Checksums("ur_safe");

    RecordingUi ui;
    RestoreOptions options;
    options.safetyFolder = folder.str();
    // The safety backup must land in this folder with " before restore" in its name.
    options.serverName = "127.0.0.1";
    RestoreOutcome r = RestoreAll(ConnectionStringFor("ur_safe"), older, options, ui);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_FALSE(r.safetyBackup.empty());
    EXPECT_TRUE(std::filesystem::exists(r.safetyBackup));
    EXPECT_NE(r.safetyBackup.find(" before restore"), std::string::npos) << r.safetyBackup;
    EXPECT_EQ(std::filesystem::path(r.safetyBackup).parent_path(), folder.path());
    // The older backup's value is back, so the restore did run.
    EXPECT_EQ(Column("SELECT v FROM ur_safe.t WHERE id = 2"), std::vector<std::string>{"two"});

    // The usual restore of the safety backup undoes the restore (the table the older backup
    // did not know stayed meanwhile, as restores leave other tables alone).
    RecordingUi again;
    RestoreOutcome undo = RestoreAll(ConnectionStringFor("ur_safe"), r.safetyBackup, again);
    ASSERT_TRUE(undo.ok) << undo.error;
    EXPECT_EQ(Checksums("ur_safe"), changed);
    DropDatabase("ur_safe");
}

// Neither a missing database nor an empty one leaves anything to keep: no safety backup is
// reported and the folder stays empty.
TEST(UndoableRestore, NoSafetyBackupWhereThereIsNothingToLose) {
    RecreateDatabase("ur_none");
    Admin()->execute("CREATE TABLE ur_none.t (a INT)");
    TempDir folder, backups;
    const std::string file = Backup("ur_none", backups.str());
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists);
        DropDatabase("ur_none");
        if (exists) RecreateDatabase("ur_none"); // there, but without tables
        RecordingUi ui;
        RestoreOptions options;
        options.safetyFolder = folder.str();
        // The connection names no database; the target comes from the backup file.
        RestoreOutcome r = RestoreAll(ConnectionStringFor(""), file, options, ui);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.safetyBackup.empty());
        EXPECT_TRUE(folder.files().empty());
    }
    DropDatabase("ur_none");
}

TEST(UndoableRestore, ASafetyBackupThatCannotBeWrittenStopsTheRestore) {
    RecreateDatabase("ur_stop");
    auto c = Admin();
    c->execute("CREATE TABLE ur_stop.t (id INT PRIMARY KEY)");
    c->execute("INSERT INTO ur_stop.t VALUES (1)");
    TempDir dir;
    const std::string file = Backup("ur_stop", dir.str());
    c->execute("INSERT INTO ur_stop.t VALUES (2)");
    const auto before = Checksums("ur_stop");
    // A file where the folder should be: nothing can be written into it, not even by root.
    const std::string notAFolder = (dir.path() / "not a folder").string();
    WriteFile(notAFolder, "x");

    RecordingUi ui;
    RestoreOptions options;
    options.safetyFolder = notAFolder;
    RestoreOutcome r = RestoreAll(ConnectionStringFor("ur_stop"), file, options, ui);
    EXPECT_FALSE(r.ok);
    // No statement ran and exactly one report explains why; the row added after the backup is
    // still there.
    EXPECT_EQ(r.statements, 0);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].find("The safety backup of `ur_stop` could not be written"),
              std::string::npos)
        << ui.reports[0];
    EXPECT_NE(ui.reports[0].find("The restore did not start."), std::string::npos);
    EXPECT_EQ(Checksums("ur_stop"), before);
    DropDatabase("ur_stop");
}

TEST(UndoableRestore, SakilaUnderAnotherNameIsIdenticalAndTheOriginalUntouched) {
    DropDatabase("ur_sakila");
    DropDatabase("ur_sakila_copy");
    ASSERT_EQ(LoadSample("sakila", "ur_sakila"), 0);
    TempDir dir;
    const std::string file = Backup("ur_sakila", dir.str());
    const auto sums = Checksums("ur_sakila");
    const auto defs = Definitions("ur_sakila");
    // More than 20 definitions guards against Definitions reading nothing and comparing equal
    // trivially.
    ASSERT_GT(defs.size(), 20u);

    RecordingUi ui;
    RestoreOptions options;
    options.asDatabase = "ur_sakila_copy";
    options.safetyFolder = dir.str();
    // The connection names the original, yet asDatabase sends everything to the copy, which the
    // outcome reports.
    RestoreOutcome r = RestoreAll(ConnectionStringFor("ur_sakila"), file, options, ui);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.database, "ur_sakila_copy");
    EXPECT_TRUE(r.safetyBackup.empty()); // the copy did not exist

    EXPECT_EQ(Checksums("ur_sakila_copy"), sums);
    EXPECT_EQ(Definitions("ur_sakila_copy"), defs);
    // The original's data and definitions must be untouched by restoring under another name.
    EXPECT_EQ(Checksums("ur_sakila"), sums);
    EXPECT_EQ(Definitions("ur_sakila"), defs);
    // Again over the existing copy: now its safety backup is written.
    RecordingUi twice;
    r = RestoreAll(ConnectionStringFor("ur_sakila"), file, options, twice);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.safetyBackup.empty());
    // The safety backup of the copy selects the copy by its own name.
    EXPECT_NE(ReadFile(r.safetyBackup).find("USE `ur_sakila_copy`;"), std::string::npos);
    EXPECT_EQ(Checksums("ur_sakila_copy"), sums);
    DropDatabase("ur_sakila_copy");
    DropDatabase("ur_sakila");
}

TEST(UndoableRestore, ANameThatCannotBeMappedIsRefusedBeforeAnythingRuns) {
    RecreateDatabase("ur_dyn");
    auto c = Admin();
    c->execute("CREATE TABLE ur_dyn.t (a INT)");
    // The name sits inside a string passed to PREPARE, where no rename can reach it.
    c->execute("CREATE PROCEDURE ur_dyn.p() BEGIN PREPARE s FROM 'SELECT * FROM ur_dyn.t'; "
               "EXECUTE s; END");
    TempDir dir;
    const std::string file = Backup("ur_dyn", dir.str());
    DropDatabase("ur_dyn_copy");
    RecordingUi ui;
    RestoreOptions options;
    options.asDatabase = "ur_dyn_copy";
    RestoreOutcome r = RestoreAll(ConnectionStringFor(""), file, options, ui);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].find("`p`"), std::string::npos) << ui.reports[0];
    EXPECT_NE(ui.reports[0].find("cannot be mapped"), std::string::npos) << ui.reports[0];
    // The copy was never created, so the refusal came before any statement ran.
    EXPECT_TRUE(Column("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                       "'ur_dyn_copy'")
                    .empty());
    DropDatabase("ur_dyn");
}

TEST(UndoableRestore, ADrillOfAWholeFilePassesAndLeavesNoDatabase) {
    DropDatabase("ur_drill");
    ASSERT_EQ(LoadSample("sakila", "ur_drill"), 0);
    TempDir dir;
    const std::string file = Backup("ur_drill", dir.str());
    const auto sums = Checksums("ur_drill");
    RecordingUi ui;
    // A drill restores the file into a scratch database named quorvane_drill_..., compares it, and
    // drops it.
    DrillOutcome d = RunDrill(ConnectionStringFor(""), file, ui);
    EXPECT_TRUE(d.ok);
    for (auto& diff : d.differences)
        ADD_FAILURE() << diff;
    // rfind from position 0 returning 0 is a starts-with test.
    EXPECT_EQ(d.scratch.rfind("quorvane_drill_", 0), 0u);
    EXPECT_TRUE(DrillDatabases().empty());
    EXPECT_EQ(Checksums("ur_drill"), sums);

    // A statement that fails halfway through: the drill fails, and still leaves nothing.
    std::string text = ReadFile(file);
    const std::size_t at = text.find("INSERT INTO `film_actor`");
    ASSERT_NE(at, std::string::npos);
    // A statement that fails is added before the film_actor inserts, with the CRLF line end.
    text.insert(at, "UPDATE `no_such_table` SET a = 1;\r\n");
    const std::string bad = (dir.path() / "bad.sql").string();
    // Resealing keeps the end block valid, so the drill reaches the failing statement, whose error
    // becomes the first difference.
    WriteFile(bad, Reseal(text));
    RecordingUi ui2;
    d = RunDrill(ConnectionStringFor(""), bad, ui2);
    EXPECT_FALSE(d.ok);
    ASSERT_FALSE(d.differences.empty());
    EXPECT_NE(d.differences[0].find("no_such_table"), std::string::npos) << d.differences[0];
    EXPECT_TRUE(DrillDatabases().empty());

    // A cancel in the middle of the restore leaves nothing either.
    struct CancelOnceRestoring : RecordingUi {
        // yield answers true until a scratch drill database exists and false from then on. The
        // test expects that to end the drill as cancelled, still leaving no scratch database.
        bool yield() override { return DrillDatabases().empty(); }
    } cancelling;
    d = RunDrill(ConnectionStringFor(""), file, cancelling);
    EXPECT_TRUE(d.cancelled);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(DrillDatabases().empty());
    EXPECT_EQ(Checksums("ur_drill"), sums);
    DropDatabase("ur_drill");
}

// Quoted and bare old both become `new`, while `older`, strings, comments, a table or column named
// old, and a nameless ALTER DATABASE stay as they are. A name inside a PREPARE string is left and
// recorded as a problem. A doubled quote in a trigger string is left intact.
TEST(DatabaseRenameStatements, NamesOfTheOldDatabaseAreMappedWhereSafe) {
    struct Case {
        std::string in, out;
        bool problem;
    } cases[] = {
        {"USE `old`", "USE `new`", false},
        {"USE old", "USE `new`", false},
        {"CREATE DATABASE IF NOT EXISTS `old`", "CREATE DATABASE IF NOT EXISTS `new`", false},
        {"/*!40100 ALTER DATABASE `old` CHARACTER SET latin1 */",
         "/*!40100 ALTER DATABASE `new` CHARACTER SET latin1 */", false},
        {"ALTER DATABASE CHARACTER SET latin1", "ALTER DATABASE CHARACTER SET latin1", false},
        {"DROP DATABASE IF EXISTS old", "DROP DATABASE IF EXISTS `new`", false},
        {"USE `older`", "USE `older`", false},
        {"INSERT INTO `old`.`t` VALUES('old.t', 'USE old')",
         "INSERT INTO `new`.`t` VALUES('old.t', 'USE old')", false},
        {"CREATE VIEW v AS SELECT old.t.a FROM old . t /* old.t */",
         "CREATE VIEW v AS SELECT `new`.t.a FROM `new` . t /* old.t */", false},
        {"CREATE TABLE `old` (old INT)", "CREATE TABLE `old` (old INT)", false},
        {"SELECT `t`.`old` FROM t", "SELECT `t`.`old` FROM t", false},
        {"CREATE PROCEDURE p() BEGIN PREPARE s FROM 'SELECT * FROM old.t'; EXECUTE s; END",
         "CREATE PROCEDURE p() BEGIN PREPARE s FROM 'SELECT * FROM old.t'; EXECUTE s; END", true},
        {"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 'it''s'",
         "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 'it''s'", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        DatabaseRename rename("old", "new");
        // The line passed, 7, only matters for problem texts.
        EXPECT_EQ(rename.apply(c.in, 7), c.out);
        EXPECT_EQ(!rename.problems().empty(), c.problem);
    }
}
