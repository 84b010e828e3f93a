// Backups that keep every object and value, and say what they could not keep.
#include "engine/backup/Backup.h"
#include "engine/backup/DumpAccess.h"
#include "engine/backup/DumpReferences.h"
#include "engine/restore/Restore.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>

using namespace quorvane;
using namespace quorvane::test;

namespace {

class WarningUi : public RecordingUi {
public:
    void warn(const std::string& text) override { warnings.push_back(text); }
    std::vector<std::string> warnings;
};

struct Backup {
    BackupOutcome outcome;
    std::vector<std::string> warned; // what the host was told
    std::vector<std::string> reports;
};

Backup BackUp(const BackupRequest& request) {
    WarningUi ui;
    Backup b;
    b.outcome = SaveAll(request, ui);
    b.warned = ui.warnings;
    b.reports = ui.reports;
    return b;
}

bool AnyContains(const std::vector<std::string>& lines, std::initializer_list<const char*> parts) {
    for (auto& l : lines) {
        bool all = true;
        for (const char* p : parts)
            all = all && l.find(p) != std::string::npos;
        if (all) return true;
    }
    return false;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (auto& l : lines)
        out += l + "\n";
    return out;
}

void Exec(const std::string& db, std::initializer_list<std::string> statements) {
    auto c = Admin();
    if (!db.empty()) c->execute("USE " + QuoteIdentifier(db));
    for (auto& s : statements)
        c->execute(s);
}

void EnsureEngine(const std::string& engine, const std::string& plugin) {
    auto c = Admin();
    auto rows = c->query("SELECT 1 FROM information_schema.ENGINES WHERE ENGINE = '" + engine +
                         "' AND SUPPORT IN ('YES', 'DEFAULT')");
    if (rows.empty()) c->execute("INSTALL SONAME '" + plugin + "'");
}

// Backs the database up without a warning, then plays the file back through the stock client and
// through our restorer, each into a dropped database; `extra` gives what else must match.
void ExpectRoundTripBothWays(const std::string& db,
                             const std::function<std::string()>& extra = nullptr) {
    const auto sums = Checksums(db);
    const auto creates = CreateStatements(db);
    const std::string more = extra ? extra() : "";
    TempDir dir;
    auto b = BackUp(BackupRequestFor(db, dir.str()));
    ASSERT_TRUE(b.outcome.ok) << b.outcome.error;
    EXPECT_TRUE(b.warned.empty()) << Joined(b.warned);

    DropDatabase(db);
    ASSERT_EQ(RunMariadbClient(b.outcome.path), 0);
    EXPECT_EQ(Checksums(db), sums) << "stock client";
    EXPECT_EQ(CreateStatements(db), creates) << "stock client";
    if (extra) {
        EXPECT_EQ(extra(), more) << "stock client";
    }

    DropDatabase(db);
    RecordingUi ui;
    auto r = RestoreAll(ConnectionStringFor(""), b.outcome.path, ui);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Checksums(db), sums) << "restorer";
    EXPECT_EQ(CreateStatements(db), creates) << "restorer";
    if (extra) {
        EXPECT_EQ(extra(), more) << "restorer";
    }
}

std::string Rows(const std::string& sql) {
    std::string out;
    for (auto& row : Admin()->query(sql)) {
        for (auto& v : row)
            out += v + "|";
        out += "\n";
    }
    return out;
}

} // namespace

TEST(DumpCompleteness, ViewCallingNextvalAndViewsOverViewsRoundTrip) {
    RecreateDatabase("dc_views");
    // A view named before the view it reads is created over that view's placeholder table.
    Exec("dc_views",
         {"CREATE SEQUENCE s", "CREATE VIEW v_next AS SELECT NEXTVAL(s) AS n",
          // Named before its sequence, which must exist when it is created.
          "CREATE SEQUENCE z_seq", "CREATE TABLE a_tab (id int DEFAULT NEXTVAL(z_seq), v int)",
          "INSERT INTO a_tab (v) VALUES (1), (2)",
          "CREATE TABLE t1 (id int PRIMARY KEY, f GEOMETRY)",
          "INSERT INTO t1 VALUES (1, POINT(1, 1)), (2, ST_GeomFromText("
          "'POLYGON((0 0, 0 2, 2 2, 2 0, 0 0))'))",
          "CREATE VIEW b_geo AS SELECT id, f FROM t1",
          "CREATE VIEW a_contains AS SELECT id, ST_CONTAINS(f, POINT(1, 1)) AS c "
          "FROM b_geo",
          "CREATE TABLE t2 (i INET6, n varchar(20) CHARACTER SET latin1 COLLATE "
          "latin1_bin)",
          "INSERT INTO t2 VALUES ('::1', 'x'), (NULL, 'y')",
          "CREATE VIEW b_inet AS SELECT i, n FROM t2",
          "CREATE VIEW a_inet AS SELECT COALESCE(i, '::2') AS j, CONCAT(n, "
          "_latin1'z' COLLATE latin1_bin) AS m FROM b_inet"});
    ExpectRoundTripBothWays("dc_views", [] {
        return Rows("SELECT * FROM dc_views.a_contains ORDER BY id") +
               Rows("SELECT * FROM dc_views.a_inet ORDER BY m");
    });
    DropDatabase("dc_views");
}

TEST(DumpCompleteness, MergeAndFederatedTablesKeepStructureOnly) {
    EnsureEngine("FEDERATED", "ha_federatedx");
    RecreateDatabase("dc_merge");
    RecreateDatabase("dc_remote");
    Exec("dc_remote", {"CREATE TABLE r (id int PRIMARY KEY, v varchar(10))",
                       "INSERT INTO r VALUES (1, 'one'), (2, 'two')"});
    Exec("dc_merge",
         {"CREATE TABLE p1 (a int) ENGINE=MyISAM", "CREATE TABLE p2 (a int) ENGINE=MyISAM",
          "INSERT INTO p1 VALUES (1), (2)", "INSERT INTO p2 VALUES (3)",
          // Named before its parts, so a restore creates it first.
          "CREATE TABLE m (a int) ENGINE=MRG_MyISAM UNION=(p1, p2) INSERT_METHOD=LAST",
          "CREATE TABLE fed (id int PRIMARY KEY, v varchar(10)) ENGINE=FEDERATED "
          "CONNECTION='mysql://quorvane:pa;ss@127.0.0.1:" +
              ServerDetails().port + "/dc_remote/r'"});
    TempDir dir;
    auto b = BackUp(BackupRequestFor("dc_merge", dir.str()));
    ASSERT_TRUE(b.outcome.ok) << b.outcome.error;
    const std::string text = ReadFile(b.outcome.path);
    EXPECT_EQ(text.find("INSERT INTO `m`"), std::string::npos);
    EXPECT_EQ(text.find("INSERT INTO `fed`"), std::string::npos);
    EXPECT_NE(text.find("CREATE TABLE `fed`"), std::string::npos);
    ExpectRoundTripBothWays("dc_merge", [] {
        return Rows("SELECT a FROM dc_merge.m ORDER BY a") +
               Rows("SELECT * FROM dc_merge.fed ORDER BY id") +
               Rows("SELECT COUNT(*) FROM dc_remote.r");
    });
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM dc_merge.m"), "3|\n");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM dc_remote.r"), "2|\n");
    DropDatabase("dc_merge");
    DropDatabase("dc_remote");
}

TEST(DumpCompleteness, DatabaseCommentSurvives) {
    DropDatabase("dc_comment");
    Admin()->execute("CREATE DATABASE dc_comment CHARACTER SET latin1 COMMENT 'Bob''s */ \\\\ db'");
    Exec("dc_comment", {"CREATE TABLE t (a int)"});
    const std::string sql =
        "SELECT SCHEMA_COMMENT, DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA "
        "WHERE SCHEMA_NAME = 'dc_comment'";
    ASSERT_EQ(Rows(sql), "Bob's */ \\ db|latin1|\n");
    ExpectRoundTripBothWays("dc_comment", [&] { return Rows(sql); });
    DropDatabase("dc_comment");
}

TEST(DumpCompleteness, EnumWithAnEmptyMemberKeepsItsIndexes) {
    RecreateDatabase("dc_enum");
    Exec("dc_enum", {"SET SESSION sql_mode = ''",
                     "CREATE TABLE e (id int PRIMARY KEY, x enum('', 'a'), "
                     "y enum('it''s', '', 'b') CHARACTER SET cp1251, z enum('a', 'b'))",
                     // '' the member, 0 the error value, then 'a' and NULL.
                     "INSERT INTO e VALUES (1, '', '', 'a'), (2, 0, 0, 0), (3, 'a', 'it''s', "
                     "'b'), (4, NULL, NULL, NULL), (5, 'bad', 'bad', 'bad')"});
    const std::string sql = "SELECT id, x + 0, y + 0, z + 0 FROM dc_enum.e ORDER BY id";
    const std::string expected = "1|1|2|1|\n2|0|0|0|\n3|2|1|2|\n4||||\n5|0|0|0|\n";
    ASSERT_EQ(Rows(sql), expected);
    ExpectRoundTripBothWays("dc_enum", [&] { return Rows(sql); });
    EXPECT_EQ(Rows(sql), expected);
    DropDatabase("dc_enum");
}

TEST(DumpCompleteness, ArchiveCounterAndLenientInnoDbOptionsRoundTrip) {
    EnsureEngine("ARCHIVE", "ha_archive");
    RecreateDatabase("dc_shapes");
    Exec("dc_shapes",
         {"CREATE TABLE ar (id int AUTO_INCREMENT PRIMARY KEY, v int) ENGINE=ARCHIVE",
          "INSERT INTO ar (v) VALUES (10), (20)",
          "CREATE TABLE ar_empty (id int AUTO_INCREMENT PRIMARY KEY) ENGINE=ARCHIVE "
          "AUTO_INCREMENT=7",
          "SET SESSION innodb_strict_mode = OFF",
          "CREATE TABLE lenient (a int) ENGINE=InnoDB ROW_FORMAT=DYNAMIC KEY_BLOCK_SIZE=16"});
    const auto counters = [] {
        return Rows("SELECT TABLE_NAME, AUTO_INCREMENT FROM information_schema.TABLES WHERE "
                    "TABLE_SCHEMA = 'dc_shapes' AND ENGINE = 'ARCHIVE' ORDER BY 1");
    };
    ASSERT_EQ(counters(), "ar|3|\nar_empty|7|\n");
    ExpectRoundTripBothWays("dc_shapes", counters);
    DropDatabase("dc_shapes");
}

TEST(DumpCompleteness, HistoryByTransactionIdsIsWarnedAbout) {
    RecreateDatabase("dc_trx");
    Exec("dc_trx", {"CREATE TABLE tv (a int, s bigint unsigned AS ROW START INVISIBLE, "
                    "e bigint unsigned AS ROW END INVISIBLE, PERIOD FOR SYSTEM_TIME(s, e)) "
                    "ENGINE=InnoDB WITH SYSTEM VERSIONING",
                    "INSERT INTO tv (a) VALUES (1)", "UPDATE tv SET a = 2"});
    TempDir dir;
    auto b = BackUp(BackupRequestFor("dc_trx", dir.str()));
    ASSERT_TRUE(b.outcome.ok) << b.outcome.error;
    EXPECT_TRUE(AnyContains(b.warned, {"`tv`", "transaction ids"})) << Joined(b.warned);
    EXPECT_EQ(b.outcome.warnings, b.warned);
    DropDatabase("dc_trx");
}

TEST(DumpCompleteness, NullableAutoIncrementColumnIsWarnedAbout) {
    RecreateDatabase("dc_autoinc");
    Exec("dc_autoinc", {"CREATE TABLE t (a int) ENGINE=MyISAM", "INSERT INTO t VALUES (1), (2)",
                        "ALTER TABLE t ADD b int AUTO_INCREMENT NULL UNIQUE"});
    TempDir dir;
    auto b = BackUp(BackupRequestFor("dc_autoinc", dir.str()));
    ASSERT_TRUE(b.outcome.ok) << b.outcome.error;
    ASSERT_EQ(b.warned.size(), 1u) << Joined(b.warned);
    EXPECT_NE(b.warned[0].find("column `b`"), std::string::npos) << b.warned[0];
    DropDatabase("dc_autoinc");
}

TEST(DumpCompleteness, RowLargerThanThePacketIsWarnedAndItsRestoreNamesTheSetting) {
    RecreateDatabase("dc_packet");
    Exec("dc_packet", {"CREATE TABLE big (id int PRIMARY KEY, v longtext)",
                       "INSERT INTO big VALUES (1, REPEAT('x', 1500000)), (2, 'small')"});
    auto admin = Admin();
    const std::string before = admin->query("SELECT @@GLOBAL.max_allowed_packet")[0][0];
    // Connections made from now on get the smaller packet.
    admin->execute("SET GLOBAL max_allowed_packet = 1048576");
    struct Restore {
        std::unique_ptr<Connection>& c;
        std::string value;
        ~Restore() { c->execute("SET GLOBAL max_allowed_packet = " + value); }
    } restore{admin, before};
    TempDir dir;
    auto b = BackUp(BackupRequestFor("dc_packet", dir.str()));
    ASSERT_TRUE(b.outcome.ok) << b.outcome.error;
    EXPECT_TRUE(AnyContains(b.warned, {"`big`", "max_allowed_packet", "1048576"}))
        << Joined(b.warned);
    DropDatabase("dc_packet");
    RecordingUi ui;
    auto r = RestoreAll(ConnectionStringFor(""), b.outcome.path, ui);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("raise max_allowed_packet"), std::string::npos) << r.error;
    DropDatabase("dc_packet");
}

TEST(DumpCompleteness, LowPrivilegeAccountNamesWhatItLeftOut) {
    RecreateDatabase("dc_priv");
    Exec("dc_priv", {"CREATE TABLE t (a int)",
                     "CREATE TRIGGER trg BEFORE INSERT ON t FOR EACH ROW SET NEW.a = NEW.a + 1",
                     "CREATE PROCEDURE p() SELECT 1", "CREATE FUNCTION f() RETURNS int RETURN 1",
                     "CREATE EVENT ev ON SCHEDULE EVERY 1 DAY DISABLE DO SELECT 1",
                     "CREATE VIEW v AS SELECT a FROM t"});
    auto admin = Admin();
    for (const char* user : {"dc_low", "dc_exec"}) {
        admin->execute(std::string("DROP USER IF EXISTS ") + user);
        admin->execute(std::string("CREATE USER ") + user + " IDENTIFIED BY 'pw'");
    }
    admin->execute("GRANT SELECT ON dc_priv.* TO dc_low");
    admin->execute("GRANT SELECT, SHOW VIEW, EXECUTE ON dc_priv.* TO dc_exec");

    ConnectionDetails low = ServerDetails("dc_priv");
    low.user = "dc_low";
    low.password = "pw";
    TempDir dir;
    auto b = BackUp(BackupRequestFor(low, dir.str()));
    ASSERT_TRUE(b.outcome.ok) << b.outcome.error;
    const std::string all = Joined(b.warned);
    EXPECT_TRUE(AnyContains(b.warned, {"triggers", "dc_priv", "TRIGGER privilege"})) << all;
    EXPECT_TRUE(AnyContains(b.warned, {"procedures and functions", "EXECUTE", "mysql.proc"}))
        << all;
    EXPECT_TRUE(AnyContains(b.warned, {"events", "EVENT privilege"})) << all;
    EXPECT_TRUE(AnyContains(b.warned, {"view `v`", "SHOW VIEW"})) << all;
    // The view is left out whole: no placeholder table comes back in its place.
    EXPECT_EQ(ReadFile(b.outcome.path).find("`v`"), std::string::npos);

    ConnectionDetails exec = low;
    exec.user = "dc_exec";
    TempDir dir2;
    auto b2 = BackUp(BackupRequestFor(exec, dir2.str()));
    ASSERT_TRUE(b2.outcome.ok) << b2.outcome.error;
    EXPECT_TRUE(AnyContains(b2.warned, {"procedure `p`", "mysql.proc"})) << Joined(b2.warned);
    EXPECT_TRUE(AnyContains(b2.warned, {"function `f`"})) << Joined(b2.warned);
    EXPECT_FALSE(AnyContains(b2.warned, {"view `v`"})) << Joined(b2.warned);

    // The account with every privilege hears nothing.
    TempDir dir3;
    auto full = BackUp(BackupRequestFor("dc_priv", dir3.str()));
    ASSERT_TRUE(full.outcome.ok) << full.outcome.error;
    EXPECT_TRUE(full.warned.empty()) << Joined(full.warned);
    for (const char* user : {"dc_low", "dc_exec"})
        admin->execute(std::string("DROP USER ") + user);
    DropDatabase("dc_priv");
}

TEST(DumpCompleteness, ReferencesToAnotherDatabaseAreNamed) {
    RecreateDatabase("dc_other");
    RecreateDatabase("dc_refs");
    Exec("dc_other", {"CREATE TABLE o (a int)", "CREATE FUNCTION g() RETURNS int RETURN 2"});
    Exec("dc_refs", {"CREATE TABLE t (a int)", "CREATE VIEW v AS SELECT a FROM dc_other.o",
                     "CREATE VIEW own AS SELECT t.a FROM t",
                     "CREATE TRIGGER trg AFTER INSERT ON t FOR EACH ROW INSERT INTO "
                     "`dc_other`.o VALUES (NEW.a)",
                     "CREATE PROCEDURE p() SELECT dc_other.g(), 'dc_other.o'"});
    TempDir dir;
    auto b = BackUp(BackupRequestFor("dc_refs", dir.str()));
    ASSERT_TRUE(b.outcome.ok) << b.outcome.error;
    const std::string all = Joined(b.warned);
    EXPECT_TRUE(AnyContains(b.warned, {"view `v`", "`dc_other`"})) << all;
    EXPECT_TRUE(AnyContains(b.warned, {"trigger `trg`", "`dc_other`"})) << all;
    EXPECT_TRUE(AnyContains(b.warned, {"procedure `p`", "`dc_other`"})) << all;
    EXPECT_FALSE(AnyContains(b.warned, {"`own`"})) << all;
    EXPECT_EQ(b.warned.size(), 3u) << all;
    DropDatabase("dc_refs");
    DropDatabase("dc_other");
}

TEST(DumpCompleteness, BrokenViewIsLeftOutWithAWarningAndFailsWhenStrict) {
    RecreateDatabase("dc_broken");
    Exec("dc_broken", {"CREATE TABLE keep (a int)", "INSERT INTO keep VALUES (1), (2)",
                       "CREATE TABLE gone (a int)", "CREATE VIEW good AS SELECT a FROM keep",
                       "CREATE VIEW broken AS SELECT a FROM gone", "DROP TABLE gone"});
    TempDir temp;
    setenv("TEMP", temp.str().c_str(), 1);
    TempDir dir;
    auto b = BackUp(BackupRequestFor("dc_broken", dir.str()));
    ASSERT_TRUE(b.outcome.ok) << b.outcome.error;
    EXPECT_TRUE(b.reports.empty());
    ASSERT_EQ(b.warned.size(), 1u) << Joined(b.warned);
    EXPECT_NE(b.warned[0].find("view `broken`"), std::string::npos) << b.warned[0];
    EXPECT_NE(b.warned[0].find("references invalid table"), std::string::npos) << b.warned[0];
    const std::string log = ReadFile(temp.str() + "/backups.log");
    EXPECT_NE(log.find("was backup saved at"), std::string::npos) << log;
    EXPECT_NE(log.find("view `broken`"), std::string::npos) << log;

    auto sums = Checksums("dc_broken");
    DropDatabase("dc_broken");
    ASSERT_EQ(RunMariadbClient(b.outcome.path), 0);
    EXPECT_EQ(Checksums("dc_broken"), sums);
    EXPECT_EQ(Rows("SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE "
                   "TABLE_SCHEMA = 'dc_broken' ORDER BY 1"),
              "good|VIEW|\nkeep|BASE TABLE|\n");

    Exec("dc_broken", {"CREATE TABLE gone (a int)", "CREATE VIEW broken AS SELECT a FROM gone",
                       "DROP TABLE gone"});
    TempDir strictDir;
    BackupRequest strict = BackupRequestFor("dc_broken", strictDir.str());
    strict.strict = true;
    auto s = BackUp(strict);
    EXPECT_FALSE(s.outcome.ok);
    EXPECT_TRUE(strictDir.files().empty());
    EXPECT_EQ(s.reports.size(), 1u);
    EXPECT_NE(s.outcome.error.find("view `broken`"), std::string::npos) << s.outcome.error;

    // The command-line tool: a warning on standard error, and --strict fails with no file.
    const std::string cli = BuildDir() + "/cli/quorvane-cli";
    if (std::filesystem::exists(cli)) {
        for (bool strictFlag : {false, true}) {
            TempDir settings, out;
            const std::string cmd = "QUORVANE_PASSWORD='pa;ss' QUORVANE_SETTINGS_DIR='" +
                                    settings.str() + "' '" + cli +
                                    "' backup --host 127.0.0.1 --port " + ServerDetails().port +
                                    " --user quorvane --database dc_broken --folder '" + out.str() +
                                    "'" + (strictFlag ? " --strict" : "") + " 2>&1";
            std::string text;
            const int status = RunShell(cmd, &text);
            EXPECT_NE(text.find("view `broken`"), std::string::npos) << text;
            EXPECT_EQ(status != 0, strictFlag) << text;
            EXPECT_EQ(out.files().size(), strictFlag ? 0u : 1u) << text;
        }
    }
    unsetenv("TEMP");
    DropDatabase("dc_broken");
}

TEST(DumpCompleteness, GrantsTellWhatTheAccountMaySee) {
    const Grants g = Grants::Parse({
        "GRANT USAGE ON *.* TO `u`@`%` IDENTIFIED BY PASSWORD '*AB'",
        "GRANT SELECT, SHOW VIEW ON `shop`.* TO `u`@`%`",
        "GRANT SELECT (`a`, `b`), TRIGGER ON `other`.`t` TO `u`@`%`",
        "GRANT INSERT (`x`) ON `other`.`u` TO `u`@`%`",
        "GRANT ALL PRIVILEGES ON `test\\_%`.* TO `u`@`%`",
        "GRANT EXECUTE ON PROCEDURE `shop`.`p` TO `u`@`%`",
        "GRANT `role1` TO `u`@`%`",
        "GRANT EVENT ON `we``ird`.* TO `role1`",
    });
    struct Case {
        const char* privilege;
        const char* db;
        const char* table;
        bool expected;
    } cases[] = {
        {"SELECT", "shop", "", true},    {"SHOW VIEW", "shop", "", true},
        {"TRIGGER", "shop", "", false},  {"EXECUTE", "shop", "", false},
        {"TRIGGER", "other", "t", true}, {"TRIGGER", "other", "", false},
        {"SELECT", "other", "t", false}, {"INSERT", "other", "u", false},
        {"TRIGGER", "test_1", "", true}, {"TRIGGER", "testx1", "", false},
        {"EVENT", "we`ird", "", true},   {"EVENT", "shop", "", false},
        {"SELECT", "Shop", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.has(c.privilege, c.db, c.table), c.expected)
            << c.privilege << " on " << c.db << "." << c.table;
    EXPECT_TRUE(
        Grants::Parse({"GRANT ALL PRIVILEGES ON *.* TO `root`@`localhost`"}).has("TRIGGER", "any"));
    EXPECT_TRUE(DatabasePatternMatches("a%b%", "axxbyy"));
    EXPECT_FALSE(DatabasePatternMatches("a%b", "axxbyy"));
}

TEST(DumpCompleteness, ReferencesToOtherDatabasesAreFoundInDefinitions) {
    const std::vector<std::string> dbs = {"shop", "stock", "new", "t"};
    const std::vector<std::string> local = {"t", "orders"};
    struct Case {
        const char* definition;
        std::vector<std::string> expected;
    } cases[] = {
        {"select `stock`.`s`.`a` AS `a` from `stock`.`s`", {"stock"}},
        {"select `shop`.`t`.`a` AS `a` from `t`", {}},
        {"select `t`.`a` AS `a` from `t`", {}}, // a table of this database
        {"select `t`.`a`.`b` from x", {"t"}},   // three parts: a database
        {"INSERT INTO stock.log VALUES (NEW.a)", {"stock"}},
        {"SET NEW.a = 1", {}}, // a name no database bears here
        {"SELECT 'stock.x', \"stock.y\" -- stock.z\n/* stock.w */", {}},
        {"SELECT stock . f(), `new`.x", {"stock", "new"}},
        {"SELECT mysql.user.host, information_schema.tables.table_name", {}},
        {"SELECT 1.5, stock2.x", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OtherDatabases(c.definition, "shop", dbs, local), c.expected) << c.definition;
}
