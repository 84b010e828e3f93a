#include "cli/Common.h"

#ifdef QUORVANE_WITH_SETTINGS
#include "windows/common/Settings.h"
#endif

#include <csignal>
#include <cstdlib>

namespace quorvane::cli {

namespace {
volatile std::sig_atomic_t gCancel = 0;
extern "C" void onCancelSignal(int) {
    gCancel = 1;
}
} // namespace

void CancelOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = onCancelSignal;
    // Calls under way finish; a second signal ends the process at once (a job stuck in a call).
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool CancelRequested() {
    return gCancel != 0;
}

bool ConsoleUi::yield() {
    return gCancel == 0;
}

void ConsoleUi::showErrorReport(const std::string& text) {
    std::string plain = text;
    for (char& c : plain)
        if (c == '\r') c = '\n';
    std::cerr << "quorvane-cli: " << plain << "\n";
    reported = true;
}

void ConsoleUi::warn(const std::string& text) {
    std::cerr << "quorvane-cli: warning: " << text << "\n";
    ++warnings;
}

std::string Setting(const char* key, const char* fallback) {
#ifdef QUORVANE_WITH_SETTINGS
    return Settings().value(key, fallback);
#else
    (void)key;
    return fallback;
#endif
}

void ConnectionOptions::addTo(CLI::App& command) {
    command.add_option("--host", host, "server name or address");
    command.add_option("--port", port, "TCP port");
    command.add_option("--user", user, "user name");
    command.add_option("--database", database, "database");
}

ConnectionDetails ConnectionOptions::details() const {
    ConnectionDetails d;
    d.server = OrSetting(host, "MyServer", "localhost");
    d.port = OrSetting(port, "MyPort", "3306");
    d.user = OrSetting(user, "MyUser", "");
    d.database = OrSetting(database, "MyDatabase", "");
    const char* pw = std::getenv("QUORVANE_PASSWORD");
    d.password = pw ? pw : Setting("MyPassword", "");
    return d;
}

} // namespace quorvane::cli
