#pragma once
// The console host for the engine: reports, warnings and progress on standard error, and the
// stop signals that cancel a running job.
#include "cli/Terminal.h"
#include "engine/core/UserInterface.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <string>

namespace quorvane::cli {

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

// Says on standard error why file cannot be read as a backup (missing, a folder, a device) and
// answers false; answers true for a regular file.
bool IsBackupFileOrSay(const std::string& file);

// --progress / --no-progress; with neither, progress shows when standard error is a terminal.
struct ProgressOption {
    bool on = false, off = false;
    void addTo(CLI::App& command);
    bool show() const;
};

} // namespace quorvane::cli
