// quorvane-cli verify, and restore with its safety backup, --as and the warnings it gives first.
#include "engine/backup/Backup.h"
#include "tests/support/Runs.h"
#include "tests/support/HostShell.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The real port is filled in here, so these arguments need no {port} replacement. The --database
// option is left out when no name is given.
std::string ConnArgs(const std::string& database = "") {
    return "--host 127.0.0.1 --port " + ServerDetails().port + " --user quorvane" +
           (database.empty() ? "" : " --database " + database);
}

std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

// This counts occurrences of start at the beginning of a line; for example "quorvane-cli:
// a\nquorvane-cli: b" gives 2. ++at resumes the search one character past each hit.
int Lines(const std::string& text, const std::string& start) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(start, at)) != std::string::npos; ++at)
        if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
}

} // namespace

TEST(VerifyCli, ExitsZeroOnlyForAWholeFile) {
    RecreateDatabase("vc_db");
    auto c = Admin();
    c->execute("CREATE TABLE vc_db.t (id INT PRIMARY KEY, v VARCHAR(20))");
    c->execute("INSERT INTO vc_db.t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    TempDir dir;
    const std::string file = TakeBackup("vc_db", dir.str());
    const std::string text = ReadFile(file);

    CliResult whole = RunCli("verify --file " + Quote(file));
    EXPECT_EQ(whole.status, 0) << whole.err;
    // The summary must begin with the table and row counts and name the hash; the hash value
    // itself is not compared.
    EXPECT_EQ(whole.out.rfind("Whole: 1 table, 3 rows, XXH3-64 ", 0), 0u) << whole.out;

    // Row 2's INSERT line is where the damage in the cases below is anchored.
    const std::size_t row = text.find("INSERT INTO `t` VALUES('2'");
    ASSERT_NE(row, std::string::npos);
    struct Case {
        const char* name;
        std::string text, says;
    } cases[] = {
        {"cut", text.substr(0, text.find("INSERT INTO `t`")),
         "The file is incomplete: it ends at line"},
        {"row removed", text.substr(0, row) + text.substr(text.find('\n', row) + 1),
         "Table `t` has 2 rows where 3 were written."},
        {"value changed",
         text.substr(0, row) + "INSERT INTO `t` VALUES('2', 'x');" +
             text.substr(text.find('\r', row)),
         "The hash differs"},
    };
    // "cut" ends before the first INSERT. "row removed" drops row 2's line through its newline.
    // "value changed" rewrites row 2 but keeps everything from that line's '\r' on, so only the
    // value differs. Each damaged text is written to the same path and must give status 1, the
    // reason on standard error, and nothing on standard output.
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = (dir.path() / "damaged.sql").string();
        WriteFile(path, k.text);
        CliResult r = RunCli("verify --file " + Quote(path));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    DropDatabase("vc_db");
}

TEST(VerifyCli, ADrillPassesForAWholeFileAndLeavesNoDatabase) {
    DropDatabase("vc_drill");
    ASSERT_EQ(LoadSample("world", "vc_drill"), 0);
    TempDir dir;
    const std::string file = TakeBackup("vc_drill", dir.str());
    // The drill restores the file into a scratch database on the server named by the connection
    // options.
    CliResult r = RunCli("verify --file " + Quote(file) + " --drill " + ConnArgs());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Drill: restored into quorvane_drill_"), std::string::npos) << r.out;
    // The escaped underscores make LIKE match them literally, so any leftover scratch database
    // would be found.
    EXPECT_TRUE(Admin()
                    ->query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE "
                            "SCHEMA_NAME LIKE 'quorvane\\_drill\\_%'")
                    .empty());
    DropDatabase("vc_drill");
}

TEST(RestoreCli, WritesASafetyBackupAndSaysWhere) {
    RecreateDatabase("vc_safe");
    auto c = Admin();
    c->execute("CREATE TABLE vc_safe.t (id INT PRIMARY KEY)");
    c->execute("INSERT INTO vc_safe.t VALUES (1)");
    TempDir backups, folder;
    const std::string file = TakeBackup("vc_safe", backups.str());
    // The row added after the backup is what the safety backup must keep.
    c->execute("INSERT INTO vc_safe.t VALUES (2)");
    const auto changed = Checksums("vc_safe");

    CliResult r = RunCli("restore " + ConnArgs("vc_safe") + " --file " + Quote(file) +
                         " --folder " + Quote(folder.str()));
    ASSERT_EQ(r.status, 0) << r.err;
    // The safety backup is the only file in --folder, and its path is printed before "Done.".
    ASSERT_EQ(folder.files().size(), 1u);
    const std::string safety = (folder.path() / folder.files()[0]).string();
    EXPECT_EQ(r.out, "Safety backup: " + safety + "\nDone.\n");

    // Restoring from the safety backup brings back the two-row state. --no-safety-backup keeps the
    // folder at one file.
    CliResult undo = RunCli("restore " + ConnArgs("vc_safe") + " --file " + Quote(safety) +
                            " --no-safety-backup");
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, "Done.\n");
    EXPECT_EQ(folder.files().size(), 1u);
    EXPECT_EQ(Checksums("vc_safe"), changed);
    DropDatabase("vc_safe");
}

TEST(RestoreCli, SaysWhichDatabaseIsReplacedAndRestoresUnderAnotherNameWithAs) {
    RecreateDatabase("vc_world");
    auto c = Admin();
    c->execute("CREATE TABLE vc_world.t (id INT PRIMARY KEY)");
    c->execute("INSERT INTO vc_world.t VALUES (1), (2)");
    const auto sums = Checksums("vc_world");
    TempDir dir;
    const std::string file = TakeBackup("vc_world", dir.str());
    DropDatabase("vc_copy");

    CliResult r =
        RunCli("restore " + ConnArgs("vc_copy") + " --file " + Quote(file) + " --no-safety-backup");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("replaces it; `vc_copy` is not touched"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--as"), std::string::npos) << r.err;

    // With --as vc_copy, the data lands under that name with no warning, and vc_world stays as it
    // was.
    r = RunCli("restore " + ConnArgs("vc_copy") + " --file " + Quote(file) +
               " --as vc_copy --no-safety-backup");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Checksums("vc_copy"), sums);
    EXPECT_EQ(Checksums("vc_world"), sums);
    DropDatabase("vc_copy");
    DropDatabase("vc_world");
}

// The restore is held at a known statement by a lock the test keeps, and its connection is
// killed there.
TEST(RestoreCli, AConnectionKilledMidRestoreGivesOneReportAndANonZeroExit) {
    RecreateDatabase("vc_kill");
    auto holder = Admin();
    holder->execute("CREATE TABLE vc_kill.held (a INT)");
    TempDir dir;
    std::string script = "USE vc_kill;\nCREATE TABLE t (id INT PRIMARY KEY);\n";
    for (int i = 1; i <= 200; ++i)
        script += "INSERT INTO t VALUES(" + std::to_string(i) + ");\n";
    script += "DROP TABLE IF EXISTS held;\nINSERT INTO t VALUES(1000);\n";
    const std::string path = (dir.path() / "kill.sql").string();
    WriteFile(path, script);

    // The open transaction's read holds a metadata lock on held. The restore's DROP TABLE of it
    // therefore waits there, after the 200 inserts.
    holder->execute("START TRANSACTION");
    holder->query("SELECT * FROM vc_kill.held");
    CliResult r;
    std::thread restore([&] {
        r = RunCli("restore " + ConnArgs() + " --file " + Quote(path) + " --no-safety-backup");
    });
    auto killer = Admin();
    std::string id;
    // This polls up to 6000 times at 10 ms, about a minute, for the restore's connection waiting
    // on that lock.
    for (int i = 0; i < 6000 && id.empty(); ++i) {
        auto rows = killer->query("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                  "'%DROP TABLE IF EXISTS held%' AND STATE LIKE "
                                  "'%metadata lock%'");
        if (!rows.empty())
            id = rows[0][0];
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If that connection was never found, the lock is released instead, so the restore can finish
    // and its thread can be joined.
    if (id.empty())
        holder->execute("ROLLBACK");
    else
        killer->execute("KILL CONNECTION " + id);
    restore.join();
    // This is checked only after the join, because returning early with the thread still joinable
    // would end the program.
    ASSERT_FALSE(id.empty());
    holder->execute("ROLLBACK");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The killed connection must produce exactly one line prefixed with the tool's name.
    EXPECT_EQ(Lines(r.err, "quorvane-cli: "), 1) << r.err;
    // The 200 inserts before the drop were applied, and the insert of 1000 after it never ran.
    EXPECT_EQ(killer->query("SELECT COUNT(*) FROM vc_kill.t")[0][0], "200");
    DropDatabase("vc_kill");
}
