#include "cli/ConnectionOptions.h"

#ifdef QUORVANE_WITH_SETTINGS
#include "settings/PasswordStore.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#endif

#include <cstdlib>

namespace quorvane::cli {

std::string Setting(const char* key) {
#ifdef QUORVANE_WITH_SETTINGS
    return Settings().value(key);
#else
    return DefaultFor(key);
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
    d.server = OrSetting(host, keys::MyServer);
    d.port = OrSetting(port, keys::MyPort);
    d.user = OrSetting(user, keys::MyUser);
    d.database = OrSetting(database, keys::MyDatabase);
    const char* pw = std::getenv("QUORVANE_PASSWORD");
    d.password = pw ? pw : SavedPassword(d.server, d.user);
    return d;
}

} // namespace quorvane::cli
