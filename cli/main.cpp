// quorvane-cli: backups, restores and connection tests without windows, for servers and cron.
#include "cli/Common.h"
#include "engine/Restore.h"

#include <cstring>

using namespace quorvane::cli;

namespace {

const char* const kUsage = R"(Usage:
  quorvane-cli backup  [--host H] [--port P] [--user U] [--database D] [--folder DIR]
                       [--progress | --no-progress]
  quorvane-cli restore [--host H] [--port P] [--user U] [--database D] --file F
                       [--threads N] [--progress | --no-progress]
  quorvane-cli test    [--host H] [--port P] [--user U] [--database D]

backup   writes the whole database into a new .sql file in DIR and prints its path
         as the last line of standard output.
restore  plays a backup file back into the server; the file decides the database.
         --threads N loads over N connections at once (1: one connection; default:
         the setting "Restore Threads", else @THREADS@).
test     tries to connect; the exit status tells whether that worked (0 = yes).

--progress shows how far a backup or restore has come on standard error: one
updating line on a terminal, plain lines otherwise; the default on a terminal.

The password is read from the environment variable QUORVANE_PASSWORD, never from
the command line. Options left out are taken from the settings the windows keep
(server, port, user, database, backup folder, restore file), with the windows'
defaults (localhost, 3306). Errors go to standard error; any failure gives a
non-zero exit status.
)";

std::string Usage() {
    std::string usage = kUsage;
    usage.replace(usage.find("@THREADS@"), 9, std::to_string(quorvane::DefaultRestoreThreads()));
    return usage;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << Usage();
            return 0;
        }
        if (std::strcmp(argv[i], "--password") == 0 ||
            std::strncmp(argv[i], "--password=", 11) == 0) {
            std::cerr << "quorvane-cli: give the password in QUORVANE_PASSWORD, not on the "
                         "command line\n";
            return kUsageError;
        }
    }

    CLI::App app{"quorvane-cli"};
    app.set_help_flag(); // --help prints the usage above instead
    app.require_subcommand(1);
    int status = kUsageError;
    AddBackupCommand(app, status);
    AddRestoreCommand(app, status);
    AddTestCommand(app, status);
    for (CLI::App* sub : app.get_subcommands({}))
        sub->set_help_flag();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError& e) {
        std::cerr << "quorvane-cli: unknown option or argument: " << e.what() << "\n" << Usage();
        return kUsageError;
    } catch (const CLI::ParseError& e) {
        std::cerr << "quorvane-cli: " << e.what() << "\n" << Usage();
        return kUsageError;
    }
    return status;
}
