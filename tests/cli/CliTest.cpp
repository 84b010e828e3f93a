// quorvane-cli as a script or cron job uses it: exit status, output, password handling.
#include "tests/support/HostShell.h"
#include "tests/support/Runs.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Every trailing newline is dropped first, so text ending in "\n" still yields its last printed
// line. With no newline left, rfind gives npos and the whole text comes back; for example
// "a\nb\n\n" gives "b".
std::string lastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    auto at = t.rfind('\n');
    return at == std::string::npos ? t : t.substr(at + 1);
}

} // namespace

TEST(Cli, BackupPrintsThePathAndRestoreBringsItBack) {
    TempDir settings, dir;
    RecreateDatabase("cli_db");
    auto c = Admin();
    c->execute("CREATE TABLE cli_db.t (id int PRIMARY KEY, v varchar(20))");
    c->execute("INSERT INTO cli_db.t VALUES (1, 'one;two'), (2, NULL)");
    // These checksums, taken before the backup, are what the restore must reproduce after the
    // database is dropped.
    auto sums = Checksums("cli_db");

    const std::string conn = "--host 127.0.0.1 --port {port} --user quorvane --database cli_db";
    CliResult b =
        RunCli("backup " + conn + " --folder " + dir.str(), "pa;ss", settings.str(), true);
    ASSERT_EQ(b.status, 0) << b.out;
    // The backup's file path is expected as the last line of output, and it must lie under the
    // --folder that was given.
    std::string path = lastLine(b.out);
    EXPECT_EQ(path.rfind(dir.str(), 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(path));

    DropDatabase("cli_db");
    // The path is single-quoted so a path with spaces stays one argument.
    CliResult r =
        RunCli("restore " + conn + " --file '" + path + "'", "pa;ss", settings.str(), true);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Checksums("cli_db"), sums);
    DropDatabase("cli_db");
}

TEST(Cli, FailuresGiveANonZeroStatusAndPlainWords) {
    TempDir settings, dir;
    const std::string conn = "--host 127.0.0.1 --port {port} --user quorvane --database mysql";
    struct Case {
        std::string args, password;
        int status;
        std::string says;
    } cases[] = {
        {"test " + conn, "pa;ss", 0, "Connection successful."},
        {"test " + conn, "wrong", 1, "Could not connect."},
        {"test " + conn, "wrong", 1, "Access denied for user 'quorvane'"},
        {"test --host 127.0.0.1 --port 70000 --user quorvane", "pa;ss", 1, "Invalid port"},
        {"test --host 127.0.0.1 --port 1 --user quorvane", "pa;ss", 1, "Can't connect"},
        {"restore " + conn + " --file " + dir.str(), "pa;ss", 1, "is a folder, not a backup"},
#ifndef _WIN32
        {"verify --file /dev/null", "", 1, "is a device or other special file"},
#endif
        {"backup " + conn + " --folder " + dir.str(), "wrong", 1, "Access denied"},
        {"restore " + conn + " --file /nonexistent.sql", "pa;ss", 1, "Restore file not found."},
        {"backup --password x", "pa;ss", 2, "QUORVANE_PASSWORD"},
        {"backup --colour red", "pa;ss", 2, "unknown option"},
        {"--help", "", 0, "QUORVANE_PASSWORD"},
    };
    // Each case checks the exit status and a phrase found anywhere in the output. The two "wrong"
    // password cases check two phrases of the same failure. Status 1 marks a failed operation and
    // 2 a bad command line, such as --password or an unknown option.
    for (const auto& c : cases) {
        CliResult r = RunCli(c.args, c.password, settings.str(), true);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        // A terminal gets the reason, not the message box's location and support trailer.
        EXPECT_EQ(r.out.find("Please email"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("in Quorvane"), std::string::npos) << r.out;
    }
    // No failing case, including the backup with a wrong password, may leave a file in the backup
    // folder.
    EXPECT_TRUE(dir.files().empty());
}
