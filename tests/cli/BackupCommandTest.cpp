// quorvane-cli and the backup folder: runs side by side, signals, refused folders, compression
// and the keep policy from the command line.
#include "engine/files/BackupFolder.h"
#include "tests/support/BackupFiles.h"
#include "tests/support/StallingProxy.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace quorvane;
using namespace quorvane::test;
namespace fs = std::filesystem;

namespace {

// A running quorvane-cli (the build with test seams), its output in a file.
class CliRun {
public:
    // Each run writes to its own output file, numbered by a counter shared by all runs in this
    // process, so the output of earlier runs is kept.
    CliRun(const std::vector<std::string>& args, const std::string& settingsDir,
           const std::string& hold = "") {
        out_ = settingsDir + "/out-" + std::to_string(counter()++);
        std::vector<std::string> argv = {BuildDir() + "/tests/cli/quorvane-cli-seams"};
        for (auto a : args) {
            // Every "{port}" in an argument becomes the test server's port; 6 is the length of
            // "{port}".
            for (auto at = a.find("{port}"); at != std::string::npos; at = a.find("{port}"))
                a.replace(at, 6, ServerDetails().port);
            argv.push_back(a);
        }
        // Everything the child needs is prepared before the fork.
        std::vector<std::string> env = {"QUORVANE_PASSWORD=pa;ss",
                                        "QUORVANE_SETTINGS_DIR=" + settingsDir};
        if (!hold.empty()) env.push_back("QUORVANE_TEST_HOLD_BACKUP=" + hold);
        // Inherited variables are copied except the three set above. rfind with position 0 returns
        // 0 only for a matching prefix, so a nonzero result keeps the variable. environ is read
        // here, so a variable the caller sets just before constructing a run reaches that child.
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QUORVANE_PASSWORD=", 0) && v.rfind("QUORVANE_SETTINGS_DIR=", 0) &&
                v.rfind("QUORVANE_TEST_HOLD_BACKUP=", 0))
                env.push_back(v);
        }
        // These pointers refer into argv and env, which stay alive until execve in the child.
        std::vector<char*> rawArgs, rawEnv;
        for (auto& a : argv)
            rawArgs.push_back(a.data());
        rawArgs.push_back(nullptr);
        for (auto& e : env)
            rawEnv.push_back(e.data());
        rawEnv.push_back(nullptr);
        // O_CLOEXEC keeps this descriptor out of other children. The copies dup2 makes onto stdout
        // and stderr do not carry the flag, so the program's output still lands in the file.
        const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        // In the child only dup2, execve and _exit run; status 127 reports an execve that failed.
        if (pid_ == 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execve(rawArgs[0], rawArgs.data(), rawEnv.data());
            ::_exit(127);
        }
        ::close(fd);
    }
    // A run that was never waited for is killed and reaped, so a failed assertion leaves no
    // process behind.
    ~CliRun() {
        if (waited_) return;
        ::kill(pid_, SIGKILL);
        wait();
    }
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    // The exit status (128 + signal when killed).
    int wait() {
        int rc = 0;
        ::waitpid(pid_, &rc, 0);
        waited_ = true;
        // For example, a run killed with SIGKILL (9) reports 137.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    }
    void signal(int sig) { ::kill(pid_, sig); }
    std::string output() const { return ReadFile(out_); }
    std::string lastLine() const {
        std::string t = output();
        // Trailing newlines are dropped first, so the output "a\nb\n\n" gives "b".
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        auto at = t.rfind('\n');
        return at == std::string::npos ? t : t.substr(at + 1);
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string out_;
};

// Index 4 is the "{port}" placeholder, which a test may replace with another port.
std::vector<std::string> backupArgs(const std::string& database, const std::string& folder) {
    return {"backup",   "--host",     "127.0.0.1", "--port",   "{port}", "--user",
            "quorvane", "--database", database,    "--folder", folder};
}

// Waits (bounded) until the held run has created its temporary file.
std::string waitUntilHeld(const std::string& hold) {
    // Polls for up to 3000 × 10 ms, that is 30 seconds. The marker file's text, trimmed, is the
    // path of the held temporary file, or empty if the marker never appeared.
    for (int i = 0; i < 3000 && !fs::exists(hold + ".reached"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string temp = ReadFile(hold + ".reached");
    while (!temp.empty() && temp.back() == '\n')
        temp.pop_back();
    return temp;
}

// A leftover ".partial" name means a temporary file outlived its run.
bool anyTemporaryFile(const TempDir& dir) {
    for (auto& name : dir.files())
        if (name.find(".partial") != std::string::npos) return true;
    return false;
}

struct CliFiles : ::testing::Test {
    TempDir settings, logDir;
    void SetUp() override {
        // TEMP points at logDir, where the program's backups.log is read later.
        setenv("TEMP", logDir.str().c_str(), 1);
        // Each database gets one table with two rows, the first holding the database's name, so
        // backups of the two databases differ.
        for (const char* db : {"cf_one", "cf_two"}) {
            RecreateDatabase(db);
            auto c = Admin();
            c->execute(std::string("CREATE TABLE ") + db + ".t (id int PRIMARY KEY, v text)");
            c->execute(std::string("INSERT INTO ") + db + ".t VALUES (1, '" + db + "'), (2, 'x')");
        }
    }
    void TearDown() override {
        unsetenv("TEMP");
        DropDatabase("cf_one");
        DropDatabase("cf_two");
    }
};

} // namespace

TEST_F(CliFiles, TwoBackupsAtOnceIntoOneFolder) {
    const std::string server = ServerDetails().server;
    // Even rounds back up cf_one twice; odd rounds back up cf_one and cf_two.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const std::string other = round % 2 ? "cf_two" : "cf_one";
        // The first is held with its temporary file open while the second runs to its end.
        const std::string hold = settings.str() + "/hold" + std::to_string(round);
        WriteFile(hold, "");
        CliRun first(backupArgs("cf_one", dir.str()), settings.str(), hold);
        waitUntilHeld(hold);
        // A second backup of the same database waits for the first, here not at all.
        setenv("QUORVANE_TEST_JOB_LOCK_WAIT", "0", 1);
        CliRun second(backupArgs(other, dir.str()), settings.str());
        unsetenv("QUORVANE_TEST_JOB_LOCK_WAIT");
        // The second run is waited for while the first is still held, so the two really overlap.
        const int secondStatus = second.wait();
        // Removing the hold file lets the first run finish.
        fs::remove(hold);
        ASSERT_EQ(first.wait(), 0) << first.output();

        const std::string a = first.lastLine(), b = second.lastLine();
        EXPECT_TRUE(IsBackupOf(a, server, "cf_one")) << a;
        if (other == "cf_two") {
            ASSERT_EQ(secondStatus, 0) << second.output();
            EXPECT_TRUE(IsBackupOf(b, server, other)) << b;
            EXPECT_NE(a, b); // another database's file is never replaced
        } else {
            // A second backup of the same database is refused with status 1 and leaves only the
            // first backup in the folder.
            EXPECT_EQ(secondStatus, 1);
            EXPECT_NE(second.output().find("Another backup or restore of `cf_one` is running"),
                      std::string::npos)
                << second.output();
            EXPECT_EQ(dir.files().size(), 1u);
        }
        // Neither outcome may leave a temporary file.
        EXPECT_FALSE(anyTemporaryFile(dir));
    }
    // And simply side by side, as two cron jobs would start them.
    for (int round = 0; round < 4; ++round) {
        TempDir dir;
        // Started back to back without a hold; each must finish with its own file, two in all.
        CliRun a(backupArgs("cf_one", dir.str()), settings.str());
        CliRun b(backupArgs("cf_two", dir.str()), settings.str());
        ASSERT_EQ(a.wait(), 0) << a.output();
        ASSERT_EQ(b.wait(), 0) << b.output();
        EXPECT_TRUE(IsBackupOf(a.lastLine(), server, "cf_one"));
        EXPECT_TRUE(IsBackupOf(b.lastLine(), server, "cf_two"));
        EXPECT_EQ(dir.files().size(), 2u);
        EXPECT_FALSE(anyTemporaryFile(dir));
    }
}

TEST_F(CliFiles, SigtermOrSigintDuringABackupLeavesNoFileAndFails) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::string hold = settings.str() + "/hold-signal" + std::to_string(sig);
        // The hold file keeps the run stopped, with its temporary file open, when the signal
        // comes.
        WriteFile(hold, "");
        CliRun run(backupArgs("cf_one", dir.str()), settings.str(), hold);
        const std::string temp = waitUntilHeld(hold);
        EXPECT_TRUE(fs::exists(temp)) << temp;
        run.signal(sig);
        EXPECT_NE(run.wait(), 0);
        EXPECT_NE(run.output().find("cancelled"), std::string::npos) << run.output();
        // The cancelled run removes its temporary file and leaves no backup.
        EXPECT_TRUE(dir.files().empty());
        // Removed after the run has ended, so the next signal starts with a fresh hold.
        fs::remove(hold);
    }
}

TEST_F(CliFiles, ASignalEndsABackupWhoseServerFellSilentAtOnce) {
    // The proxy stands between the program and the test server; index 4 below swaps the port for
    // the proxy's.
    StallingProxy proxy(std::stoi(ServerDetails().port));
    TempDir dir;
    const std::string hold = settings.str() + "/hold-silent";
    WriteFile(hold, "");
    auto args = backupArgs("cf_one", dir.str());
    args[4] = std::to_string(proxy.port());
    CliRun run(args, settings.str(), hold);
    waitUntilHeld(hold);
    proxy.set(StallingProxy::Mode::Stall); // like a server stopped with SIGSTOP
    // Releasing the hold sends the backup on into the stalled connection.
    fs::remove(hold);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // it waits for the server now
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    // Status 1, as a cancelled backup reports.
    EXPECT_EQ(run.wait(), 1);
    // Not the read timeout (two minutes): the wait is broken off.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
    EXPECT_NE(run.output().find("cancelled"), std::string::npos) << run.output();
    EXPECT_TRUE(dir.files().empty());
}

TEST_F(CliFiles, AnEmptyOrRelativeFolderIsRefused) {
    // An empty folder and a relative one are both refused with status 1.
    for (std::string folder : {std::string(), std::string("relative/dir")}) {
        CliRun run(backupArgs("cf_one", folder), settings.str());
        EXPECT_EQ(run.wait(), 1) << run.output();
        EXPECT_NE(run.output().find(folder.empty() ? "No backup folder is set" : "not a full path"),
                  std::string::npos)
            << run.output();
    }
    // No --folder and no saved folder.
    auto args = backupArgs("cf_one", "");
    // Drops "--folder" and its value; the fresh settings folder holds no saved folder.
    args.resize(args.size() - 2);
    CliRun run(args, settings.str());
    EXPECT_EQ(run.wait(), 1);
    EXPECT_NE(run.output().find("No backup folder is set"), std::string::npos) << run.output();
    // The relative folder must not have been created in the working directory.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(CliFiles, CompressedBackupsRestoreAndTheKeepPolicyComesFromOptionsOrSettings) {
    TempDir dir;
    const std::string server = ServerDetails().server;
    const auto sums = Checksums("cf_one");
    for (const char* kind : {"zstd", "gzip"}) {
        auto args = backupArgs("cf_one", dir.str());
        args.insert(args.end(), {"--compress", kind});
        CliRun b(args, settings.str());
        ASSERT_EQ(b.wait(), 0) << b.output();
        const std::string path = b.lastLine();
        // zstd files end in .sql.zst and gzip files in .sql.gz; the first letter of the kind tells
        // the two apart.
        EXPECT_TRUE(path.ends_with(std::string(".sql.") + (kind[0] == 'z' ? "zst" : "gz")));
        DropDatabase("cf_one");
        // Each compressed file must restore the dropped database to the same checksums.
        CliRun r({"restore", "--host", "127.0.0.1", "--port", "{port}", "--user", "quorvane",
                  "--file", path},
                 settings.str());
        ASSERT_EQ(r.wait(), 0) << r.output();
        EXPECT_EQ(Checksums("cf_one"), sums);
        fs::remove(path);
    }

    // The saved settings decide when the options are left out.
    WriteFile(settings.str() + "/Quorvane.ini",
              "[Quorvane]\nCompression=zstd\nKeep=last\nKeep%20Last=2\n");
    // The INI written above sets zstd and keep-last 2 ("Keep%20Last" is the file's form of the key
    // "Keep Last"); three runs without options must follow it.
    for (int i = 0; i < 3; ++i) {
        CliRun b(backupArgs("cf_one", dir.str()), settings.str());
        ASSERT_EQ(b.wait(), 0) << b.output();
        EXPECT_TRUE(b.lastLine().ends_with(".sql.zst")) << b.lastLine();
        // Distinct times, whatever the minute: the older files are made older.
        for (auto& f : BackupsOf(dir.str(), server, ServerDetails().port, "cf_one"))
            if (f.path != b.lastLine())
                fs::last_write_time(f.path, fs::last_write_time(f.path) - std::chrono::hours(1));
    }
    // At most two backups of cf_one remain after the third run.
    EXPECT_LE(BackupsOf(dir.str(), server, ServerDetails().port, "cf_one").size(), 2u);

    // Options that make no sense are a usage error.
    for (std::vector<std::string> extra : {std::vector<std::string>{"--compress", "rar"},
                                           {"--keep-last", "0"},
                                           {"--keep-last", ""},
                                           {"--keep-last", "0x10"},
                                           {"--keep-days", "1e3"},
                                           {"--keep", "newest"},
                                           {"--keep-last", "3", "--keep-days", "2"}}) {
        auto args = backupArgs("cf_one", dir.str());
        args.insert(args.end(), extra.begin(), extra.end());
        CliRun b(args, settings.str());
        // Each bad option, including keep-last given together with keep-days, exits with status 2.
        EXPECT_EQ(b.wait(), 2) << extra[0] << " " << b.output();
    }
}

TEST_F(CliFiles, KeepLastTenLeavesTenBackupsOfThisDatabaseAndTouchesNothingElse) {
    TempDir dir;
    const std::string server = ServerDetails().server;
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> older;
    // Thirty older backups, one to thirty hours old, beside an older cf_two file and two of the
    // user's own files.
    for (int i = 1; i <= 30; ++i)
        older.push_back(MakeBackupFile(dir.str(), server, "cf_one", now - i * 3600));
    const std::string two = MakeBackupFile(dir.str(), server, "cf_two", now - 50 * 3600, ".sql",
                                           100, ServerDetails().port, " (cf_two)");
    WriteFile(dir.str() + "/my notes.txt", "mine");
    WriteFile(dir.str() + "/my script.sql", "SELECT 1;\r\n");

    auto args = backupArgs("cf_one", dir.str());
    args.insert(args.end(), {"--keep-last", "10"});
    CliRun b(args, settings.str());
    ASSERT_EQ(b.wait(), 0) << b.output();

    auto kept = BackupsOf(dir.str(), server, ServerDetails().port, "cf_one");
    // The new backup plus the nine newest older ones make ten, with the new one first.
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept[0].path, b.lastLine());
    for (int i = 1; i <= 30; ++i)
        EXPECT_EQ(fs::exists(older[i - 1]), i <= 9) << i;
    // Ten backups of cf_one, the cf_two file and the two user files make 13.
    EXPECT_EQ(dir.files().size(), 13u);
    EXPECT_TRUE(fs::exists(two));
    EXPECT_EQ(ReadFile(dir.str() + "/my notes.txt"), "mine");
    EXPECT_EQ(ReadFile(dir.str() + "/my script.sql"), "SELECT 1;\r\n");
    const std::string log = ReadFile(logDir.str() + "/backups.log");
    // Each of the 21 deleted files, i from 10 to 30, has its own line in the log under TEMP.
    for (int i = 10; i <= 30; ++i)
        EXPECT_NE(log.find(older[i - 1] + " was deleted by the keep policy at "),
                  std::string::npos);
}
