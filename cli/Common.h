#pragma once
// What every quorvane-cli command shares: the connection options, the saved settings as
// fallback, and a console host for the engine.
#include "engine/Connection.h"
#include "engine/UserInterface.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>

namespace quorvane::cli {

// Exit statuses: 0 done, 1 the job failed, 2 the command line is wrong.
inline constexpr int kFailed = 1;
inline constexpr int kUsageError = 2;

// Reports and warnings go to standard error in plain words.
class ConsoleUi : public SilentUserInterface {
public:
    void showErrorReport(const std::string& text) override;
    void warn(const std::string& text) override;
    bool reported = false;
    int warnings = 0;
};

// The saved setting for key, or fallback when there is none (or no settings store).
std::string Setting(const char* key, const char* fallback);

// The connection options every command takes; unset ones come from the saved settings.
struct ConnectionOptions {
    std::optional<std::string> host, port, user, database;
    void addTo(CLI::App& command);
    // Reads the password from QUORVANE_PASSWORD, else the saved one (settings file or keychain).
    ConnectionDetails details() const;
};

// An option's value, else the saved setting, else the fallback.
inline std::string OrSetting(const std::optional<std::string>& value, const char* key,
                             const char* fallback) {
    return value ? *value : Setting(key, fallback);
}

// Each command registers itself with its options; the callback sets the exit status.
void AddTestCommand(CLI::App& app, int& status);
void AddBackupCommand(CLI::App& app, int& status);
void AddRestoreCommand(CLI::App& app, int& status);

} // namespace quorvane::cli
