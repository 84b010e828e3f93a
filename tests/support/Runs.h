#pragma once
// Jobs the tests run again and again: a backup through the engine, a mariadb-dump of the test
// server, quorvane-cli as a script would run it.
#include "engine/core/UserInterface.h"
#include "tests/support/TestServer.h"

#include <string>

namespace quorvane::test {

// Our own backup of the database into the folder; answers its path (a failure fails the test).
std::string TakeBackup(const std::string& database, const std::string& folder);
// The same, renamed to "backup-<database>.sql" in the folder.
std::string TakeNamedBackup(const std::string& database, const std::string& folder);

// mariadb-dump with the options against the test server into outPath; answers its exit status.
int RunDump(const std::string& options, const std::string& outPath);

// The first report a job made, or "(no report)".
std::string FirstReport(const RecordingUi& ui);

struct CliResult {
    int status = 0;
    std::string out; // standard output
    std::string err; // standard error, or both where they were merged
};
// Runs the built quorvane-cli with the arguments (shell words; "{port}" is the test server's
// port), the password in QUORVANE_PASSWORD and the settings in settingsDir (a fresh folder when
// empty). mergeErr puts standard error into out as well.
CliResult RunCli(const std::string& args, const std::string& password = "pa;ss",
                 const std::string& settingsDir = "", bool mergeErr = false);

} // namespace quorvane::test
