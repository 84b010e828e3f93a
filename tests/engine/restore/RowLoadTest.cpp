// Rows that go to the server as LOAD DATA text come back exactly as the INSERTs would have left
// them; whatever the two would treat differently goes as INSERTs; and no file the script or the
// server names is ever sent.
#include "engine/restore/RowLoad.h"
#include "engine/backup/Backup.h"
#include "engine/core/Yielder.h"
#include "engine/restore/Restore.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::string_literals;

namespace {

// Reads the server's global Com_load counter of LOAD DATA statements. It answers 0 when the status
// query returns no row. A rise across a restore shows that LOAD DATA was used.
long long LoadsSoFar() {
    auto r = Admin()->query("SHOW GLOBAL STATUS LIKE 'Com_load'");
    return r.empty() ? 0 : std::stoll(r[0][1]);
}

// Every test restores the same way: no database in the connection string, the given number of
// connections, and chunkBytes fixed at 4096.
RestoreOutcome Restore(const std::string& file, int threads, RecordingUi& ui) {
    RestoreOptions options;
    options.threads = threads;
    options.chunkBytes = 4096;
    return RestoreAll(ConnectionStringFor(""), file, options, ui);
}

// Sets the server's local_infile for the life of the object.
class LocalInfile {
public:
    // The old value is read before the new one is set. Otherwise the destructor would put back the
    // new value instead of the server's own.
    explicit LocalInfile(bool on) {
        before_ = Admin()->query("SELECT @@GLOBAL.local_infile").at(0).at(0);
        Admin()->execute(std::string("SET GLOBAL local_infile = ") + (on ? "1" : "0"));
    }
    ~LocalInfile() { Admin()->execute("SET GLOBAL local_infile = " + before_); }

private:
    // The value exactly as the query returned it, spliced as text into the destructor's SET.
    std::string before_;
};

// Each case starts from "before|" and checks two things. A taken tuple only appends its line, and
// a refused tuple leaves the string exactly as it was.
TEST(RowLoad, RowsBecomeLoadDataText) {
    // One flag per column, saying whether that column takes hex literals. A tuple whose value
    // count differs from the flag count is refused.
    const std::vector<bool> text3(3, false);
    const std::vector<bool> bytes2{false, true};
    // With backslash escapes off, a backslash is an ordinary character. So 'a\' ends at its quote,
    // and the backslash is written doubled for LOAD DATA.
    QuoteRules plain;
    plain.backslashEscapes = false;
    // With ANSI quotes, double-quoted text is not a string, so a row holding one is refused.
    QuoteRules ansi;
    ansi.ansiQuotes = true;
    struct Case {
        const char* tuple;
        std::vector<bool> hex;
        QuoteRules rules;
        // The expected appended text: tab between fields, newline at the end, NULL as backslash-N.
        // A quoted '\N' comes out as plain N, so it is not read back as NULL.
        std::optional<std::string> line; // none: not taken
    };
    const std::vector<Case> cases = {
        {"('1', 'two', NULL)", text3, {}, "1\ttwo\t\\N\n"},
        {" ( '1' ,'a' , null ) ", text3, {}, "1\ta\t\\N\n"},
        // Every escape the server knows, and the characters LOAD DATA needs escaped.
        {R"(('\0\b\n\r\t\Z', '\\ \' \" \% \_ \q', 'it''s'))",
         text3,
         {},
         "\0\b\\n\r\\t\x1a\t\\\\ ' \" \\\\% \\\\_ q\tit's\n"s},
        {"('tab\there', 'new\nline', 'back\\\\slash')",
         text3,
         {},
         "tab\\there\tnew\\nline\tback\\\\slash\n"},
        {R"(('\N', 'NULL', ''))", text3, {}, "N\tNULL\t\n"},
        {"(\"dq \"\" 'x'\", 'b', 'c')", text3, {}, "dq \" 'x'\tb\tc\n"},
        {"('1', 0x0A5C0941)", bytes2, {}, "1\t\\n\\\\\\tA\n"},
        {"('1', 0xABC)", bytes2, {}, "1\t\\n\xbc\n"},
        {"('1', X'4142')", bytes2, {}, "1\tAB\n"},
        {R"(('a\', 'b', 'c'))", text3, plain, "a\\\\\tb\tc\n"},
        // Anything the server would read otherwise than as text of its own.
        {"(1, 'two', NULL)", text3, {}, std::nullopt},
        {"('1', 'two')", text3, {}, std::nullopt},
        {"('1', 'two', 'three', 'four')", text3, {}, std::nullopt},
        {"('1', 'a' 'b', NULL)", text3, {}, std::nullopt},
        {"('1', _latin1'a', NULL)", text3, {}, std::nullopt},
        {"('1', NOW(), NULL)", text3, {}, std::nullopt},
        {"('1', DEFAULT, NULL)", text3, {}, std::nullopt},
        {"('1', 0x41)", {false, false}, {}, std::nullopt},
        {"('1', 0X41)", bytes2, {}, std::nullopt},
        {"('1', X'414')", bytes2, {}, std::nullopt},
        {"('1', 0x4G)", bytes2, {}, std::nullopt},
        {"('1', \"name\", NULL)", text3, ansi, std::nullopt},
        {"('1', 'never closed, NULL)", text3, {}, std::nullopt},
        {"('1', 'a', NULL) trailing", text3, {}, std::nullopt},
    };
    // value_or("") makes a refused case expect the buffer unchanged.
    for (const Case& c : cases) {
        std::string out = "before|";
        const bool taken = AppendLoadLine(out, c.tuple, c.rules, c.hex);
        EXPECT_EQ(taken, c.line.has_value()) << c.tuple;
        EXPECT_EQ(out, "before|" + c.line.value_or("")) << c.tuple;
    }
}

// Every byte, every character that LOAD DATA treats specially, and the types whose text the
// server reads in its own way.
void CreateTrickyTable(const std::string& db) {
    // The table is dropped and built anew, so every run starts from the same rows.
    RecreateDatabase(db);
    auto c = Admin();
    c->execute("USE " + QuoteIdentifier(db));
    // A prefix index on tx and a unique key on vb mean the restored rows must also satisfy the
    // indexes.
    c->execute("CREATE TABLE t (id INT PRIMARY KEY, b BLOB, vb VARBINARY(300), tx TEXT, "
               "l1 VARCHAR(50) CHARACTER SET latin1, bits BIT(9), g GEOMETRY NULL, "
               "e ENUM('', 'a', 'b c'), s SET('x', 'y'), d DATETIME(6), n DECIMAL(20, 6), "
               "f DOUBLE, fl FLOAT, j JSON, ip INET6, u UUID, nul VARCHAR(10) NULL, "
               "KEY (tx(20)), UNIQUE KEY (vb)) ENGINE=InnoDB");
    // seq_0_to_255 yields 256 rows, so b holds each single byte once. Each vb differs because it
    // ends with seq in decimal. ELT with seq % 12 cycles through the twelve awkward strings.
    // UUID() differs per row, so only a checksum against the source can check the result.
    c->execute("INSERT INTO t SELECT seq, CHAR(seq USING binary), CONCAT(CHAR(seq, 255 - seq USING "
               "binary), seq), ELT(seq % 12 + 1, 'tab\\there', 'new\\nline', 'cr\\rhere', "
               "'back\\\\slash', '\\\\N', 'NULL', '', '%_', 'it''s \"q\"', 'Zoë 渡辺 🙂', "
               "'\\0nul', 'end\\\\'), ELT(seq % 3 + 1, 'é ß', 'plain', NULL), seq * 2, "
               "IF(seq % 4 = 0, POINT(seq, -seq), NULL), ELT(seq % 3 + 1, '', 'a', 'b c'), "
               "ELT(seq % 4 + 1, '', 'x', 'y', 'x,y'), '2024-02-29 23:59:59.123456' - INTERVAL seq "
               "DAY, seq / 7, 1e300 / (seq + 1), seq / 3, JSON_OBJECT('k', seq, 's', 'a\\tb'), "
               "CONCAT('2001:db8::', HEX(seq)), UUID(), IF(seq % 5 = 0, NULL, CONCAT('v', seq)) "
               "FROM seq_0_to_255");
}

// One backup, restored four times: local_infile on and off, each with 1 and 2 connections. Every
// restore must give the source's checksums and CREATE statements.
TEST(RowLoad, EveryValueComesBackAsItWas) {
    const std::string db = "rl_values";
    CreateTrickyTable(db);
    // Taken before the backup, from the database as created.
    const auto source = Checksums(db);
    const auto creates = CreateStatements(db);
    TempDir dir;
    RecordingUi backupUi;
    BackupOutcome backup = SaveAll(BackupRequestFor(db, dir.str()), backupUi);
    ASSERT_TRUE(backup.ok) << backup.error;
    for (bool infile : {true, false}) {
        // Declared inside the loop, so the server's setting is put back after each pass.
        LocalInfile setting(infile);
        for (int threads : {1, 2}) {
            // Dropped first, so each restore recreates the database from the file.
            DropDatabase(db);
            const long long loadsBefore = LoadsSoFar();
            RecordingUi ui;
            RestoreOutcome out = Restore(backup.path, threads, ui);
            ASSERT_TRUE(out.ok) << out.error;
            EXPECT_EQ(Checksums(db), source) << threads << " connections, local_infile " << infile;
            EXPECT_EQ(CreateStatements(db), creates);
            // With local_infile off, the rows can only have gone as INSERTs, so the counter is
            // checked only when it is on.
            if (infile) {
                EXPECT_GT(LoadsSoFar(), loadsBefore) << "the rows went as INSERTs";
            }
        }
    }
    DropDatabase(db);
}

// Rows of other scripts end as their INSERTs would leave them: what the server would take
// differently as LOAD DATA text goes as INSERTs.
TEST(RowLoad, RowsOfOtherScriptsEndAsTheirInsertsWould) {
    // Each case is a script with sql_mode cleared. With it cleared, the server stores an adjusted
    // value instead of failing, and the check reads that value. For example, 'abcdefgh' is cut to
    // 'abcde' in VARCHAR(5), and NULL into INT NOT NULL becomes 0.
    struct Case {
        const char* name;
        const char* table;
        const char* row; // %d: the row's number
        const char* check;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"too long for the column", "(id INT PRIMARY KEY, v VARCHAR(5))", "(%d, 'abcdefgh')",
         "SELECT MIN(v), MAX(v) FROM rl_other.t", "abcde|abcde"},
        {"hex into text", "(id INT PRIMARY KEY, v VARCHAR(5) CHARACTER SET latin1)", "(%d, 0xC3A9)",
         "SELECT MIN(HEX(v)), MAX(HEX(v)) FROM rl_other.t", "C3A9|C3A9"},
        {"a number into bits", "(id INT PRIMARY KEY, v BIT(8))", "(%d, 5)",
         "SELECT MIN(v + 0), MAX(v + 0) FROM rl_other.t", "5|5"},
        {"NULL into NOT NULL", "(id INT PRIMARY KEY, v INT NOT NULL)", "('%d', NULL)",
         "SELECT MIN(v), MAX(v) FROM rl_other.t", "0|0"},
        {"escapes that keep their backslash", "(id INT PRIMARY KEY, v VARCHAR(20))",
         "('%d', 'a\\%%b\\_c\\x')", "SELECT MIN(v), MAX(v) FROM rl_other.t",
         "a\\%b\\_cx|a\\%b\\_cx"},
        {"a duplicate the INSERT ignores", "(id INT PRIMARY KEY, v INT)", "('%d', '1')",
         "SELECT COUNT(*), SUM(v) FROM rl_other.t", "20|20"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string script = "CREATE DATABASE IF NOT EXISTS rl_other;\nUSE rl_other;\n"
                             "SET sql_mode = '';\nCREATE TABLE t " +
                             std::string(c.table) + " ENGINE=InnoDB;\n";
        // Twenty rows per case, so the duplicate case expects COUNT 20 and SUM 20.
        for (int i = 1; i <= 20; ++i) {
            char row[200];
            // Fills %d with the row number. The 200-byte buffer holds every row format above.
            std::snprintf(row, sizeof row, c.row, i);
            // Only the duplicate case has "ignores" in its name, so only its rows use INSERT
            // IGNORE.
            const bool ignore = std::string(c.name).find("ignores") != std::string::npos;
            script += std::string(ignore ? "INSERT IGNORE INTO t VALUES" : "INSERT INTO t VALUES") +
                      row + ";\n";
            // Row 10 is written a second time. INSERT IGNORE drops it, and LOAD DATA must leave
            // the same 20 rows.
            if (ignore && i == 10)
                script += "INSERT IGNORE INTO t VALUES" + std::string(row) + ";\n";
        }
        const std::string file = dir.str() + "/other.sql";
        WriteFile(file, script);
        for (int threads : {1, 2}) {
            DropDatabase("rl_other");
            RecordingUi ui;
            RestoreOutcome out = Restore(file, threads, ui);
            ASSERT_TRUE(out.ok) << c.name << ": " << out.error;
            auto r = Admin()->query(c.check);
            ASSERT_EQ(r.size(), 1u);
            // MIN and MAX, or COUNT and SUM, are joined with "|" to match the expect string.
            EXPECT_EQ(r[0][0] + "|" + r[0][1], c.expect) << c.name << ", " << threads;
        }
    }
    DropDatabase("rl_other");
}

// The server stops taking LOAD DATA LOCAL halfway through (as a proxy that does not pass it on
// would refuse it): the rows go as INSERTs and the restore ends as it would have.
class SwitchOffAtStatement : public RecordingUi {
public:
    // Yielder calls this at each checkpoint with the ui that Restore was given. The cast holds
    // only when that ui is this class. On the 1500th "statement" checkpoint it turns local_infile
    // off for the whole server.
    static void hook(const char* point, UserInterface& ui) {
        auto& self = static_cast<SwitchOffAtStatement&>(ui);
        if (std::string_view(point) == "statement" && ++self.statements == 1500)
            Admin()->execute("SET GLOBAL local_infile = 0");
    }
    // Counts "statement" checkpoints across all connections of one restore.
    int statements = 0;
};

TEST(RowLoad, ALoadRefusedHalfwayLeavesTheRestToInserts) {
    TempDir dir;
    // Three setup statements plus 4000 INSERTs give the 4003 statements expected below. The
    // 'row\t' value needs escaping as LOAD DATA text.
    std::string script = "CREATE DATABASE IF NOT EXISTS rl_refused;\nUSE rl_refused;\n"
                         "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=InnoDB;\n";
    for (int i = 1; i <= 4000; ++i)
        script += "INSERT INTO `t` VALUES('" + std::to_string(i) + "', 'row\\t" +
                  std::to_string(i) + "');\n";
    const std::string file = dir.str() + "/refused.sql";
    WriteFile(file, script);
    std::map<std::string, std::string> expected;
    {
        // The reference result comes from a restore with local_infile off, so every row goes as an
        // INSERT. The block ends before the loop, so the setting is put back first.
        LocalInfile off(false);
        DropDatabase("rl_refused");
        RecordingUi ui;
        ASSERT_TRUE(Restore(file, 1, ui).ok);
        expected = Checksums("rl_refused");
    }
    for (int threads : {1, 2}) {
        LocalInfile on(true);
        DropDatabase("rl_refused");
        SwitchOffAtStatement ui;
        // Installed just around the restore and cleared before any check, so no later test runs
        // with it.
        Yielder::setCheckpointHookForTesting(&SwitchOffAtStatement::hook);
        RestoreOutcome out = Restore(file, threads, ui);
        Yielder::setCheckpointHookForTesting(nullptr);
        EXPECT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.statements, 4003);
        EXPECT_EQ(Checksums("rl_refused"), expected) << threads;
    }
    DropDatabase("rl_refused");
}

// The script asks for a LOCAL file twice: once a real file holding a row, and once a bare name.
// The restore must fail at the fourth line, where the LOAD DATA sits, with the table left empty.
TEST(RowLoad, NoFileIsEverSent) {
    TempDir dir;
    const std::string secret = dir.str() + "/secret.txt";
    WriteFile(secret, "1\tsecret\n");
    for (const std::string& name : {secret, std::string("quorvane-rows")}) {
        const std::string file = dir.str() + "/asks.sql";
        WriteFile(file, "CREATE DATABASE IF NOT EXISTS rl_file;\nUSE rl_file;\n"
                        "CREATE TABLE t (id INT PRIMARY KEY, v TEXT) ENGINE=InnoDB;\n"
                        "LOAD DATA LOCAL INFILE '" +
                            name + "' INTO TABLE t;\n");
        DropDatabase("rl_file");
        RecordingUi ui;
        RestoreOutcome out = Restore(file, 1, ui);
        EXPECT_FALSE(out.ok) << name;
        EXPECT_NE(out.error.find("line 4"), std::string::npos) << out.error;
        EXPECT_TRUE(Admin()->query("SELECT * FROM rl_file.t").empty()) << name;
    }
    DropDatabase("rl_file");
}

} // namespace
