#pragma once
// What every quorvane-cli command shares: the connection options, the saved settings as
// fallback, and a console host for the engine.
#include "engine/core/Connection.h"
#include "engine/core/UserInterface.h"

#include <CLI/CLI.hpp>

#include <chrono>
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
    // Answers false once SIGINT or SIGTERM arrived (see CancelOnSignals).
    bool yield() override;
    void showErrorReport(const std::string& text) override;
    void warn(const std::string& text) override;
    // On standard error when showProgress: one updating line on a terminal, else plain lines,
    // a few a second at most.
    void progress(const Progress& p) override;
    // Ends an updating progress line, so that what follows starts a line of its own.
    void endProgressLine();
    bool reported = false;
    int warnings = 0;
    bool showProgress = false;

private:
    std::chrono::steady_clock::time_point lastProgress_;
    std::size_t progressWidth_ = 0; // of the updating line now shown; 0: none
};

// --progress / --no-progress; with neither, progress shows when standard error is a terminal.
struct ProgressOption {
    bool on = false, off = false;
    void addTo(CLI::App& command);
    bool show() const;
};

// From now on SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and closing the console) ask
// the running job to stop (it cleans up and the command fails) instead of ending the process at
// once. Defined in Console.cpp.
void CancelOnSignals();
bool CancelRequested();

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
void AddVerifyCommand(CLI::App& app, int& status);

} // namespace quorvane::cli
