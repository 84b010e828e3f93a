/*
 * Runs the jobs tests repeat, either through the engine or as shell commands: a backup through
 * SaveAll with a recording UI, mariadb-dump against the test server, and the built quorvane-cli.
 * Commands are built as shell strings and run through RunShell, and the port comes from
 * ServerDetails.
 */
#include "tests/support/Runs.h"

#include "engine/backup/Backup.h"
#include "tests/support/HostShell.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane::test {

std::string FirstReport(const RecordingUi& ui) {
    return ui.reports.empty() ? std::string("(no report)") : ui.reports.front();
}

std::string TakeBackup(const std::string& database, const std::string& folder) {
    RecordingUi ui;
    BackupOutcome out = SaveAll(BackupRequestFor(database, folder), ui);
    // EXPECT rather than ASSERT: a failed backup marks the test failed but still returns out.path,
    // and the failure message carries the error and the first report.
    EXPECT_TRUE(out.ok) << out.error << FirstReport(ui);
    return out.path;
}

std::string TakeNamedBackup(const std::string& database, const std::string& folder) {
    // For database "shop" in folder "/tmp/b" this gives "/tmp/b/backup-shop.sql".
    const std::string named = folder + "/backup-" + database + ".sql";
    std::filesystem::rename(TakeBackup(database, folder), named);
    return named;
}

int RunDump(const std::string& options, const std::string& outPath) {
    // The password travels in MYSQL_PWD, and --no-defaults keeps option files out of the run.
    const std::string cmd = "MYSQL_PWD='pa;ss' mariadb-dump --no-defaults --protocol=tcp "
                            "-h127.0.0.1 -P" +
                            ServerDetails().port + " -uquorvane " + options + " > '" + outPath +
                            "'";
    return RunShell(cmd);
}

CliResult RunCli(const std::string& args, const std::string& password,
                 const std::string& settingsDir, bool mergeErr) {
    TempDir tmp;
    std::string a = args;
    // Every "{port}" is replaced, 6 being the placeholder's length; each search starts again at
    // the front.
    for (auto at = a.find("{port}"); at != std::string::npos; at = a.find("{port}"))
        a.replace(at, 6, ServerDetails().port);
    const std::string errPath = tmp.str() + "/stderr";
    const std::string cmd = "QUORVANE_PASSWORD='" + password + "' QUORVANE_SETTINGS_DIR='" +
                            (settingsDir.empty() ? tmp.str() : settingsDir) + "' '" + BuildDir() +
                            "/cli/quorvane-cli' " + a +
                            (mergeErr ? " 2>&1" : " 2>'" + errPath + "'");
    CliResult r;
    r.status = RunShell(cmd, &r.out);
    // Standard error is read from the file in tmp before tmp is removed on return; when merged,
    // err repeats out.
    r.err = mergeErr ? r.out : ReadFile(errPath);
    return r;
}

} // namespace quorvane::test
