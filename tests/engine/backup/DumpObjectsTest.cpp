// Triggers, routines, events and views in a backup: restored identically by our restorer and by
// the stock `mariadb` client, and never left out without a word.
#include "engine/backup/Backup.h"
#include "engine/restore/Restore.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

using namespace quorvane;
using namespace quorvane::test;

namespace {

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

ConnectionDetails userDetails(const std::string& user, const std::string& database) {
    ConnectionDetails d = ServerDetails(database);
    d.user = user;
    d.password = "po-pw";
    return d;
}

void recreateUser(const std::string& user, const std::vector<std::string>& grants) {
    auto c = Admin();
    c->execute("DROP USER IF EXISTS '" + user + "'@'%'");
    c->execute("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'po-pw'");
    for (auto& g : grants)
        c->execute("GRANT " + g + " TO '" + user + "'@'%'");
}

// Everything that makes up a database's programmable objects, in the server's own bytes:
// definitions, the settings they were created under, the firing order of triggers.
std::map<std::string, std::string> Definitions(const std::string& db) {
    auto c = Admin();
    c->execute("USE " + QuoteIdentifier(db));
    c->execute("SET SESSION character_set_results = binary");
    auto fields = [](const std::vector<std::string>& row, std::size_t from, std::size_t to) {
        std::string s;
        for (std::size_t i = from; i <= to && i < row.size(); ++i)
            s += row[i] + "\n|";
        return s;
    };
    std::map<std::string, std::string> out;
    out["database collation"] = c->query("SELECT @@collation_database").at(0).at(0);
    for (auto& t : c->query("SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_ORDER FROM "
                            "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()")) {
        auto r = c->query("SHOW CREATE TRIGGER " + QuoteIdentifier(t[0])).at(0);
        out["trigger " + t[0]] = t[1] + " #" + t[2] + "\n|" + fields(r, 1, 5); // not Created
    }
    for (std::string kind : {"PROCEDURE", "FUNCTION", "PACKAGE", "PACKAGE BODY"})
        for (auto& r : c->query("SHOW " + kind + " STATUS WHERE Db = DATABASE()"))
            out[kind + " " + r[1]] =
                fields(c->query("SHOW CREATE " + kind + " " + QuoteIdentifier(r[1])).at(0), 1, 5);
    for (auto& e : c->query("SHOW EVENTS"))
        out["event " + e[1]] =
            fields(c->query("SHOW CREATE EVENT " + QuoteIdentifier(e[1])).at(0), 1, 6);
    for (auto& t : c->query("SHOW FULL TABLES WHERE Table_type = 'VIEW'"))
        out["view " + t[0]] =
            fields(c->query("SHOW CREATE VIEW " + QuoteIdentifier(t[0])).at(0), 1, 3);
    return out;
}

std::size_t countKind(const std::map<std::string, std::string>& defs, const std::string& kind) {
    std::size_t n = 0;
    for (auto& [key, value] : defs)
        n += key.rfind(kind + " ", 0) == 0;
    return n;
}

// True once RestoreAll plays files back (until then it is a placeholder that refuses).
bool RestorerReady() {
    TempDir dir;
    std::string path = dir.str() + "/probe.sql";
    WriteFile(path, "SELECT 1;\r\n");
    RecordingUi ui;
    return RestoreAll(ConnectionStringFor(""), path, ui).ok;
}

enum class Reader { Client, Restorer };
const char* nameOf(Reader r) {
    return r == Reader::Client ? "mariadb client" : "our restorer";
}

// Plays a backup file back as the test account. The client keeps comments inside bodies only
// when asked to.
testing::AssertionResult Restore(Reader reader, const std::string& path) {
    if (reader == Reader::Client) {
        int rc = RunWithClient("{mariadb} --comments < " + shellQuote(path));
        if (rc == 0) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "mariadb exited with " << rc;
    }
    RecordingUi ui;
    RestoreOutcome out = RestoreAll(ConnectionStringFor(""), path, ui);
    if (out.ok && ui.reports.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << out.error << (ui.reports.empty() ? "" : "\n" + ui.reports[0]);
}

class ProgrammableObjects : public testing::Test {
protected:
    void SetUp() override { setenv("TEMP", temp_.str().c_str(), 1); }
    void TearDown() override { unsetenv("TEMP"); }

    // Backs db up, then for each reader drops it, plays the file back and expects the same
    // rows, tables, views and programs. `check` runs after each restore.
    void ExpectRoundTrip(const std::string& db, const std::function<void()>& check = {}) {
        const auto tables = Checksums(db);
        const auto creates = CreateStatements(db);
        const auto defs = Definitions(db);
        TempDir dir;
        RecordingUi ui;
        auto saved = SaveAll(BackupRequestFor(ServerDetails(db), dir.str()), ui);
        ASSERT_TRUE(saved.ok) << saved.error;
        ASSERT_TRUE(ui.reports.empty()) << ui.reports[0];
        file_ = ReadFile(saved.path);
        const bool restorer = RestorerReady();
        for (Reader reader : {Reader::Client, Reader::Restorer}) {
            if (reader == Reader::Restorer && !restorer) continue;
            SCOPED_TRACE(nameOf(reader));
            DropDatabase(db);
            ASSERT_TRUE(Restore(reader, saved.path));
            EXPECT_EQ(Checksums(db), tables);
            EXPECT_EQ(CreateStatements(db), creates);
            EXPECT_EQ(Definitions(db), defs);
            if (check) check();
        }
        if (!restorer)
            GTEST_SKIP() << "restored with the mariadb client only: RestoreAll "
                            "does not play files back yet";
    }

    TempDir temp_;
    std::string file_; // the last backup's text
};

TEST_F(ProgrammableObjects, EveryKindRestoresIdenticallyWhateverItWasCreatedUnder) {
    const std::string db = "po_objects";
    RecreateDatabase(db);
    auto c = Admin();
    c->execute("USE po_objects");
    c->execute("CREATE TABLE audit (msg varchar(200))");
    c->execute("CREATE TABLE orders (id int PRIMARY KEY, amount decimal(10,2), placed datetime, "
               "note varchar(50))");
    c->execute("INSERT INTO orders VALUES (1, 12.50, '2001-02-03 04:05:06', NULL), "
               "(2, 99.00, '2002-03-04 05:06:07', 'x'), (3, 5.00, '2003-04-05 06:07:08', '')");
    // A date set on insert must not rewrite restored rows; ";" inside strings; a firing order
    // set with PRECEDES.
    c->execute("CREATE TRIGGER orders_placed BEFORE INSERT ON orders FOR EACH ROW "
               "SET NEW.placed = NOW()");
    c->execute("CREATE TRIGGER orders_audit AFTER INSERT ON orders FOR EACH ROW BEGIN\n"
               "  INSERT INTO audit VALUES (CONCAT('added; id=', NEW.id, ';;'));\n"
               "  SET @last = NEW.id;\n"
               "END");
    c->execute("CREATE TRIGGER orders_first BEFORE INSERT ON orders FOR EACH ROW PRECEDES "
               "orders_placed SET NEW.note = COALESCE(NEW.note, 'first')");
    c->execute("CREATE TABLE `it's; odd` (v int)");
    c->execute("CREATE TRIGGER `odd's trigger` BEFORE UPDATE ON `it's; odd` FOR EACH ROW "
               "SET NEW.v = OLD.v");
    // A view over a view over a function, named so that the outer one comes first.
    c->execute("CREATE FUNCTION net(x decimal(10,2)) RETURNS decimal(10,2) DETERMINISTIC "
               "RETURN x * 0.8");
    c->execute("CREATE VIEW b_net AS SELECT id, net(amount) AS net_amount FROM orders");
    c->execute("CREATE VIEW a_big AS SELECT id, net_amount FROM b_net WHERE net_amount > 8");
    // Modes that change what the text means.
    c->execute("SET SESSION sql_mode = 'ANSI_QUOTES'");
    c->execute("CREATE PROCEDURE \"total\"(OUT t decimal(10,2)) BEGIN\n"
               "  SELECT SUM(\"amount\") INTO t FROM \"orders\";\n"
               "END");
    c->execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    c->execute("CREATE VIEW c_paths AS SELECT 'C:\\' AS root");
    c->execute("SET SESSION sql_mode = DEFAULT");
    // Literal bytes in another character set; a database collation other than today's.
    c->execute("SET NAMES latin1");
    c->execute("CREATE FUNCTION word() RETURNS varchar(10) DETERMINISTIC RETURN 'caf\xE9'");
    c->execute("SET NAMES utf8mb4");
    c->execute("ALTER DATABASE po_objects COLLATE utf8mb4_unicode_ci");
    c->execute("CREATE FUNCTION greet(n varchar(20)) RETURNS varchar(40) DETERMINISTIC "
               "RETURN CONCAT('hi ', n)");
    c->execute("ALTER DATABASE po_objects COLLATE utf8mb4_general_ci");
    // An event in its own time zone, and a package (MariaDB, ORACLE mode).
    c->execute("SET SESSION time_zone = '+05:00'");
    c->execute("CREATE EVENT cleanup ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 03:00:00' "
               "ON COMPLETION PRESERVE DISABLE COMMENT 'nightly' DO BEGIN\n"
               "  DELETE FROM audit WHERE msg LIKE '%;%';\n"
               "  SET @done = 1;\n"
               "END");
    c->execute("SET SESSION sql_mode = 'ORACLE'");
    c->execute("CREATE PACKAGE pkg AS FUNCTION seven RETURN INT; END");
    c->execute("CREATE PACKAGE BODY pkg AS FUNCTION seven RETURN INT AS BEGIN RETURN 7; END; END");

    auto defs = Definitions(db);
    ASSERT_EQ(countKind(defs, "trigger"), 4u);
    ASSERT_EQ(defs.size(), 1u + 4u + 1u + 3u + 1u + 2u + 3u); // collation, ..., views

    ExpectRoundTrip(db, [] {
        auto c = Admin();
        c->execute("USE po_objects");
        c->execute("CALL total(@t)");
        EXPECT_EQ(c->query("SELECT @t").at(0).at(0), "116.50"); // "amount" is still a column
        EXPECT_EQ(c->query("SELECT root, word() FROM c_paths").at(0),
                  (std::vector<std::string>{"C:\\", "caf\xC3\xA9"}));
        EXPECT_EQ(c->query("SELECT COUNT(*) FROM a_big").at(0).at(0), "2");
        c->execute("INSERT INTO orders (id, amount) VALUES (4, 1)");
        EXPECT_EQ(c->query("SELECT note, placed > '2020-01-01' FROM orders WHERE id = 4").at(0),
                  (std::vector<std::string>{"first", "1"}));
        EXPECT_EQ(c->query("SELECT msg FROM audit").at(0).at(0), "added; id=4;;");
    });
    if (HasFatalFailure()) return;

    // The file's shape: titled sections, triggers after their table's rows, every program
    // between DELIMITER lines with its CREATE first in its statement.
    for (const char* title :
         {"Triggers for table `orders`", "Routines of database `po_objects`",
          "Events of database `po_objects`", "Placeholder table for view `a_big`",
          "View structure for view `a_big`"})
        EXPECT_NE(file_.find(std::string("/*\r\n   ") + title + "\r\n*/\r\n\r\n"),
                  std::string::npos)
            << title;
    EXPECT_LT(file_.rfind("INSERT INTO `orders`"), file_.find("TRIGGER orders_placed"));
    std::size_t programs = 0;
    for (auto at = file_.find("\r\nCREATE DEFINER="); at != std::string::npos;
         at = file_.find("\r\nCREATE DEFINER=", at + 1)) {
        auto lineStart = file_.rfind("\r\n", at - 1) + 2;
        if (file_.compare(lineStart, 10, "DELIMITER ") == 0) ++programs;
    }
    EXPECT_EQ(programs, 4u + 6u + 1u); // triggers, routines and packages, event
    DropDatabase(db);
}

// What a reader that cuts statements on its own could get wrong: a literal that ends in a
// backslash under NO_BACKSLASH_ESCAPES, comments and empty lines inside a body.
TEST_F(ProgrammableObjects, BodiesKeepCommentsAndLiteralsWrittenWithoutBackslashEscapes) {
    const std::string db = "po_bodies";
    RecreateDatabase(db);
    auto c = Admin();
    c->execute("USE po_bodies");
    c->execute("CREATE TABLE t (id int, s varchar(20))");
    c->execute("INSERT INTO t VALUES (1, 'a')");
    c->execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    c->execute("CREATE FUNCTION win_dir() RETURNS varchar(20) DETERMINISTIC RETURN 'C:\\dir\\'");
    c->execute("CREATE TRIGGER t_path BEFORE INSERT ON t FOR EACH ROW SET NEW.s = 'D:\\'");
    c->execute("SET SESSION sql_mode = DEFAULT");
    c->execute("CREATE PROCEDURE commented() BEGIN\n"
               "  -- counts the rows\n"
               "\n"
               "  # twice\n"
               "  SELECT COUNT(*) /* all of them */ INTO @n FROM t;\n"
               "END");
    ExpectRoundTrip(db, [] {
        auto c = Admin();
        c->execute("INSERT INTO po_bodies.t (id) VALUES (2)");
        EXPECT_EQ(c->query("SELECT po_bodies.win_dir(), s FROM po_bodies.t WHERE id = 2").at(0),
                  (std::vector<std::string>{"C:\\dir\\", "D:\\"}));
    });
    DropDatabase(db);
}

TEST_F(ProgrammableObjects, SakilaRestoresIdentically) {
    const std::string db = "po_sakila";
    DropDatabase(db);
    ASSERT_EQ(LoadSample("sakila", db), 0);
    auto defs = Definitions(db);
    ASSERT_EQ(Checksums(db).size(), 16u);
    ASSERT_EQ(countKind(defs, "view"), 7u);
    ASSERT_EQ(countKind(defs, "trigger"), 6u);
    ASSERT_EQ(countKind(defs, "PROCEDURE"), 3u);
    ASSERT_EQ(countKind(defs, "FUNCTION"), 3u);
    ExpectRoundTrip(db, [] {
        // The functions and the view over them work on the restored rows.
        EXPECT_EQ(Admin()->query("SELECT po_sakila.inventory_in_stock(1)").at(0).at(0), "1");
        EXPECT_EQ(Admin()->query("SELECT COUNT(*) FROM po_sakila.actor_info").at(0).at(0), "200");
    });
    DropDatabase(db);
}

TEST_F(ProgrammableObjects, AnObjectTheUserMayNotReadIsNamedAndFailsAStrictBackup) {
    const std::string db = "po_hidden";
    RecreateDatabase(db);
    auto c = Admin();
    c->execute("USE po_hidden");
    c->execute("CREATE TABLE t (id int)");
    c->execute("CREATE TRIGGER t_stamp BEFORE INSERT ON t FOR EACH ROW SET NEW.id = NEW.id + 1");
    c->execute("CREATE PROCEDURE hidden_proc() SELECT 1");
    c->execute("CREATE VIEW hidden_view AS SELECT id FROM t");
    c->execute("CREATE EVENT hidden_event ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM t");
    const std::string all = "SELECT, SHOW VIEW, EXECUTE, EVENT, TRIGGER ON po_hidden.*";
    struct Case {
        const char* what;
        std::vector<std::string> grants;
        const char* named;
    } cases[] = {
        {"a routine's body", {all}, "procedure `hidden_proc`"},
        {"the events", {"SELECT, SHOW VIEW, TRIGGER ON po_hidden.*"}, "events of the database"},
        {"a view's definition",
         {"SELECT, EXECUTE, EVENT, TRIGGER ON po_hidden.*", "SELECT ON mysql.proc"},
         "view `hidden_view`"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        recreateUser("po_reader", k.grants);
        TempDir dir;
        RecordingUi ui;
        BackupRequest strict = BackupRequestFor(userDetails("po_reader", db), dir.str());
        strict.strict = true;
        auto out = SaveAll(strict, ui);
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(dir.files().empty());
        ASSERT_EQ(ui.reports.size(), 1u);
        EXPECT_NE(ui.reports[0].find(k.named), std::string::npos) << ui.reports[0];
        // Without strictness the rest is backed up and the object named in a warning.
        strict.strict = false;
        auto kept = SaveAll(strict, ui);
        ASSERT_TRUE(kept.ok) << kept.error;
        bool named = false;
        for (auto& w : kept.warnings)
            named = named || w.find(k.named) != std::string::npos;
        EXPECT_TRUE(named);
    }
    // With every privilege it needs, the same user backs up all of it.
    recreateUser("po_reader", {all, "SELECT ON mysql.proc"});
    TempDir dir;
    RecordingUi ui;
    auto out = SaveAll(BackupRequestFor(userDetails("po_reader", db), dir.str()), ui);
    ASSERT_TRUE(out.ok) << out.error;
    std::string text = ReadFile(out.path);
    for (const char* name : {"TRIGGER t_stamp", "PROCEDURE `hidden_proc`", "EVENT `hidden_event`",
                             "VIEW `hidden_view`"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    Admin()->execute("DROP USER 'po_reader'@'%'");

    // A view whose table has gone could not be created again by any restore.
    c->execute("CREATE TABLE gone (id int)");
    c->execute("CREATE VIEW broken_view AS SELECT id FROM gone");
    c->execute("DROP TABLE gone");
    RecordingUi brokenUi;
    BackupRequest strict = BackupRequestFor(ServerDetails(db), dir.str());
    strict.strict = true;
    auto broken = SaveAll(strict, brokenUi);
    EXPECT_FALSE(broken.ok);
    ASSERT_EQ(brokenUi.reports.size(), 1u);
    EXPECT_NE(brokenUi.reports[0].find("view `broken_view`"), std::string::npos)
        << brokenUi.reports[0];
    DropDatabase(db);
}

TEST_F(ProgrammableObjects, ARestoreThatMayNotSetTheDefinerFailsOnceNamingTheObject) {
    const std::string db = "po_definer";
    RecreateDatabase(db);
    recreateUser("po_owner", {"ALL ON po_definer.*"});
    auto c = Admin();
    c->execute("USE po_definer");
    c->execute("CREATE TABLE t (id int)");
    c->execute("INSERT INTO t VALUES (1)");
    c->execute("CREATE DEFINER = 'po_owner'@'%' PROCEDURE owned_proc() SELECT id FROM t");
    TempDir dir;
    RecordingUi ui;
    auto saved = SaveAll(BackupRequestFor(ServerDetails(db), dir.str()), ui);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_NE(ReadFile(saved.path).find("CREATE DEFINER=`po_owner`@`%` PROCEDURE `owned_proc`"),
              std::string::npos);
    // Everything on the database, but not the right to create objects for someone else.
    recreateUser("po_restorer", {"ALL ON po_definer.*"});

    DropDatabase(db);
    std::string errors = dir.str() + "/client.err";
    int rc = RunWithClient("MYSQL_PWD=po-pw mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P" +
                           ServerDetails().port + " -upo_restorer < " + shellQuote(saved.path) +
                           " 2> " + shellQuote(errors));
    EXPECT_NE(rc, 0);
    std::string message = ReadFile(errors);
    EXPECT_NE(message.find("ERROR 1227"), std::string::npos) << message;
    EXPECT_EQ(message.find("ERROR"), message.rfind("ERROR")) << message;

    if (RestorerReady()) {
        DropDatabase(db);
        RecordingUi restoreUi;
        RestoreOutcome out = RestoreAll(BuildConnectionString(userDetails("po_restorer", "")),
                                        saved.path, restoreUi);
        EXPECT_FALSE(out.ok);
        ASSERT_EQ(restoreUi.reports.size(), 1u);
        EXPECT_NE(restoreUi.reports[0].find("owned_proc"), std::string::npos)
            << restoreUi.reports[0];
        EXPECT_EQ(Admin()->query("SELECT COUNT(*) FROM po_definer.t").at(0).at(0), "1");
    }
    auto admin = Admin();
    admin->execute("DROP USER 'po_restorer'@'%'");
    admin->execute("DROP USER 'po_owner'@'%'");
    DropDatabase(db);
    if (!RestorerReady())
        GTEST_SKIP() << "checked with the mariadb client only: RestoreAll does not play files "
                        "back yet";
}

} // namespace
