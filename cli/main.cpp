// quorvane-cli: backups, restores and connection tests without windows, for servers and cron.
#include "engine/Backup.h"
#include "engine/Connection.h"
#include "engine/Files.h"
#include "engine/Restore.h"

#ifdef QUORVANE_WITH_SETTINGS
#include "windows/common/Settings.h"
#endif

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>

using namespace quorvane;

namespace {

const char* const kUsage = R"(Usage:
  quorvane-cli backup  [--host H] [--port P] [--user U] [--database D] [--folder DIR]
  quorvane-cli restore [--host H] [--port P] [--user U] [--database D] --file F
  quorvane-cli test    [--host H] [--port P] [--user U] [--database D]

backup   writes the whole database into a new .sql file in DIR and prints its path
         as the last line of standard output.
restore  plays a backup file back into the server; the file decides the database.
test     tries to connect; the exit status tells whether that worked (0 = yes).

The password is read from the environment variable QUORVANE_PASSWORD, never from
the command line. Options left out are taken from the settings the windows keep
(server, port, user, database, backup folder, restore file), with the windows'
defaults (localhost, 3306). Errors go to standard error; any failure gives a
non-zero exit status.
)";

// Reports go to standard error in plain words; the rest of the host is silent.
class ConsoleUi : public SilentUserInterface {
public:
    void showErrorReport(const std::string& text) override {
        std::string plain = text;
        for (char& c : plain)
            if (c == '\r') c = '\n';
        std::cerr << "quorvane-cli: " << plain << "\n";
        reported = true;
    }
    bool reported = false;
};

struct Options {
    std::string command;
    std::map<std::string, std::string> values;
    std::optional<std::string> get(const std::string& key) const {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

std::string setting(const char* key, const char* fallback) {
#ifdef QUORVANE_WITH_SETTINGS
    return Settings().value(key, fallback);
#else
    (void)key;
    return fallback;
#endif
}

std::string option(const Options& o, const std::string& name, const char* key,
                   const char* fallback) {
    if (auto v = o.get(name)) return *v;
    return setting(key, fallback);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a.rfind("--", 0) == 0) {
            if (a == "--password") {
                std::cerr << "quorvane-cli: give the password in QUORVANE_PASSWORD, not on the "
                             "command line\n";
                return 2;
            }
            if (i + 1 >= argc) {
                std::cerr << "quorvane-cli: " << a << " needs a value\n";
                return 2;
            }
            o.values[a.substr(2)] = argv[++i];
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            std::cerr << "quorvane-cli: unexpected argument " << a << "\n" << kUsage;
            return 2;
        }
    }
    for (auto& [k, v] : o.values) {
        static const char* known[] = {"host", "port", "user", "database", "folder", "file"};
        bool ok = false;
        for (auto* n : known)
            ok = ok || k == n;
        if (!ok) {
            std::cerr << "quorvane-cli: unknown option --" << k << "\n" << kUsage;
            return 2;
        }
    }

    ConnectionDetails d;
    d.server = option(o, "host", "MyServer", "localhost");
    d.port = option(o, "port", "MyPort", "3306");
    d.user = option(o, "user", "MyUser", "");
    d.database = option(o, "database", "MyDatabase", "");
    const char* pw = std::getenv("QUORVANE_PASSWORD");
    d.password = pw ? pw : setting("MyPassword", "");

    ConsoleUi ui;
    if (o.command == "test") {
        bool ok = TestConnection(BuildConnectionString(d));
        std::cout << (ok ? "Connection successful." : "Could not connect.") << "\n";
        return ok ? 0 : 1;
    }
    if (o.command == "backup") {
        BackupRequest r;
        r.connectionString = BuildConnectionStringDatabaseFirst(d);
        r.folder = option(o, "folder", "Path", ".");
        r.serverName = d.server;
        r.databaseName = d.database;
        BackupOutcome out = SaveAll(r, ui);
        if (!out.ok) {
            if (!ui.reported) std::cerr << "quorvane-cli: backup failed: " << out.error << "\n";
            return 1;
        }
        std::cout << out.path << "\n";
        return 0;
    }
    if (o.command == "restore") {
        std::string file = option(o, "file", "Restore File", "");
        if (!IsRegularFile(file)) {
            std::cerr << "quorvane-cli: Restore file not found.\n";
            return 1;
        }
        RestoreOutcome out = RestoreAll(BuildConnectionStringDatabaseFirst(d), file, ui);
        if (!out.ok) {
            if (!ui.reported) std::cerr << "quorvane-cli: restore failed: " << out.error << "\n";
            return 1;
        }
        std::cout << "Done.\n";
        return 0;
    }
    std::cerr << kUsage;
    return 2;
}
