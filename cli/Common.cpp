/*
 * Implements the command-line console host (ConsoleUi), the progress options, the settings lookup
 * and the connection options. The saved settings and stored password are read only in builds with
 * QUORVANE_WITH_SETTINGS; other builds use the fallbacks and no saved password.
 * ConnectionOptions::details combines the options, the saved settings, built-in defaults and
 * QUORVANE_PASSWORD into one ConnectionDetails.
 */
#include "cli/Common.h"

#ifdef QUORVANE_WITH_SETTINGS
#include "windows/common/PasswordStore.h"
#include "windows/common/Settings.h"

#include <QCoreApplication>

#endif

#include "cli/Console.h"
#include "engine/core/ProgressCaption.h"
#include "engine/platform/Platform.h"

namespace quorvane::cli {

// Answers false as soon as a stop has been requested.
bool ConsoleUi::yield() {
    return !CancelRequested();
}

void ConsoleUi::showErrorReport(const std::string& text) {
    endProgressLine();
    // Carriage returns become line breaks, so a report with several lines prints as lines on the
    // console.
    std::string plain = text;
    for (char& c : plain)
        if (c == '\r') c = '\n';
    std::cerr << "quorvane-cli: " << plain << "\n";
    // The backup command reads this flag to skip its own "backup failed" line.
    reported = true;
}

void ConsoleUi::warn(const std::string& text) {
    endProgressLine();
    std::cerr << "quorvane-cli: warning: " << text << "\n";
    ++warnings;
}

void ConsoleUi::progress(const Progress& p) {
    if (!showProgress) return;
    const bool terminal = StderrIsTerminal();
    const bool complete = p.percent >= 100;
    const auto now = std::chrono::steady_clock::now();
    // On a terminal at most one update every 250 ms, otherwise one per second. The first call,
    // with its default time point, and a complete one always print. For example, calls at 0, 100
    // and 300 ms on a terminal print at 0 and 300 ms.
    const auto every = terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(1);
    if (!complete && lastProgress_ != std::chrono::steady_clock::time_point() &&
        now - lastProgress_ < every)
        return;
    lastProgress_ = now;
    const std::string caption = ProgressCaption(p);
    if (!terminal) {
        std::cerr << caption << "\n";
        return;
    }
    std::cerr << "\r" << caption;
    // Pads with spaces to the previous caption's length, so a shorter caption overwrites all of
    // the old one after the \r. A 40-character caption followed by a 35-character one gets 5
    // spaces.
    if (caption.size() < progressWidth_)
        std::cerr << std::string(progressWidth_ - caption.size(), ' ');
    progressWidth_ = caption.size();
    // At 100 percent the line is ended, so the next output does not overwrite it.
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
    // --progress forces progress on and --no-progress turns it off; with neither, progress follows
    // whether standard error is a terminal.
    return on || (!off && StderrIsTerminal());
}

std::string Setting(const char* key, const char* fallback) {
#ifdef QUORVANE_WITH_SETTINGS
    return Settings().value(key, fallback);
#else
    (void)key;
    // Without a settings store, the caller's fallback is always the answer.
    return fallback;
#endif
}

namespace {

// The saved password: the settings file's, else the keychain's. The keychain answers through
// an event loop, so a QCoreApplication is made for it here, only when it is needed. Nothing is
// moved or written, and nobody is asked.
std::string SavedPassword(const std::string& server, const std::string& user) {
#ifdef QUORVANE_WITH_SETTINGS
    static int argc = 1;
    static char name[] = "quorvane-cli";
    static char* argv[] = {name, nullptr};
    // Left alive to the end: destroying it among the static destructors is not safe.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    return PasswordStore::load(QString::fromStdString(server), QString::fromStdString(user), false)
        .toStdString();
#else
    (void)server;
    (void)user;
    return {};
#endif
}

} // namespace

void ConnectionOptions::addTo(CLI::App& command) {
    command.add_option("--host", host, "server name or address");
    command.add_option("--port", port, "TCP port");
    command.add_option("--user", user, "user name");
    command.add_option("--database", database, "database");
}

ConnectionDetails ConnectionOptions::details() const {
    ConnectionDetails d;
    // With neither an option nor a saved value, the server is localhost and the port 3306; the
    // user and database are empty.
    d.server = OrSetting(host, "MyServer", "localhost");
    d.port = OrSetting(port, "MyPort", "3306");
    d.user = OrSetting(user, "MyUser", "");
    d.database = OrSetting(database, "MyDatabase", "");
    const auto pw = platform::EnvironmentValue("QUORVANE_PASSWORD");
    // QUORVANE_PASSWORD, when set, wins over any saved password, and the saved one is then not
    // looked up.
    d.password = pw ? *pw : SavedPassword(d.server, d.user);
    return d;
}

} // namespace quorvane::cli
