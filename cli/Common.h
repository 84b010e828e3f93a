#pragma once
// What every quorvane-cli command shares: exit statuses, the console, the connection options;
// each command registers itself with its options.
#include "cli/ConnectionOptions.h"
#include "cli/Console.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace quorvane::cli {

// Exit statuses: 0 done, 1 the job failed, 2 the command line is wrong (3: a backup saved whose
// copy failed, see CopyOptions.h).
inline constexpr int kFailed = 1;
inline constexpr int kUsageError = 2;

// Each command registers itself with its options; the callback sets the exit status.
void AddTestCommand(CLI::App& app, int& status);
void AddBackupCommand(CLI::App& app, int& status);
void AddRestoreCommand(CLI::App& app, int& status);
void AddVerifyCommand(CLI::App& app, int& status);
void AddCopiesCommand(CLI::App& app, int& status);

} // namespace quorvane::cli
