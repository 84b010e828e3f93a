// quorvane-cli with a copy destination on rclone's own SFTP server: the backup's copy, a remote
// that stops mid-copy, `copies`, a restore from the copy, and no password where others see it.
#include "engine/files/Files.h"
#include "tests/support/RcloneServer.h"
#include "tests/support/Runs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace quorvane;
using namespace quorvane::test;
namespace fs = std::filesystem;

namespace {

// When no newline remains, find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
// kept.
std::string lastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    return t.substr(t.find_last_of('\n') + 1);
}

} // namespace

TEST(CopiesCommand, AStoppedRemoteFailsOnlyTheCopyAndTheNextBackupCompletesBoth) {
    TempDir temp, local, settings;
    // TEMP points at the temp folder, where the tool's backups.log is later read back.
    setenv("TEMP", temp.str().c_str(), 1);
    RcloneServer server("sftp");
    RecreateDatabase("os_cli");
    Admin()->execute("CREATE TABLE os_cli.t (id int PRIMARY KEY, v varchar(40))");
    Admin()->execute("INSERT INTO os_cli.t VALUES (1, 'one'), (2, 'two')");
    const auto source = Checksums("os_cli");
    // The rclone the tool runs writes down its arguments first.
    const std::string argv = temp.str() + "/rclone-argv.log", wrapper = temp.str() + "/rclone";
    // The wrapper appends each run's argument list as one line, then execs the real rclone with
    // the same arguments. The copy still happens, and every argument can be checked at the end.
    WriteFile(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + argv + "'\nexec rclone \"$@\"\n");
    // Without execute permission the tool could not start the wrapper.
    fs::permissions(wrapper, fs::perms::owner_all);
    const std::string common = " --host 127.0.0.1 --port {port} --user quorvane --database os_cli "
                               "--folder '" +
                               local.str() + "' --copy-to " + server.remote() + " --rclone '" +
                               wrapper + "'";

    // Held once the copy is up under its temporary name; the remote stops there.
    const std::string hold = temp.str() + "/hold";
    // The hold file exists before the run. The tool, given its path in QUORVANE_TEST_HOLD_COPY,
    // reports the hold by creating hold + ".reached" and stays held while the hold file is there.
    WriteFile(hold, "");
    CliResult first;
    std::thread run([&] {
        // The command is built by hand to run the seams build with the hold variable, with the
        // password and settings folder in the environment. Standard error goes to a file that is
        // read back after the run.
        std::string cmd = "TEMP='" + temp.str() + "' QUORVANE_TEST_HOLD_COPY='" + hold +
                          "' QUORVANE_PASSWORD='pa;ss' QUORVANE_SETTINGS_DIR='" + settings.str() +
                          "' '" + BuildDir() + "/tests/cli/quorvane-cli-seams' backup" + common +
                          " 2>'" + temp.str() + "/err'";
        // Every {port} is replaced, searching again from the start after each change.
        for (auto at = cmd.find("{port}"); at != std::string::npos; at = cmd.find("{port}"))
            cmd.replace(at, 6, ServerDetails().port);
        first.status = RunShell(cmd, &first.out);
        first.err = ReadFile(temp.str() + "/err");
    });
    // This polls every 10 ms, with no time limit, until the tool reaches the hold.
    while (!fs::exists(hold + ".reached"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // While the tool is paused mid-copy, no running command line may show the remote's password.
    EXPECT_EQ(AllCommandLines().find(RcloneServer::kPassword), std::string::npos);
    // Stopping the server before releasing the hold makes the copy fail after the backup is
    // already written locally.
    server.stop();
    fs::remove(hold);
    run.join();
    // Status 3 marks a saved backup whose copy failed, as opposed to 1 for a failed command.
    EXPECT_EQ(first.status, 3) << first.err;
    EXPECT_NE(first.err.find("the backup is saved, but the copy failed"), std::string::npos)
        << first.err;
    const std::string firstName = fs::path(lastLine(first.out)).filename().string();
    EXPECT_TRUE(fs::exists(local.str() + "/" + firstName)) << first.out;
    EXPECT_EQ(fs::exists(server.folder() + "/" + firstName), false);

    server.start();
    // With the server back, this backup must copy both itself and the first run's file, which
    // never reached the remote.
    CliResult second = RunCli("backup --compress zstd" + common, "pa;ss", settings.str());
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string secondName = fs::path(lastLine(second.out)).filename().string();
    for (const std::string& name : {firstName, secondName}) {
        EXPECT_EQ(ReadFile(server.folder() + "/" + name), ReadFile(local.str() + "/" + name))
            << name;
        EXPECT_NE(second.err.find("Copied to " + server.remote() + ": " + name), std::string::npos)
            << second.err;
    }

    CliResult copies = RunCli("copies --check" + common, "pa;ss", settings.str());
    EXPECT_EQ(copies.status, 0) << copies.err;
    // The listing pads where a file is found into a fixed-width column, so the spaces are part of
    // the expected text.
    EXPECT_NE(copies.out.find("both        " + firstName), std::string::npos) << copies.out;
    EXPECT_NE(copies.out.find("both        " + secondName), std::string::npos) << copies.out;
    fs::remove(local.str() + "/" + firstName);
    copies = RunCli("copies" + common, "pa;ss", settings.str());
    // With the local file deleted, the first backup is listed as being on the remote only.
    EXPECT_NE(copies.out.find("there only  " + firstName), std::string::npos) << copies.out;

    // Restored from the copy alone: the local file is gone.
    for (const std::string& name : {firstName, secondName}) {
        // Deleting a row before each restore lets the checksum comparison show that the restore
        // actually ran.
        Admin()->execute("DELETE FROM os_cli.t WHERE id = 2");
        fs::remove(local.str() + "/" + name);
        CliResult restore = RunCli("restore --no-safety-backup --file '" + name + "'" + common,
                                   "pa;ss", settings.str());
        ASSERT_EQ(restore.status, 0) << restore.err;
        EXPECT_NE(restore.err.find("Fetched from " + server.remote() + ": " + name),
                  std::string::npos);
        EXPECT_EQ(Checksums("os_cli"), source) << name;
    }
    // A name that exists neither locally nor on the remote must fail with status 1.
    CliResult unknown =
        RunCli("restore --no-safety-backup --file '127.0.0.1 2001-01-01 101AM.sql'" + common,
               "pa;ss", settings.str());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("cannot fetch"), std::string::npos) << unknown.err;

    // The remote's password is in the rclone config only.
    EXPECT_NE(ReadFile(argv).find("copyto"), std::string::npos);
    // The wrapper's log holds every argument rclone got, so the password was not passed on the
    // command line.
    EXPECT_EQ(ReadFile(argv).find(RcloneServer::kPassword), std::string::npos);
    EXPECT_EQ(ReadFile(temp.str() + "/backups.log").find(RcloneServer::kPassword),
              std::string::npos);
    // The log still records the copy, just without the password.
    EXPECT_NE(ReadFile(temp.str() + "/backups.log").find(" was copied to "), std::string::npos);
    unsetenv("TEMP");
    DropDatabase("os_cli");
}
