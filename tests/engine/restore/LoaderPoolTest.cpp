// A restore over several connections gives the database a restore over one connection gives; a
// failure on one connection stops them all and is told once; progress only moves forward.
#include "engine/backup/Backup.h"
#include "engine/restore/Restore.h"
#include "engine/restore/StatementRoute.h"
#include "tests/support/Runs.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Rows of one table go to another connection every few kilobytes, so that even small tables
// load side by side.
constexpr std::size_t kSmallChunk = 4096;

// Three maps, each from a name to its text, compared all together. PrintTo lets a failed
// comparison show them, each text cut to 300 characters.
struct Snapshot {
    std::map<std::string, std::string> creates, checksums, objects;
    bool operator==(const Snapshot& o) const {
        return creates == o.creates && checksums == o.checksums && objects == o.objects;
    }
};

// gtest looks up PrintTo next to the type, so a failed EXPECT_EQ of two Snapshots prints these
// texts instead of raw bytes.
void PrintTo(const Snapshot& s, std::ostream* os) {
    for (auto* part : {&s.creates, &s.checksums, &s.objects})
        for (auto& [name, text] : *part)
            *os << "\n" << name << ": " << text.substr(0, 300);
}

// SHOW CREATE of the triggers, routines and events, and the rows of the trigger-written log.
std::map<std::string, std::string> Objects(const std::string& db) {
    auto c = Admin();
    c->execute("USE " + QuoteIdentifier(db));
    std::map<std::string, std::string> out;
    auto create = [&](const std::string& kind, const std::string& name) {
        // at(0) throws if SHOW CREATE gives no row. Column 0 is the object's name, already in the
        // key, and stopping at index 5 leaves out later columns, such as a trigger's creation
        // time, which differs between loads.
        auto r = c->query("SHOW CREATE " + kind + " " + QuoteIdentifier(name)).at(0);
        std::string s;
        for (std::size_t i = 1; i < r.size() && i <= 5; ++i)
            s += r[i] + "|";
        out[kind + " " + name] = s;
    };
    for (auto& t : c->query("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
                            "TRIGGER_SCHEMA = DATABASE()"))
        create("TRIGGER", t[0]);
    for (auto& r : c->query("SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES "
                            "WHERE ROUTINE_SCHEMA = DATABASE()"))
        create(r[0], r[1]);
    for (auto& e : c->query("SELECT EVENT_NAME FROM information_schema.EVENTS WHERE "
                            "EVENT_SCHEMA = DATABASE()"))
        create("EVENT", e[0]);
    return out;
}

Snapshot Take(const std::string& db) {
    return {CreateStatements(db), Checksums(db), Objects(db)};
}

RestoreOutcome RestoreWith(const std::string& file, int threads, UserInterface& ui,
                           std::size_t chunk = kSmallChunk) {
    RestoreOptions options;
    options.threads = threads;
    options.chunkBytes = chunk;
    return RestoreAll(ConnectionStringFor(""), file, options, ui);
}

// Restores file into a dropped db over one connection, then over two and three: every result
// must be the first one. Answers the first one.
Snapshot ExpectSameAsOneConnection(const std::string& file, const std::string& db) {
    std::vector<Snapshot> got;
    std::vector<long long> statements;
    for (int threads : {1, 2, 3}) {
        // Each load starts from a dropped database, so nothing from the previous connection count
        // can carry over.
        DropDatabase(db);
        RecordingUi ui;
        RestoreOutcome out = RestoreWith(file, threads, ui);
        EXPECT_TRUE(out.ok) << threads << " connections: " << out.error;
        // A load can succeed and still report through the UI, so reports are checked on their own.
        EXPECT_TRUE(ui.reports.empty()) << FirstReport(ui);
        got.push_back(Take(db));
        statements.push_back(out.statements);
    }
    // This keeps three empty snapshots from passing as equal.
    EXPECT_FALSE(got[0].checksums.empty());
    EXPECT_EQ(got[1], got[0]) << "2 connections";
    EXPECT_EQ(got[2], got[0]) << "3 connections";
    // Equal statement counts show that splitting over connections neither loses nor repeats
    // statements.
    EXPECT_EQ(statements[1], statements[0]);
    EXPECT_EQ(statements[2], statements[0]);
    return got[0];
}

// What a restore has to keep in order: foreign keys in a cycle, a trigger that would write a
// log if it fired for the restored rows, AUTO_INCREMENT tables, a non-transactional table, a
// versioned one, views over views, routines and an event.
void CreateTorture(const std::string& db) {
    RecreateDatabase(db);
    auto c = Admin();
    c->execute("USE " + QuoteIdentifier(db));
    // The keys form a cycle, parent.partner to child.id and child.parent_id to parent.id, so
    // parent rows go in before the child rows they point at. That is only possible with checks
    // off.
    c->execute("SET SESSION foreign_key_checks = 0");
    c->execute("CREATE TABLE parent (id INT PRIMARY KEY, partner INT, note VARCHAR(40), "
               "KEY (partner)) ENGINE=InnoDB");
    c->execute("CREATE TABLE child (id INT PRIMARY KEY, parent_id INT NOT NULL, "
               "FOREIGN KEY (parent_id) REFERENCES parent (id)) ENGINE=InnoDB");
    c->execute("ALTER TABLE parent ADD FOREIGN KEY (partner) REFERENCES child (id)");
    // seq_1_to_N are the virtual tables of MariaDB's Sequence engine.
    c->execute("INSERT INTO parent SELECT seq, seq, CONCAT('p', seq) FROM seq_1_to_300");
    c->execute("INSERT INTO child SELECT seq, seq FROM seq_1_to_300");
    c->execute("CREATE TABLE big (id INT AUTO_INCREMENT PRIMARY KEY, k INT NOT NULL, "
               "v VARCHAR(100), UNIQUE KEY (k), KEY (v)) ENGINE=InnoDB");
    // The C++ "\\\\" reaches SQL as an escaped backslash, so each value holds quotes, a semicolon
    // and a backslash that a statement splitter must leave inside the string. 20000 such rows span
    // many 4096-byte chunks.
    c->execute("INSERT INTO big (k, v) SELECT seq * 7, CONCAT('row ''', seq, ''' ;\\\\ ', "
               "REPEAT('x', seq % 50)) FROM seq_1_to_20000");
    c->execute("CREATE TABLE log (n INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(100)) "
               "ENGINE=InnoDB");
    c->execute("INSERT INTO log (what) SELECT CONCAT('old ', seq) FROM seq_1_to_50");
    c->execute("CREATE TRIGGER big_ai AFTER INSERT ON big FOR EACH ROW "
               "INSERT INTO log (what) VALUES (CONCAT('big ', NEW.id))");
    // If this fired during a restore, each restored note would gain a second "+" and the checksums
    // would differ from the source.
    c->execute("CREATE TRIGGER parent_bi BEFORE INSERT ON parent FOR EACH ROW "
               "SET NEW.note = CONCAT(NEW.note, '+')");
    c->execute("CREATE TABLE plain_myisam (id INT AUTO_INCREMENT PRIMARY KEY, v TEXT) "
               "ENGINE=MyISAM");
    c->execute("INSERT INTO plain_myisam (v) SELECT REPEAT('m', seq % 300) FROM seq_1_to_3000");
    c->execute("CREATE TABLE hist (id INT PRIMARY KEY, v INT) ENGINE=InnoDB WITH SYSTEM "
               "VERSIONING");
    // The UPDATE of every third id writes 500/3 = 166 history rows, which backups and restores
    // must carry too.
    c->execute("INSERT INTO hist SELECT seq, seq FROM seq_1_to_500");
    c->execute("UPDATE hist SET v = v + 1 WHERE id % 3 = 0");
    c->execute("CREATE VIEW v_base AS SELECT id, k FROM big WHERE id % 2 = 0");
    c->execute("CREATE VIEW v_mid AS SELECT COUNT(*) AS n, MAX(k) AS top FROM v_base");
    c->execute("CREATE VIEW v_top AS SELECT v_mid.n, parent.note FROM v_mid JOIN parent ON "
               "parent.id = v_mid.n % 300 + 1");
    c->execute("CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2");
    c->execute("CREATE PROCEDURE fill(IN n INT) BEGIN INSERT INTO log (what) VALUES "
               "(CONCAT('fill ', twice(n))); END");
    // DISABLE keeps the event from running and changing log during the test.
    c->execute("CREATE EVENT tidy ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM log WHERE n < 0");
}

// The sample's two scripts as one, for a database of another name.
std::string SakilaScript(const std::string& asName, const TempDir& dir) {
    std::string script;
    // \b matches only the whole word, and lines starting with "--" are left as they are.
    const std::regex name("\\bsakila\\b");
    for (const char* f : {"sakila/sakila-mv-schema.sql", "sakila/sakila-mv-data.sql"}) {
        std::istringstream in(ReadFile(TestDataDir() + "/" + f));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("--", 0) != 0) line = std::regex_replace(line, name, asName);
            script += line + '\n';
        }
    }
    const std::string path = dir.str() + "/sakila.sql";
    WriteFile(path, script);
    return path;
}

TEST(ParallelRestore, SakilaScriptsAndOurBackupOfThem) {
    TempDir dir;
    const std::string script = SakilaScript("pr_sakila", dir);
    const Snapshot loaded = ExpectSameAsOneConnection(script, "pr_sakila");
    // Objects' key count is checked against the comment's split of triggers and routines.
    EXPECT_EQ(loaded.checksums.size(), 16u);
    EXPECT_EQ(loaded.objects.size(), 12u); // 6 triggers, 3 procedures, 3 functions
    const std::string ours = TakeNamedBackup("pr_sakila", dir.str());
    // A backup taken by this program of the loaded sample must restore to the very snapshot the
    // scripts gave.
    EXPECT_EQ(ExpectSameAsOneConnection(ours, "pr_sakila"), loaded);
    DropDatabase("pr_sakila");
}

TEST(ParallelRestore, TortureCasesInOurBackupAndInMariadbDumps) {
    CreateTorture("pr_torture");
    const Snapshot source = Take("pr_torture");
    TempDir dir;
    const std::string ours = TakeNamedBackup("pr_torture", dir.str());
    // Our own backup must reproduce the source exactly, triggers and history included.
    EXPECT_EQ(ExpectSameAsOneConnection(ours, "pr_torture"), source);
    // The dumps are run with the default multi-row inserts and with one INSERT per row. They are
    // only checked to agree across connection counts, not against the source.
    for (const std::string options : {"", "--skip-extended-insert "}) {
        const std::string file = dir.str() + "/mdump.sql";
        ASSERT_EQ(RunDump(options + "--routines --events --databases pr_torture", file), 0);
        ExpectSameAsOneConnection(file, "pr_torture");
    }
    DropDatabase("pr_torture");
}

// Rows spread over every connection, with one bad statement among them.
TEST(ParallelRestore, AFailureStopsEveryConnectionAndIsReportedOnce) {
    struct Case {
        const char* name;
        std::string bad;  // the statement on line 4004
        const char* says; // in the report
    };
    const std::vector<Case> cases = {
        {"row among rows", "INSERT INTO `t` VALUES(4001, 'v', 'one too many');",
         "Column count doesn't match"},
        {"statement among rows", "CREATE TABLE t (id INT);", "already exists"},
        {"setting for every connection", "SET @@session.no_such_thing = 3;", "no_such_thing"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string script = "CREATE DATABASE IF NOT EXISTS pr_fail;\nUSE pr_fail;\n"
                             "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=InnoDB;\n";
        for (int i = 1; i <= 8000; ++i) {
            script += i == 4001 ? c.bad
                                : "INSERT INTO `t` VALUES(" + std::to_string(i) + ", 'value " +
                                      std::to_string(i) + "');";
            script += '\n';
        }
        script += "CREATE TABLE after_failure (id INT);\n";
        const std::string file = dir.str() + "/fail.sql";
        WriteFile(file, script);
        // One connection gives the ordered baseline, and three let the bad statement meet rows
        // queued on other connections.
        for (int threads : {1, 3}) {
            DropDatabase("pr_fail");
            RecordingUi ui;
            RestoreOutcome out = RestoreWith(file, threads, ui);
            EXPECT_FALSE(out.ok) << c.name;
            // Even with three connections exactly one report may appear.
            ASSERT_EQ(ui.reports.size(), 1u) << c.name << ", " << threads << " connections";
            const std::string& r = ui.reports[0];
            EXPECT_NE(r.find(c.says), std::string::npos) << r;
            // The report quotes the script line and at least the statement's first 20 characters.
            EXPECT_NE(r.find("line 4004 of the file: " + c.bad.substr(0, 20)), std::string::npos)
                << r;
            EXPECT_NE(out.error.find("line 4004"), std::string::npos) << out.error;
            // What ran before the failure stays; with several connections, what another one
            // still had queued is dropped, and the next table's structure may be in already
            // (it goes in while the last rows of the table before still load).
            if (threads == 1) {
                // With one connection statements run in file order, so row 4000 is in and
                // after_failure never gets made.
                EXPECT_FALSE(Admin()->query("SELECT 1 FROM pr_fail.t WHERE id = 4000").empty());
                EXPECT_TRUE(Admin()->query("SHOW TABLES FROM pr_fail LIKE 'after_failure'").empty())
                    << c.name;
            }
        }
    }
    DropDatabase("pr_fail");
}

// The duplicate may reach the server before the row it repeats, on another connection: either
// way the server's refusal is what the report says.
TEST(ParallelRestore, ADuplicateAcrossConnectionsIsReportedAsSuch) {
    TempDir dir;
    std::string script = "CREATE DATABASE IF NOT EXISTS pr_dup;\nUSE pr_dup;\n"
                         "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=InnoDB;\n";
    // Row 6000 repeats id 5. With 4096-byte chunks the two rows can go to different connections,
    // and either may reach the server first.
    for (int i = 1; i <= 8000; ++i)
        script += "INSERT INTO `t` VALUES(" + std::to_string(i == 6000 ? 5 : i) + ", 'value " +
                  std::to_string(i) + "');\n";
    script += "CREATE TABLE after_failure (id INT);\n";
    const std::string file = dir.str() + "/dup.sql";
    WriteFile(file, script);
    DropDatabase("pr_dup");
    RecordingUi ui;
    RestoreOutcome out = RestoreWith(file, 3, ui);
    EXPECT_FALSE(out.ok);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].find("Duplicate entry '5'"), std::string::npos) << ui.reports[0];
    DropDatabase("pr_dup");
}

// Each progress report is kept in order for ExpectForwardTo100.
class ProgressUi : public RecordingUi {
public:
    void progress(const Progress& p) override { seen.push_back(p); }
    std::vector<Progress> seen;
};

// Every field must never fall between reports, the last must be exactly 100, and no earlier report
// may reach 100.
void ExpectForwardTo100(const std::vector<Progress>& seen, const char* job) {
    ASSERT_FALSE(seen.empty()) << job;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].percent, seen[i - 1].percent) << job << " report " << i;
        EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone) << job << " report " << i;
        EXPECT_GE(seen[i].rows, seen[i - 1].rows) << job << " report " << i;
        EXPECT_GE(seen[i].tablesDone, seen[i - 1].tablesDone) << job << " report " << i;
    }
    EXPECT_EQ(seen.back().percent, 100) << job;
    for (std::size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_LT(seen[i].percent, 100) << job << ": 100 % before the end, report " << i;
}

TEST(ParallelRestore, ProgressOfBackupAndRestoreGoesForwardTo100) {
    CreateTorture("pr_progress");
    TempDir dir;
    ProgressUi backupUi;
    BackupOutcome b = SaveAll(BackupRequestFor("pr_progress", dir.str()), backupUi);
    ASSERT_TRUE(b.ok) << b.error;
    ExpectForwardTo100(backupUi.seen, "backup");
    EXPECT_EQ(backupUi.seen.back().tablesDone, 6);
    EXPECT_EQ(backupUi.seen.back().tablesTotal, 6);
    // The six tables are parent, child, big, log, plain_myisam and hist, with the views not
    // counted. The row sum adds hist's 166 history rows, 500/3, for a total of 24316.
    EXPECT_EQ(backupUi.seen.back().rows, 300 + 300 + 20000 + 50 + 3000 + 500 + 500 / 3);
    for (const Progress& p : backupUi.seen)
        EXPECT_EQ(p.job, Progress::Job::Backup);

    for (int threads : {1, 2}) {
        ProgressUi ui;
        RestoreOutcome r = RestoreWith(b.path, threads, ui);
        ASSERT_TRUE(r.ok) << r.error;
        ExpectForwardTo100(ui.seen, "restore");
        const auto size = static_cast<long long>(std::filesystem::file_size(b.path));
        // Restore progress is measured in bytes of the backup file, and it ends on the file's
        // exact size.
        EXPECT_EQ(ui.seen.back().bytesDone, size);
        EXPECT_EQ(ui.seen.back().bytesTotal, size);
        for (const Progress& p : ui.seen)
            EXPECT_EQ(p.job, Progress::Job::Restore);
    }
    DropDatabase("pr_progress");
}

TEST(StatementRoute, WhereStatementsMayGo) {
    struct Case {
        const char* statement;
        Route route;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO `t` VALUES(1, 'a')", Route::Rows},
        {"insert t (a, `b c`) values (1, 2), (3, 4)", Route::Rows},
        {"INSERT INTO db.`t` VALUE (1)", Route::Rows},
        {"INSERT IGNORE INTO t VALUES (1)", Route::Serial},
        {"INSERT INTO t SELECT * FROM u", Route::Serial},
        {"INSERT INTO t SET a = 1", Route::Serial},
        {"INSERT INTO t VALUES (@x := 1)", Route::Alone},
        {"REPLACE INTO t VALUES (1)", Route::Serial},
        {"/*!40101 SET NAMES utf8mb4 */", Route::Session},
        {"SET @OLD_FK=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0", Route::Session},
        {"USE `db`", Route::Session},
        {"SET STATEMENT max_statement_time=1 FOR INSERT INTO t VALUES (1)", Route::Alone},
        {"SET @id = LAST_INSERT_ID()", Route::Alone},
        {"LOCK TABLES `t` WRITE", Route::Skip},
        {"UNLOCK TABLES", Route::Skip},
        {"/*!40000 ALTER TABLE `t` DISABLE KEYS */", Route::Serial},
        {"CREATE TABLE t (a INT)", Route::Serial},
        {"CREATE TEMPORARY TABLE t (a INT)", Route::Alone},
        {"DROP TEMPORARY TABLE t", Route::Alone},
        {"CREATE TRIGGER x BEFORE INSERT ON t FOR EACH ROW SET @n := 1", Route::Serial},
        {"START TRANSACTION", Route::Alone},
        {"BEGIN", Route::Alone},
        {"CALL p()", Route::Alone},
        {"SELECT 1", Route::Alone},
        {"COMMIT", Route::Serial},
        {"/*M!999999\\- enable the sandbox mode */ \n/*!40101 SET NAMES utf8mb4 */",
         Route::Session},
    };
    for (const Case& c : cases) {
        InsertShape shape;
        // {} are the default quote rules, and the shape is filled only for Rows.
        EXPECT_EQ(RouteOf(c.statement, {}, shape), c.route) << c.statement;
    }
    InsertShape shape;
    // The doubled backtick decodes to one, the schema is split off, and both quoted and bare
    // column names are read.
    ASSERT_EQ(RouteOf("insert into `d`.`t``x` (`a`, b) values (1,2)", {}, shape), Route::Rows);
    EXPECT_EQ(shape.schema, "d");
    EXPECT_EQ(shape.table, "t`x");
    EXPECT_EQ(shape.columns, (std::vector<std::string>{"a", "b"}));
}

// A table's structure may go in while rows of other tables still load.
TEST(StatementRoute, TablesAStatementDefines) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* statement;
        std::optional<Names> names;
    };
    // Names come back lowercased without their schema. A create that references or copies another
    // table, OR REPLACE, temporary tables, views, triggers, ALTER and a malformed DROP give no
    // names.
    const std::vector<Case> cases = {
        {"DROP TABLE IF EXISTS `Orders`", Names{"orders"}},
        {"drop table a, `db`.`B`, c", Names{"a", "b", "c"}},
        {"CREATE TABLE `t` (\n  `id` int NOT NULL\n) ENGINE=InnoDB", Names{"t"}},
        {"CREATE TABLE IF NOT EXISTS d.t (id INT)", Names{"t"}},
        {"CREATE TABLE c (id INT, FOREIGN KEY (id) REFERENCES p (id))", std::nullopt},
        {"CREATE TABLE c (id INT) SELECT 1 AS id", std::nullopt},
        {"CREATE TABLE c LIKE p", std::nullopt},
        {"CREATE OR REPLACE TABLE c (id INT)", std::nullopt},
        {"CREATE TEMPORARY TABLE c (id INT)", std::nullopt},
        {"DROP TEMPORARY TABLE c", std::nullopt},
        {"DROP VIEW v", std::nullopt},
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW SET @a = 1", std::nullopt},
        {"ALTER TABLE t ADD KEY (a)", std::nullopt},
        {"DROP TABLE IF t", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefinedTables(c.statement, {}), c.names) << c.statement;
}

TEST(StatementRoute, RowsOfLiteralsOnly) {
    constexpr auto none = std::string_view::npos;
    struct Case {
        const char* rows;
        std::size_t field;
        bool literal;
    };
    // field is the column that must hold a value. In these cases a 0 or a NULL there fails, while
    // a quoted "7" passes, and none checks no column. Functions, variables, expressions, ON
    // DUPLICATE KEY, missing commas and unclosed strings all fail.
    const std::vector<Case> cases = {
        {"(1, 'a', NULL, -2.5e-3, 0x1F, X'ab', _binary 'x', b'01', TRUE, DEFAULT)", none, true},
        {"('1', 'it''s', \"q\\\"\"),('2','b','c')", 0, true},
        {" (1) , (2) ", 0, true},
        {"(0, 'zero leaves the value to the server')", 0, false},
        {"(NULL, 'so does NULL')", 0, false},
        {"('7', 'x'), (NULL, 'y')", 0, false},
        {"(1, NOW())", none, false},
        {"(1, @v)", none, false},
        {"(1, 'a') ON DUPLICATE KEY UPDATE a = 1", none, false},
        {"(1, 'a'", none, false},
        {"(1, 'a') (2, 'b')", none, false},
        {"(1, 1 + 1)", none, false},
        {R"(('a\'b', 'c\\', 'd\'''e'), ('', '\\\''))", none, true},
        {R"(('never closed\'))", none, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiteralRows(c.rows, {}, c.field), c.literal) << c.rows;
    // Without backslash escapes a backslash is a character like any other.
    QuoteRules plain;
    plain.backslashEscapes = false;
    // Without backslash escapes "\'" closes the string, so the rows are whole. With the default
    // rules the quote is escaped and the string never closes.
    EXPECT_TRUE(LiteralRows(R"(('ends in \', 'x'))", plain, none));
    EXPECT_FALSE(LiteralRows(R"(('ends in \', 'x'))", {}, none));
}

} // namespace
