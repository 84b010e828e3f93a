// Backup files that prove they are whole, and restores that refuse the ones that are not.
#include "engine/verify/Verify.h"
#include "engine/backup/Backup.h"
#include "engine/restore/Restore.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// EXPECT rather than ASSERT, so a failed backup is recorded and its path is still returned.
std::string Backup(const std::string& database, const TempDir& dir) {
    RecordingUi ui;
    BackupOutcome b = SaveAll(BackupRequestFor(database, dir.str()), ui);
    EXPECT_TRUE(b.ok) << b.error;
    return b.path;
}

// The offset just past the n-th line end.
std::size_t AfterLine(const std::string& text, int n) {
    // Each step moves to just past the next '\n': for "ab\ncd\n", n = 1 gives 3, and n = 0 gives
    // 0.
    std::size_t at = 0;
    for (int i = 0; i < n; ++i)
        at = text.find('\n', at) + 1;
    return at;
}

// The text is written to f.sql in a fresh folder and checked from there; count is passed on as
// CheckBackup's second argument.
BackupCheck Check(const std::string& text, bool count = true) {
    TempDir dir;
    const std::string path = (dir.path() / "f.sql").string();
    WriteFile(path, text);
    return CheckBackup(path, count);
}

// Every line, the last one too, ends in "\n" without "\r", as a script written by hand would.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (auto& l : lines)
        out += l + "\n";
    return out;
}

// The sample is loaded and backed up once for the whole suite, so every test reads the same backup
// text and path.
class WholeFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Dropping first keeps a database left over from an earlier run out of the sample load.
        DropDatabase("wf_world");
        ASSERT_EQ(LoadSample("world", "wf_world"), 0);
        // Made here and deleted in TearDownTestSuite, so the folder and strings exist only while
        // the suite runs.
        dir_ = new TempDir;
        path_ = new std::string(Backup("wf_world", *dir_));
        text_ = new std::string(ReadFile(*path_));
    }
    static void TearDownTestSuite() {
        DropDatabase("wf_world");
        delete text_;
        delete path_;
        delete dir_;
    }
    static TempDir* dir_;
    static std::string* path_;
    static std::string* text_;
};
TempDir* WholeFile::dir_ = nullptr;
std::string* WholeFile::path_ = nullptr;
std::string* WholeFile::text_ = nullptr;

} // namespace

TEST_F(WholeFile, ABackupEndsWithItsBlockAndPassesTheCheck) {
    const std::string& text = *text_;
    // The 14 header lines stay, the mark follows them.
    EXPECT_EQ(text.substr(0, AfterLine(text, 1)), "/* MySQL Administrator dump 1.4\r\n");
    // AfterLine(text, 14) is where the 15th line starts, and its first 27 characters must be the
    // format mark.
    EXPECT_EQ(text.substr(AfterLine(text, 14), 27), "/* Quorvane backup format 2");
    // Searching for the line end before the block makes the match a block that starts a line, the
    // last one in the file.
    const std::size_t block = text.rfind("\r\n/* Quorvane end block");
    ASSERT_NE(block, std::string::npos);
    // The line that restores the session settings comes before the block, so the block is the
    // file's last part.
    EXPECT_LT(text.rfind("SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION"), block);
    // The search starts at the block, so these counts must appear inside it: 4079 rows for city
    // and 3 tables.
    EXPECT_NE(text.find("   Rows in `city`: 4079\r\n", block), std::string::npos);
    EXPECT_NE(text.find("   Tables: 3\r\n", block), std::string::npos);

    BackupCheck c = CheckBackup(*path_, true);
    EXPECT_TRUE(c.whole()) << (c.problems.empty() ? "" : c.problems[0]);
    EXPECT_EQ(c.format, 2);
    EXPECT_TRUE(c.headerOk);
    EXPECT_EQ(c.database, "wf_world");
    // The per-table row counts must add up to the total the block states.
    EXPECT_EQ(c.block.rows.total(), c.block.totalRows);
    EXPECT_EQ(c.inserts["city"], 4079);
    // The hash computed while reading must equal the one recorded in the block.
    EXPECT_EQ(c.block.hash, c.hash);
}

TEST_F(WholeFile, VerifyNamesWhatIsWrong) {
    const std::string& text = *text_;
    const std::size_t insert = text.find("INSERT INTO `city` VALUES('17', ");
    ASSERT_NE(insert, std::string::npos);
    // Past the line end of the INSERT that holds row 17, so cutting from insert to here removes
    // exactly that line.
    const std::size_t insertEnd = text.find('\n', insert) + 1;
    const std::size_t value = text.find("'Amsterdam'");
    ASSERT_NE(value, std::string::npos);
    std::string changed = text;
    // 11 is the length of "'Amsterdam'", and the replacement has the same length, so the lines and
    // the row counts stay the same and only the hash can show the change.
    changed.replace(value, 11, "'Amsterdan'");
    // Without the leading "\r\n", so text.substr(0, block) still ends with the line end before the
    // block.
    const std::size_t block = text.rfind("/* Quorvane end block");

    // says lists phrases, each of which must appear somewhere in the check's problems.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> says;
    } cases[] = {
        {"cut at the end of line 2000",
         text.substr(0, AfterLine(text, 2000)),
         {"The file is incomplete: it ends at line 2000 without its end block."}},
        {"cut in the middle of a line",
         text.substr(0, text.size() * 6 / 10),
         {"in the middle of that line"}},
        {"cut before the end block", text.substr(0, block), {"without its end block"}},
        {"end block cut short", text.substr(0, text.size() - 4), {"cannot be read"}},
        {"one INSERT line removed",
         text.substr(0, insert) + text.substr(insertEnd),
         {"The hash differs", "Table `city` has 4078 rows where 4079 were written."}},
        {"one value changed", changed, {"The hash differs"}},
        {"empty", "", {"The file is empty"}},
        {"no mark",
         text.substr(0, AfterLine(text, 14)) + "CREATE TABLE t (a int);\r\n",
         {"no format mark"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupCheck check = Check(c.text);
        EXPECT_FALSE(check.whole());
        std::string all;
        // Joining the problems with line ends lets one find match a phrase in any of them.
        for (auto& p : check.problems)
            all += p + "\n";
        for (auto& s : c.says)
            EXPECT_NE(all.find(s), std::string::npos) << all;
    }
}

TEST_F(WholeFile, ACutFileIsRefusedAndTheDatabaseStaysAsItWas) {
    const std::string& text = *text_;
    // A restore of the whole file would change this.
    Admin()->execute("UPDATE wf_world.city SET Population = Population + 1 WHERE ID < 100");
    // Taken after the update, so a restore that ran any statement on city would change these
    // checksums.
    const auto before = Checksums("wf_world");
    const std::size_t block = text.rfind("/* Quorvane end block");
    TempDir dir;
    for (std::size_t cut : {AfterLine(text, 2000), text.size() * 6 / 10, AfterLine(text, 40), block,
                            text.size() - 3}) {
        SCOPED_TRACE(cut);
        const std::string path = (dir.path() / "cut.sql").string();
        WriteFile(path, text.substr(0, cut));
        RecordingUi ui;
        RestoreOptions options;
        // A safety folder is given, so the checks below show that a refused file makes no safety
        // backup.
        options.safetyFolder = dir.str();
        RestoreOutcome r = RestoreAll(ConnectionStringFor("wf_world"), path, options, ui);
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(ui.reports.size(), 1u);
        EXPECT_NE(ui.reports[0].find("Nothing was restored."), std::string::npos) << ui.reports[0];
        // Zero statements: the file is refused before anything is sent.
        EXPECT_EQ(r.statements, 0);
        EXPECT_TRUE(r.safetyBackup.empty());
        EXPECT_EQ(Checksums("wf_world"), before);
    }
    // Only cut.sql, which each pass overwrites, so no safety backup was written by any cut.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"cut.sql"});
}

TEST(WholeFileRestore, AnEmptyFileOrOneWithoutStatementsIsAnError) {
    TempDir dir;
    // An empty file, one with only blank lines, and one with only comments: none of them has a
    // statement to run.
    for (const std::string& text : {std::string(), std::string("\r\n  \r\n"),
                                    std::string("/* only a comment */\r\n-- and another\r\n")}) {
        SCOPED_TRACE(text);
        const std::string path = (dir.path() / "e.sql").string();
        WriteFile(path, text);
        RecordingUi ui;
        RestoreOutcome r = RestoreAll(ConnectionStringFor(""), path, ui);
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(ui.reports.size(), 1u);
        EXPECT_NE(r.error.find("no statement"), std::string::npos) << r.error;
    }
}

TEST(WholeFileRestore, OlderFilesAndOtherScriptsRestoreAsBefore) {
    TempDir dir;
    const std::string path = (dir.path() / "old.sql").string();
    // No format mark and no end block, with "\n" line ends and a four-line header: such a file
    // must still restore.
    WriteFile(path, Joined({"/* MySQL Administrator dump 1.4", "  ",
                            "   Host: localhost    Database: wf_old", "*/", "",
                            "CREATE DATABASE IF NOT EXISTS wf_old;", "USE wf_old;",
                            "DROP TABLE IF EXISTS `t`;", "CREATE TABLE `t`(`a` INT(11));",
                            "INSERT INTO `t` VALUES('1');", "INSERT INTO `t` VALUES('2');"}));
    // Dropped first, so the count of 2 can only come from this restore.
    DropDatabase("wf_old");
    RecordingUi ui;
    RestoreOutcome r = RestoreAll(ConnectionStringFor(""), path, ui);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Admin()->query("SELECT COUNT(*) FROM wf_old.t")[0][0], "2");
    DropDatabase("wf_old");
}

TEST(WholeFileRestore, APlainMariadbDumpFileGoesIntoTheConnectionsDatabase) {
    RecreateDatabase("wf_plain_src");
    auto c = Admin();
    c->execute("CREATE TABLE wf_plain_src.t (id INT PRIMARY KEY, v VARCHAR(20))");
    // 'b;c' puts a semicolon inside a string value, which must not end the statement.
    c->execute("INSERT INTO wf_plain_src.t VALUES (1, 'a'), (2, 'b;c'), (3, NULL)");
    c->execute("CREATE VIEW wf_plain_src.v AS SELECT id FROM wf_plain_src.t");
    const auto sums = Checksums("wf_plain_src");
    TempDir dir;
    const std::string path = (dir.path() / "plain.sql").string();
    const ConnectionDetails d = ServerDetails();
    ASSERT_EQ(RunWithClient("MYSQL_PWD='pa;ss' mariadb-dump --no-defaults --protocol=tcp "
                            "-h127.0.0.1 -P" +
                            d.port + " -uquorvane wf_plain_src > '" + path + "'"),
              0);
    const std::string text = ReadFile(path);
    // The dump names no database, which is what lets this test show that the connection's database
    // is used.
    ASSERT_EQ(text.find("USE "), std::string::npos);
    ASSERT_EQ(text.find("CREATE DATABASE"), std::string::npos);

    // First with wf_plain missing, then with it already present: both must take the dump.
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists);
        DropDatabase("wf_plain");
        if (exists) RecreateDatabase("wf_plain");
        RecordingUi ui;
        RestoreOutcome r = RestoreAll(ConnectionStringFor("wf_plain"), path, ui);
        EXPECT_TRUE(r.ok) << r.error;
        // A restore that succeeds makes no report.
        EXPECT_TRUE(ui.reports.empty());
        EXPECT_EQ(r.database, "wf_plain");
        EXPECT_EQ(Checksums("wf_plain"), sums);
        EXPECT_EQ(c->query("SELECT COUNT(*) FROM wf_plain.v")[0][0], "3");
    }
    DropDatabase("wf_plain");
    DropDatabase("wf_plain_src");
}

// The restore is held at a known statement by a lock the test keeps, and its connection is
// killed there, as a server going away would end it.
TEST(WholeFileRestore, AConnectionKilledMidRestoreGivesOneReport) {
    RecreateDatabase("wf_kill");
    auto holder = Admin();
    holder->execute("CREATE TABLE wf_kill.held (a INT)");
    TempDir dir;
    const std::string path = (dir.path() / "kill.sql").string();
    std::vector<std::string> lines = {"USE wf_kill;", "CREATE TABLE t (id INT PRIMARY KEY);"};
    for (int i = 1; i <= 500; ++i)
        lines.push_back("INSERT INTO t VALUES(" + std::to_string(i) + ");");
    lines.push_back("DROP TABLE IF EXISTS held;");
    for (int i = 501; i <= 1000; ++i)
        lines.push_back("INSERT INTO t VALUES(" + std::to_string(i) + ");");
    WriteFile(path, Joined(lines));

    // The open transaction that read held keeps a metadata lock on it until ROLLBACK, so the
    // restore's DROP TABLE waits there.
    holder->execute("START TRANSACTION");
    holder->query("SELECT * FROM wf_kill.held");
    RecordingUi ui;
    RestoreOutcome r;
    // RestoreAll blocks at the DROP, so it runs on its own thread; r and ui are read only after
    // the join.
    std::thread restore([&] { r = RestoreAll(ConnectionStringFor(""), path, ui); });
    auto killer = Admin();
    std::string id;
    // Polls for up to 6000 × 10 ms, about 60 seconds, until the restore's connection shows the
    // DROP waiting on the metadata lock, and takes its ID.
    for (int i = 0; i < 6000 && id.empty(); ++i) {
        auto rows = killer->query("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                  "'%DROP TABLE IF EXISTS held%' AND STATE LIKE '%metadata lock%'");
        if (!rows.empty())
            id = rows[0][0];
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(id.empty());
    killer->execute("KILL CONNECTION " + id);
    restore.join();
    // The lock is released only after the join; the connection that waited on it is already gone.
    holder->execute("ROLLBACK");
    EXPECT_FALSE(r.ok);
    // A killed connection counts as a failure, not as a cancel.
    EXPECT_FALSE(r.cancelled);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].find("DROP TABLE IF EXISTS held"), std::string::npos) << ui.reports[0];
    // Nothing after the held statement ran, on another connection or this one.
    EXPECT_EQ(killer->query("SELECT COUNT(*) FROM wf_kill.t")[0][0], "500");
    DropDatabase("wf_kill");
}

// The end block may start anywhere in a piece of what is read, or across two pieces.
TEST_F(WholeFile, PiecesOfAnySizeGiveTheSameCheck) {
    const std::string& text = *text_;
    const std::string cut = text.substr(0, text.rfind("/* Quorvane end block") + 5);
    for (const std::string* t : {&text, &cut}) {
        // The reference check: of the file for the full text, of the cut text written to a file
        // for the cut.
        BackupCheck whole = CheckBackup(*path_, false);
        if (t == &cut) whole = Check(cut, false);
        for (std::size_t piece : {1u, 2u, 7u, 21u, 22u, 23u, 4096u}) {
            SCOPED_TRACE(piece);
            std::size_t at = 0;
            BackupCheck c = CheckBackup(
                [&](char* buffer, std::size_t size) {
                    // Hands over at most min(size, piece, what is left) bytes; once at reaches the
                    // end it returns 0, which ends the reading.
                    const std::size_t n = std::min({size, piece, t->size() - at});
                    std::copy_n(t->data() + at, n, buffer);
                    at += n;
                    return n;
                },
                false);
            EXPECT_EQ(c.problems, whole.problems);
            EXPECT_EQ(c.hash, whole.hash);
            EXPECT_EQ(c.hasEndBlock, whole.hasEndBlock);
            EXPECT_EQ(c.endBlockLine, whole.endBlockLine);
            EXPECT_EQ(c.lines, whole.lines);
            EXPECT_EQ(c.block.rows.tables, whole.block.rows.tables);
        }
    }
    BackupCheck c = CheckBackup(*path_, false);
    EXPECT_TRUE(c.whole());
    // lines is the number of '\n' characters in the file.
    EXPECT_EQ(c.lines, std::count(text.begin(), text.end(), '\n'));
    // endBlockLine is the 1-based number of the block's line: the line ends before it plus one.
    EXPECT_EQ(c.endBlockLine,
              std::count(text.begin(),
                         text.begin() + static_cast<long>(text.rfind("/* Quorvane end block")),
                         '\n') +
                  1);
}

// A row held by another transaction times the merged INSERT out: the restore fails there and
// sends none of the rows again (they would go in without the ones before them in the file).
TEST(WholeFileRestore, ALockWaitTimeoutFailsWithoutSendingRowsAgain) {
    RecreateDatabase("wf_lock");
    auto holder = Admin();
    holder->execute("CREATE TABLE wf_lock.t (id INT PRIMARY KEY) ENGINE=InnoDB");
    TempDir dir;
    // SET SESSION in the file applies to the restore's own connection, so the wait for the held
    // row ends after about 1 second.
    std::vector<std::string> lines = {"SET SESSION innodb_lock_wait_timeout = 1;", "USE wf_lock;"};
    for (int i = 1; i <= 300; ++i)
        lines.push_back("INSERT INTO t VALUES(" + std::to_string(i) + ");");
    const std::string path = (dir.path() / "lock.sql").string();
    WriteFile(path, Joined(lines));

    holder->execute("START TRANSACTION");
    // The uncommitted row 300 makes the restore's insert of 300 wait on its lock and time out.
    holder->execute("INSERT INTO wf_lock.t VALUES (300)");
    RecordingUi ui;
    RestoreOutcome r = RestoreAll(ConnectionStringFor(""), path, ui);
    holder->execute("ROLLBACK");
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].find("Lock wait timeout"), std::string::npos) << ui.reports[0];
    // Read after the rollback: 0 rows means none of 1 to 299 went in either, so the rows were
    // neither kept nor sent again.
    EXPECT_EQ(holder->query("SELECT COUNT(*) FROM wf_lock.t")[0][0], "0");
    DropDatabase("wf_lock");
}
