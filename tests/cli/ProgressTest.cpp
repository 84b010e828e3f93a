// quorvane-cli's progress lines and its choice of loading connections.
#include "tests/support/Runs.h"
#include "tests/support/HostShell.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Runs the tool with the test server's details; standard error is not a terminal here.
CliResult Cli(const std::string& args, const std::string& settingsDir) {
    // Options of the command come after its name.
    const auto space = args.find(' ');
    // The connection options go right after the command name, so "backup --folder d" becomes
    // "backup --host ... --database cli_progress --folder d". With no space, the whole string is
    // the command and nothing follows the options.
    return RunCli(args.substr(0, space) +
                      " --host 127.0.0.1 --port {port} --user quorvane --database cli_progress" +
                      (space == std::string::npos ? "" : args.substr(space)),
                  "pa;ss", settingsDir);
}

// getline drops each line's newline, so text ending in "\n" gives no empty last element.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace

TEST(CliProgress, PlainLinesOnRequestAndNoneByDefaultOffATerminal) {
    TempDir settings, dir;
    RecreateDatabase("cli_progress");
    auto c = Admin();
    c->execute("USE cli_progress");
    c->execute("CREATE TABLE cli_progress.t (id INT PRIMARY KEY, v VARCHAR(40))");
    // seq_1_to_5000 is the MariaDB sequence table, giving 5000 rows with ids 1 to 5000.
    c->execute("INSERT INTO cli_progress.t SELECT seq, CONCAT('v', seq) FROM seq_1_to_5000");
    const auto sums = Checksums("cli_progress");

    CliResult quiet = Cli("backup --folder " + dir.str(), settings.str());
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    // Without --progress, and with standard error not a terminal, nothing is written there.
    EXPECT_EQ(quiet.err, "");

    CliResult b = Cli("backup --progress --folder " + dir.str(), settings.str());
    ASSERT_EQ(b.status, 0) << b.err;
    auto lines = Lines(b.err);
    ASSERT_FALSE(lines.empty());
    for (auto& l : lines)
        EXPECT_EQ(l.rfind("Backing up: ", 0), 0u) << l;
    // With one table of 5000 rows, the last line reports the full count.
    EXPECT_EQ(lines.back(), "Backing up: 100% (1 of 1 tables, 5000 rows)");
    const std::string path = Lines(b.out).back();

    // The restore runs once on one thread and once on three, each time into a freshly dropped
    // database.
    for (const char* threads : {"1", "3"}) {
        DropDatabase("cli_progress");
        CliResult r =
            Cli(std::string("restore --progress --threads ") + threads + " --file '" + path + "'",
                settings.str());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Done.\n");
        lines = Lines(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("Restoring: 100% (", 0), 0u) << lines.back();
        EXPECT_EQ(Checksums("cli_progress"), sums) << threads;
    }

    CliResult none = Cli("restore --no-progress --threads 0 --file '" + path + "'", settings.str());
    // Zero threads is refused as a command-line error, status 2.
    EXPECT_EQ(none.status, 2) << none.err;
    DropDatabase("cli_progress");
}
