/*
 * Tests RestoreAll against a live server by building databases with awkward values, names,
 * triggers and routines, then taking them through our own backup, mariadb-dump files or the sample
 * scripts, dropping them and restoring. After each restore the test compares a Snapshot of CREATE
 * statements, checksums and, when asked, trigger and routine bodies. Hand-written scripts check
 * how statements are counted, CR LF line endings, transactions opened by the file, and reports
 * that name the failing line and RestoreAll step. A checkpoint hook stops a restore partway. Each
 * test creates and drops its own database, so the tests share only the server and, while
 * installed, the static hook.
 */
#include "engine/restore/Restore.h"
#include "engine/backup/Backup.h"
#include "engine/core/Yielder.h"
#include "tests/support/Runs.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Holds everything a round trip must preserve, so EXPECT_EQ can compare a whole database before
// and after.
struct Snapshot {
    // Maps are keyed by object name, so their order is stable. programs stays empty unless asked
    // for, so two such snapshots ignore triggers and routines.
    std::map<std::string, std::string> creates, checksums, programs;
    bool operator==(const Snapshot& o) const {
        return creates == o.creates && checksums == o.checksums && programs == o.programs;
    }
};

// gtest finds this overload to print a Snapshot when a comparison fails. Program keys already
// carry "trigger" or the routine type, so they get no extra prefix.
void PrintTo(const Snapshot& s, std::ostream* os) {
    for (auto& [name, text] : s.creates)
        *os << "\n" << name << ": " << text;
    for (auto& [name, sum] : s.checksums)
        *os << "\nchecksum " << name << ": " << sum;
    for (auto& [name, text] : s.programs)
        *os << "\n" << name << ": " << text;
}

// Triggers and stored routines with their bodies.
std::map<std::string, std::string> Programs(const std::string& db) {
    auto c = Admin();
    // The escaped and quoted name is built once and used in both halves of the UNION.
    const std::string q = "'" + c->escape(db) + "'";
    std::map<std::string, std::string> out;
    // Keys are "trigger name" or the ROUTINE_TYPE plus name, such as "PROCEDURE counted", so a
    // trigger never collides with a routine. A trigger's value also holds its timing, event and
    // table, so moving it elsewhere changes the snapshot.
    for (auto& r :
         c->query("SELECT CONCAT('trigger ', TRIGGER_NAME), CONCAT_WS(' ', ACTION_TIMING, "
                  "EVENT_MANIPULATION, EVENT_OBJECT_TABLE, ACTION_STATEMENT) FROM "
                  "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " +
                  q +
                  " UNION ALL SELECT CONCAT(ROUTINE_TYPE, ' ', ROUTINE_NAME), "
                  "ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE "
                  "ROUTINE_SCHEMA = " +
                  q))
        out[r[0]] = r[1];
    return out;
}

Snapshot Take(const std::string& db, bool withPrograms = false) {
    Snapshot s{CreateStatements(db), Checksums(db), {}};
    if (withPrograms) s.programs = Programs(db);
    return s;
}

bool DatabaseExists(const std::string& db) {
    auto c = Admin();
    // True when the server lists any database matching the escaped name as a LIKE pattern.
    return !c->query("SHOW DATABASES LIKE '" + c->escape(db) + "'").empty();
}

std::string Count(const std::string& table) {
    // The table name goes into the SQL unquoted, so callers pass "db.table". The count comes back
    // as text to compare with literals such as "1999", or as "" if no row returns.
    auto rows = Admin()->query("SELECT COUNT(*) FROM " + table);
    return rows.empty() ? "" : rows[0][0];
}

// With the default empty name, the script's own CREATE DATABASE and USE decide where everything
// goes.
RestoreOutcome Restore(const std::string& file, RecordingUi& ui, const std::string& db = "") {
    return RestoreAll(ConnectionStringFor(db), file, ui);
}

// Backs up with SaveAll, drops the database and restores it: everything must come back.
void ExpectRoundTrip(const std::string& db, bool withPrograms = false) {
    // Asserting a non-empty schema stops an empty database from passing the comparison vacuously.
    const Snapshot before = Take(db, withPrograms);
    ASSERT_FALSE(before.creates.empty());
    TempDir dir;
    const std::string file = TakeNamedBackup(db, dir.str());
    DropDatabase(db);
    // Confirms the drop, so the restore must recreate the database itself rather than fill an
    // existing one.
    ASSERT_FALSE(DatabaseExists(db));
    RecordingUi ui;
    RestoreOutcome out = Restore(file, ui, db); // the connection names the missing database
    EXPECT_TRUE(out.ok) << out.error;
    // A successful restore must also report nothing to the user.
    EXPECT_TRUE(ui.reports.empty()) << FirstReport(ui);
    EXPECT_GT(out.statements, 0);
    EXPECT_EQ(Take(db, withPrograms), before);
}

// Every byte value from 0 to 255 in order, including NUL and bytes that are not valid UTF-8.
std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s;
}

// A database of values that are easy to get wrong in a script.
void CreateTricky(const std::string& db) {
    RecreateDatabase(db);
    auto c = Admin();
    c->execute("USE " + QuoteIdentifier(db));
    // This mode keeps the first row's explicit id 0 as 0 instead of generating one. It also drops
    // strict mode and the zero-date checks, which the '0000-00-00' values below need. The UTC time
    // zone stores 2038-01-19 03:14:07, the last TIMESTAMP, as written.
    c->execute("SET SESSION sql_mode='NO_AUTO_VALUE_ON_ZERO', time_zone='+00:00'");
    // The generated columns gv and gs are computed from id and vc, so a wrong id or vc also
    // changes their checksum.
    c->execute(R"(CREATE TABLE tricky (
        id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, txt LONGTEXT NULL, vc VARCHAR(200) NULL,
        blb LONGBLOB NULL, vb VARBINARY(300) NULL, ts TIMESTAMP NULL DEFAULT NULL,
        dt DATETIME(6) NULL, d DATE NULL, tm TIME(3) NULL, yr YEAR NULL,
        dec65 DECIMAL(65,30) NULL, dbl DOUBLE NULL, flt FLOAT NULL, b1 BIT(1) NULL,
        b64 BIT(64) NULL, en ENUM('a','Bee','MiXeD') NULL, st SET('x','Yy','zZ') NULL,
        gv BIGINT AS (id * 2) VIRTUAL, gs VARCHAR(210) AS (CONCAT('[', vc, ']')) STORED
        ) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4)");
    // Each text targets a way splitting or quoting a script can go wrong. The fourth is built with
    // an explicit length of 9 so its NUL bytes are not cut off at the first one.
    const std::vector<std::string> texts = {
        "O'Brien \"double\" `tick` C:\\tmp\\ and a trailing backslash \\",
        "semi;colon -- not a comment /* nor this */ # nor this; --x",
        "line1\r\nline2\n\nline4\r\n;\n-\n\r\n",
        std::string("nul\0byte\0", 9) + "\x1a ctrl-z",
        "\xF0\x9F\x98\x80 \xC3\xBCn\xC3\xAF \xF0\x9D\x84\x9E \xE6\x97\xA5\xE6\x9C\xAC",
        "|myseparaterz|",
        "\nDELIMITER ;;\nSELECT 1;;\nDELIMITER ;\n",
        "/*!40101 SET @x=1 */; */ /*",
        "'; DROP TABLE tricky; -- ",
        "\\",
        "\\'",
        "''",
        "\"\"",
        "`",
        "\t",
        " blanks around  ",
        "",
    };
    // With 17 texts, ids run from 0 to 16: 0 is explicit and the others come from AUTO_INCREMENT.
    // The same escaped text goes into txt, vc and blb.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string v = "'" + c->escape(texts[i]) + "'";
        c->execute("INSERT INTO tricky (id, txt, vc, blb) VALUES (" +
                   std::string(i == 0 ? "0" : "NULL") + ", " + v + ", " + v + ", " + v + ")");
    }
    // 256 bytes fit both blb and VARBINARY(300), so the escaped form is reused for each.
    const std::string all = c->escape(AllBytes());
    // Four rows: upper limits (DECIMAL with 35 integer and 30 fraction digits, TIME -838:59:59,
    // YEAR 2155, all 64 bits set); zero values with the smallest subnormal double 4.9e-324; lower
    // limits with negative zero; and all NULLs.
    c->execute("INSERT INTO tricky (txt, vc, blb, vb, ts, dt, d, tm, yr, dec65, dbl, flt, b1, b64, "
               "en, st) VALUES "
               "(NULL, 'edge', '" +
               all + "', '" + all +
               "', '2038-01-19 03:14:07', "
               "'9999-12-31 23:59:59.999999', '2024-02-29', '-838:59:59.000', 2155, "
               "'12345678901234567890123456789012345.123456789012345678901234567890', "
               "1.7976931348623157e308, 3.40282e38, b'1', 0xFFFFFFFFFFFFFFFF, 'MiXeD', 'x,zZ'),"
               "('zero', 'zero', '', '', '0000-00-00 00:00:00', '0000-00-00 00:00:00', "
               "'0000-00-00', '00:00:00', 0, '-0.000000000000000000000000000001', 4.9e-324, "
               "1.5, b'0', 0x8000000000000001, 'a', ''),"
               "('neg', 'neg', NULL, NULL, '1970-01-01 00:00:01', '1000-01-01 00:00:00', "
               "'1000-01-01', '838:59:59.999', 1901, 0, -0e0, -0.25, NULL, 0, 'Bee', 'Yy'),"
               "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
               "NULL, NULL, NULL)");
    c->execute("CREATE TABLE `semi;colon -- x` (`a``b` INT PRIMARY KEY, `c/*d` TEXT) "
               "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    c->execute("INSERT INTO `semi;colon -- x` VALUES (1, 'one;'), (2, NULL)");
    c->execute("CREATE TABLE plain_myisam (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=MyISAM");
    // A non-transactional engine, filled with 50 rows from MariaDB's sequence table.
    c->execute("INSERT INTO plain_myisam SELECT seq, CONCAT('m', seq) FROM seq_1_to_50");
    c->execute("CREATE TABLE many (id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=InnoDB");
    // 30000 rows, each value ending in a semicolon, make a table much larger than the rest.
    c->execute("INSERT INTO many SELECT seq, CONCAT('row ', seq, ';') FROM seq_1_to_30000");
    // Has a definition but no rows, so it must come back empty.
    c->execute("CREATE TABLE empty_table (id INT) ENGINE=InnoDB");
    // Restoring the view depends on tricky existing first.
    c->execute("CREATE VIEW v_tricky AS SELECT id, vc FROM tricky");
}

TEST(RestoreAll, OwnBackupOfTrickyValuesComesBackIdentical) {
    CreateTricky("rs_tricky");
    ExpectRoundTrip("rs_tricky");
    DropDatabase("rs_tricky");
}

// The server's own text form of a FLOAT keeps six significant digits.
TEST(RestoreAll, FloatsKeepAllTheirDigits) {
    RecreateDatabase("rs_float");
    Admin()->execute("CREATE TABLE rs_float.f (id INT PRIMARY KEY, v FLOAT) ENGINE=InnoDB");
    // 123456.789 has more than six significant digits. 16777216 is 2^24, the last point where
    // FLOAT holds every integer. The other two are near FLOAT's largest value and its smallest
    // normal value.
    Admin()->execute("INSERT INTO rs_float.f VALUES (1, 123456.789), (2, 16777216), "
                     "(3, 3.4028234e38), (4, 1.17549435e-38)");
    ExpectRoundTrip("rs_float");
    DropDatabase("rs_float");
}

// A name holding "*/" must not end a section comment early.
TEST(RestoreAll, NamesThatEndACommentRoundTrip) {
    RecreateDatabase("rs_star");
    Admin()->execute("CREATE TABLE rs_star.`a*/b` (id INT) ENGINE=InnoDB");
    Admin()->execute("CREATE VIEW rs_star.`v*/` AS SELECT id FROM rs_star.`a*/b`");
    Admin()->execute("INSERT INTO rs_star.`a*/b` VALUES (1)");
    ExpectRoundTrip("rs_star");
    DropDatabase("rs_star");
}

// Unlike our own backup, these dumps set up a trigger that appends '!' on insert. If that trigger
// fired while many was reloaded, its checksum would differ from before.
TEST(RestoreAll, MariadbDumpFilesRestore) {
    CreateTricky("rs_mdump");
    {
        auto c = Admin();
        c->execute("USE rs_mdump");
        c->execute("CREATE TRIGGER many_bi BEFORE INSERT ON many FOR EACH ROW BEGIN "
                   "SET NEW.v = CONCAT(NEW.v, '!'); SET @n = 1; END");
        c->execute("CREATE PROCEDURE counted(OUT n INT) BEGIN SELECT COUNT(*) INTO n FROM many; "
                   "END");
    }
    const Snapshot before = Take("rs_mdump", true);
    TempDir dir;
    // The first variant has no --routines, so its restore drops the procedure, and it must be
    // recreated before the second dump.
    const std::vector<std::string> variants = {"--databases rs_mdump",
                                               "--skip-extended-insert --routines --databases "
                                               "rs_mdump"};
    for (const std::string& options : variants) {
        // Each variant writes over the same file.
        const std::string file = dir.str() + "/mdump.sql";
        ASSERT_EQ(RunDump(options, file), 0) << options;
        DropDatabase("rs_mdump");
        RecordingUi ui;
        // No database in the connection. The --databases option makes the dump create and USE its
        // own.
        RestoreOutcome out = Restore(file, ui);
        EXPECT_TRUE(out.ok) << options << ": " << out.error;
        EXPECT_TRUE(ui.reports.empty()) << FirstReport(ui);
        Snapshot after = Take("rs_mdump", true);
        if (options.find("--routines") == std::string::npos)
            after.programs["PROCEDURE counted"] = before.programs.at("PROCEDURE counted");
        EXPECT_EQ(after, before) << options;
        if (options.find("--routines") == std::string::npos) {
            // Put the procedure back for the next variant.
            auto c = Admin();
            c->execute("USE rs_mdump");
            c->execute("CREATE PROCEDURE counted(OUT n INT) BEGIN SELECT COUNT(*) INTO n FROM "
                       "many; END");
        }
    }
    DropDatabase("rs_mdump");
}

TEST(RestoreAll, WorldSample) {
    const std::string script = TestDataDir() + "/world/world.sql";
    // The command-line client loads the reference copy, which has three tables.
    ASSERT_EQ(RunMariadbClient(script), 0);
    const Snapshot loaded = Take("world");
    ASSERT_EQ(loaded.checksums.size(), 3u);
    // Leaves world restored from our backup, so it is dropped before the sample file is read.
    ExpectRoundTrip("world");

    // The sample file itself, read by us instead of the command-line client.
    DropDatabase("world");
    RecordingUi ui;
    RestoreOutcome out = Restore(script, ui);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(ui.reports.empty()) << FirstReport(ui);
    EXPECT_EQ(Take("world"), loaded);
    // Checks the city table has 4079 rows, so a sample that loaded no rows would not pass.
    EXPECT_EQ(Count("world.city"), "4079");
    DropDatabase("world");
}

TEST(RestoreAll, SakilaSample) {
    const std::string schema = TestDataDir() + "/sakila/sakila-mv-schema.sql";
    const std::string data = TestDataDir() + "/sakila/sakila-mv-data.sql";
    // Comments inside routine bodies belong to their definitions; the client keeps them only
    // when asked to.
    ASSERT_EQ(RunWithClient("{mariadb} --comments < " + schema), 0);
    ASSERT_EQ(RunWithClient("{mariadb} --comments < " + data), 0);
    // Programs are included so triggers and routines are compared too.
    const Snapshot loaded = Take("sakila", true);
    ASSERT_EQ(loaded.checksums.size(), 16u);
    ASSERT_EQ(loaded.programs.size(), 12u); // 6 triggers, 3 procedures, 3 functions

    // Both sample files read by us, triggers and routines (DELIMITER ;; // $$) included.
    DropDatabase("sakila");
    for (const std::string& file : {schema, data}) {
        RecordingUi ui;
        RestoreOutcome out = Restore(file, ui);
        EXPECT_TRUE(out.ok) << file << ": " << out.error;
        EXPECT_TRUE(ui.reports.empty()) << FirstReport(ui);
    }
    EXPECT_EQ(Take("sakila", true), loaded);
    // Our own backup of the restored database must then round-trip too, routines and triggers
    // included.
    ExpectRoundTrip("sakila", true);
    DropDatabase("sakila");
}

TEST(RestoreAll, ScriptsInOtherShapes) {
    TempDir dir;
    // The ten statements are CREATE DATABASE, USE, CREATE TABLE, four INSERTs, CREATE PROCEDURE,
    // CALL and the versioned SET. The final INSERT has no semicolon. Comments and DELIMITER lines
    // do not count.
    const std::string body =
        "-- made by hand; not by a dump\n"
        "CREATE DATABASE IF NOT EXISTS rs_shapes;\nUSE rs_shapes;\n"
        "# a hash comment; with a semicolon\n"
        "CREATE TABLE t (id INT PRIMARY KEY, v TEXT) ENGINE=InnoDB;\n"
        "INSERT INTO t VALUES (1, 'a;b'), (2, '--x');\n"
        "INSERT INTO t VALUES (3, '\n;\n-\n');\n"
        "INSERT INTO t VALUES (4, /* dropped */ 'x');\n"
        "DELIMITER $$\n"
        "CREATE PROCEDURE add_row(IN n INT) BEGIN INSERT INTO t VALUES (n, 'p'); END$$\n"
        "DELIMITER ;\n"
        "CALL add_row(5);\n"
        "/*!40101 SET @a = 6 */;\n"
        "INSERT INTO t VALUES (@a, 'six')";
    // Every '\n' is replaced, including those inside row 3's value, so in the CR LF run that value
    // holds CR characters.
    for (const char* eol : {"\n", "\r\n"}) {
        std::string text;
        for (char c : body) {
            if (c == '\n')
                text += eol;
            else
                text += c;
        }
        const std::string file = dir.str() + "/shapes.sql";
        // A trailing whitespace-only line must not count as an eleventh statement.
        WriteFile(file, text + "\n  \n");
        DropDatabase("rs_shapes");
        RecordingUi ui;
        RestoreOutcome out = Restore(file, ui);
        EXPECT_TRUE(out.ok) << out.error;
        EXPECT_TRUE(ui.reports.empty()) << FirstReport(ui);
        EXPECT_EQ(out.statements, 10);
        // REPLACE strips the CRs, so both runs compare against the same expected text.
        auto rows = Admin()->query("SELECT GROUP_CONCAT(id, '=', REPLACE(v, '\\r', '') ORDER BY "
                                   "id SEPARATOR '|') FROM rs_shapes.t");
        // 4=x shows the inline comment is dropped, and 6=six shows the versioned comment's SET
        // ran.
        EXPECT_EQ(rows[0][0], "1=a;b|2=--x|3=\n;\n-\n|4=x|5=p|6=six")
            << (eol[0] == '\r' ? "CR LF" : "LF");
    }
    DropDatabase("rs_shapes");
}

// Rows are committed in batches of our own, except inside a transaction the file opens itself.
TEST(RestoreAll, TransactionsOfTheFileAreLeftToIt) {
    TempDir dir;
    const std::string file = dir.str() + "/transactions.sql";
    // Rows 1 to 3 are in the file's transaction and its ROLLBACK removes them. Rows 4 to 6 come
    // after it, so the final ROLLBACK must not remove them.
    WriteFile(file, "CREATE DATABASE IF NOT EXISTS rs_trx;\nUSE rs_trx;\n"
                    "CREATE TABLE t (id INT PRIMARY KEY) ENGINE=InnoDB;\n"
                    "START TRANSACTION;\nINSERT INTO t VALUES(1);\nINSERT INTO t VALUES(2);\n"
                    "SET @a = 1;\nINSERT INTO t VALUES(3);\nROLLBACK;\n"
                    "INSERT INTO t VALUES(4);\nINSERT INTO t VALUES(5);\nSET @b = 2;\n"
                    "INSERT INTO t VALUES(6);\nROLLBACK;\n");
    DropDatabase("rs_trx");
    RecordingUi ui;
    RestoreOutcome out = Restore(file, ui);
    EXPECT_TRUE(out.ok) << out.error;
    auto rows = Admin()->query("SELECT GROUP_CONCAT(id ORDER BY id) FROM rs_trx.t");
    // As one by one with autocommit: the rows outside the file's transaction stay.
    EXPECT_EQ(rows.at(0).at(0), "4,5,6");
    DropDatabase("rs_trx");
}

// Single-row INSERTs with a duplicate key at one row: the report names that row's line, and
// the rows before it stay while nothing after it runs.
TEST(RestoreAll, RefusedRowAmongMergedRowsIsNamedOnce) {
    TempDir dir;
    // Runs on both a transactional and a non-transactional engine; either must keep the rows
    // before the failure.
    for (const char* engine : {"InnoDB", "MyISAM"}) {
        std::string script = "CREATE DATABASE IF NOT EXISTS rs_refused;\nUSE rs_refused;\n"
                             "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=" +
                             std::string(engine) + ";\n";
        for (int i = 1; i <= 3000; ++i)
            script += "INSERT INTO `t` VALUES(" + std::to_string(i == 2000 ? 5 : i) + ", 'v" +
                      std::to_string(i) + "');\n";
        script += "CREATE TABLE after_failure (id INT);\n";
        const std::string file = dir.str() + "/refused.sql";
        WriteFile(file, script);
        DropDatabase("rs_refused");
        RecordingUi ui;
        RestoreOutcome out = Restore(file, ui);
        EXPECT_FALSE(out.ok) << engine;
        ASSERT_EQ(ui.reports.size(), 1u) << engine;
        const std::string& r = ui.reports[0];
        EXPECT_NE(r.find("Duplicate entry '5'"), std::string::npos) << r;
        // The report quotes the single statement as written in the file.
        EXPECT_NE(r.find("line 2003 of the file: INSERT INTO `t` VALUES(5, 'v2000')"),
                  std::string::npos)
            << r;
        EXPECT_NE(r.find("RestoreAll at line 130"), std::string::npos) << r;
        EXPECT_NE(out.error.find("2003"), std::string::npos) << out.error;
        EXPECT_EQ(Count("rs_refused.t"), "1999") << engine;
        // The three setup statements plus the 1999 inserts that succeeded.
        EXPECT_EQ(out.statements, 3 + 1999) << engine;
        // The CREATE TABLE on the line after the inserts must never run.
        EXPECT_TRUE(Admin()->query("SHOW TABLES FROM rs_refused LIKE 'after_failure'").empty());
    }
    DropDatabase("rs_refused");
}

TEST(RestoreAll, BrokenFilesAreReportedOnceWithTheirLine) {
    // says is text the report must contain. step is the number expected after "RestoreAll at
    // line".
    struct Broken {
        const char* name;
        std::string tail; // after three good rows on lines 4 to 6
        const char* says;
        int step;
    };
    const std::vector<Broken> cases = {
        {"syntax error",
         "UPDATE t SET v = 'u' WHERE id = 1;\nSELEC 1;\nINSERT INTO t VALUES(9, 'z');\n",
         "line 8 of the file: SELEC 1", 130},
        {"unknown variable among batched statements",
         "SET @a = 1;\nSET @b = 2;\nSET @@session.no_such_thing = 3;\nSET @c = 4;\n",
         "line 9 of the file: SET @@session.no_such_thing", 130},
        {"ends inside a quoted value", "INSERT INTO t VALUES(9, 'never closed);\n\n",
         "inside a text quoted with ' that begins at line 7", 122},
        {"delimiter without argument", "DELIMITER\nINSERT INTO t VALUES(9, 'z');\n",
         "DELIMITER at line 7", 122},
    };
    TempDir dir;
    for (const Broken& b : cases) {
        const std::string file = dir.str() + "/broken.sql";
        WriteFile(file, "CREATE DATABASE IF NOT EXISTS rs_broken;\nUSE rs_broken;\n"
                        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10));\n"
                        "INSERT INTO t VALUES(1, 'a');\nINSERT INTO t VALUES(2, 'b');\n"
                        "INSERT INTO t VALUES(3, 'c');\n" +
                            b.tail);
        DropDatabase("rs_broken");
        RecordingUi ui;
        RestoreOutcome out = Restore(file, ui);
        EXPECT_FALSE(out.ok) << b.name;
        ASSERT_EQ(ui.reports.size(), 1u) << b.name;
        EXPECT_NE(ui.reports[0].find(b.says), std::string::npos) << ui.reports[0];
        EXPECT_NE(ui.reports[0].find("RestoreAll at line " + std::to_string(b.step)),
                  std::string::npos)
            << ui.reports[0];
        EXPECT_EQ(Count("rs_broken.t"), "3") << b.name; // what ran before stays
        EXPECT_TRUE(Admin()->query("SELECT 1 FROM rs_broken.t WHERE id = 9").empty()) << b.name;
    }
    DropDatabase("rs_broken");
}

TEST(RestoreAll, NothingRunsWithoutAConnectionOrAFile) {
    TempDir dir;
    const std::string file = dir.str() + "/script.sql";
    WriteFile(file, "CREATE DATABASE rs_nothing;\n");
    DropDatabase("rs_nothing");

    // The connection names the database the script would create, but uses a wrong password.
    ConnectionDetails wrong = ServerDetails("rs_nothing");
    wrong.password = "wrong";
    RecordingUi ui;
    RestoreOutcome out = RestoreAll(BuildConnectionStringDatabaseFirst(wrong), file, ui);
    EXPECT_FALSE(out.ok);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].find("Access denied"), std::string::npos) << ui.reports[0];
    EXPECT_NE(ui.reports[0].find("RestoreAll at line 102"), std::string::npos) << ui.reports[0];
    // The database's absence shows that nothing from the script ran.
    EXPECT_FALSE(DatabaseExists("rs_nothing"));

    RecordingUi missing;
    // A correct connection with a missing file must give a single report naming the path.
    out = Restore(dir.str() + "/no such file.sql", missing);
    EXPECT_FALSE(out.ok);
    ASSERT_EQ(missing.reports.size(), 1u);
    EXPECT_NE(missing.reports[0].find("no such file.sql"), std::string::npos);
    EXPECT_NE(missing.reports[0].find("RestoreAll at line 104"), std::string::npos);
}

// Asks the restore to stop at its 1000th statement, whatever the machine's speed.
class StopAtStatement : public RecordingUi {
public:
    bool yield() override {
        RecordingUi::yield();
        return !stop;
    }
    // Static to fit the checkpoint hook's plain function signature. It reaches its state by
    // casting the ui it receives, which is valid only while a StopAtStatement is passed to
    // RestoreAll.
    static void hook(const char* point, UserInterface& ui) {
        auto& self = static_cast<StopAtStatement&>(ui);
        // Only "statement" checkpoints are counted. Once stop is set it stays set, so every later
        // yield returns false.
        if (std::string_view(point) == "statement" && ++self.statements == 1000) self.stop = true;
    }
    int statements = 0;
    bool stop = false;
};

TEST(RestoreAll, CancelStopsAndKeepsWhatRan) {
    TempDir dir;
    std::string script = "CREATE DATABASE IF NOT EXISTS rs_cancel;\nUSE rs_cancel;\n"
                         "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40));\n";
    // 300000 rows keep the restore far from finished when the 1000th statement is reached.
    for (int i = 1; i <= 300000; ++i)
        script += "INSERT INTO `t` VALUES('" + std::to_string(i) + "', 'some text for row " +
                  std::to_string(i) + "');\n";
    const std::string file = dir.str() + "/big.sql";
    WriteFile(file, script);
    for (int threads : {1, 2}) {
        DropDatabase("rs_cancel");
        StopAtStatement ui;
        // The hook is installed just around the call and removed right after, so it never sees
        // another test's ui.
        Yielder::setCheckpointHookForTesting(&StopAtStatement::hook);
        RestoreOptions options;
        options.threads = threads;
        RestoreOutcome out = RestoreAll(ConnectionStringFor(""), file, options, ui);
        Yielder::setCheckpointHookForTesting(nullptr);
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.cancelled);
        EXPECT_TRUE(ui.reports.empty()) << FirstReport(ui);
        EXPECT_EQ(ui.statements, 1000);
        // What was handed to the server before the stop ran, and nothing after it.
        const long long rows = std::stoll(Count("rs_cancel.t"));
        // At most 1000 statements minus the 3 setup ones can have inserted rows.
        EXPECT_LE(rows, 997) << threads;
        // The count of statements run must match what the server kept: the rows plus the three
        // setup statements.
        EXPECT_EQ(rows + 3, out.statements) << threads;
    }
    DropDatabase("rs_cancel");
}

} // namespace
