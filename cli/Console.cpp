/*
 * Implements the console host. ConsoleUi prints reports and warnings on standard error, ending any
 * updating progress line first, and throttles progress to a few lines a second. The file also
 * holds the --progress/--no-progress pair and the check that a restore file is a regular file.
 */
#include "cli/Console.h"

#include "engine/core/ErrorReport.h"
#include "engine/core/ProgressCaption.h"
#include "engine/files/Files.h"

#include <iostream>

namespace quorvane::cli {

bool ConsoleUi::yield() {
    return !CancelRequested();
}

void ConsoleUi::showErrorReport(const std::string& text) {
    endProgressLine();
    // The text passes through ErrorReportDescription first; only its carriage returns are changed
    // here.
    std::string plain = ErrorReportDescription(text);
    for (char& c : plain)
        if (c == '\r') c = '\n';
    std::cerr << "quorvane-cli: " << plain << "\n";
    reported = true;
}

void ConsoleUi::warn(const std::string& text) {
    endProgressLine();
    std::cerr << "quorvane-cli: warning: " << text << "\n";
    // Counts warnings so callers can read how many were given.
    ++warnings;
}

void ConsoleUi::progress(const Progress& p) {
    if (!showProgress) return;
    const bool terminal = StderrIsTerminal();
    const bool complete = p.percent >= 100;
    const auto now = std::chrono::steady_clock::now();
    const auto every = terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(1);
    // A complete update, or the first one (default time point), is never held back by the
    // throttle.
    if (!complete && lastProgress_ != std::chrono::steady_clock::time_point() &&
        now - lastProgress_ < every)
        return;
    lastProgress_ = now;
    const std::string caption = ProgressCaption(p);
    if (!terminal) {
        std::cerr << caption << "\n";
        return;
    }
    // \r returns to the start of the line, so each caption replaces the one before it in place.
    std::cerr << "\r" << caption;
    if (caption.size() < progressWidth_)
        std::cerr << std::string(progressWidth_ - caption.size(), ' ');
    progressWidth_ = caption.size();
    if (complete) endProgressLine();
    std::cerr << std::flush;
}

void ConsoleUi::endProgressLine() {
    if (!progressWidth_) return;
    std::cerr << "\n";
    progressWidth_ = 0;
}

void ProgressOption::addTo(CLI::App& command) {
    auto* yes = command.add_flag(
        "--progress", on, "shows progress on standard error (default: when it is a terminal)");
    command.add_flag("--no-progress", off, "shows no progress")->excludes(yes);
}

bool ProgressOption::show() const {
    return on || (!off && StderrIsTerminal());
}

bool IsBackupFileOrSay(const std::string& file) {
    const std::string what = NotARegularFile(file);
    if (what.empty()) return true;
    // NotARegularFile answers empty for a regular file and otherwise describes the path; "no such
    // file" gets its own wording.
    if (what == "no such file")
        std::cerr << "quorvane-cli: Restore file not found.\n";
    else
        std::cerr << "quorvane-cli: \"" << file << "\" is " << what << ", not a backup file.\n";
    return false;
}

} // namespace quorvane::cli
