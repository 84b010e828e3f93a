#pragma once
// Backup files as the program writes them, made without a server: for the tests of what the
// keep policy and the folder listing take as ours.
#include "tests/support/TestServer.h"

#include <ctime>
#include <string>

namespace quorvane::test {

// The five header lines of a backup of the server and database, and nothing else.
std::string BackupHeader(const std::string& server, const std::string& database);

// A whole backup file as the program writes it, under the name it gives for `when` (with the
// suffix), compressed when ext says so. Answers its path.
std::string MakeBackupFile(const std::string& folder, const std::string& server,
                           const std::string& database, std::time_t when, const char* ext = ".sql",
                           std::size_t padding = 100,
                           const std::string& port = ServerDetails().port,
                           const std::string& suffix = "");

} // namespace quorvane::test
