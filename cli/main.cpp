// quorvane-cli: backups, restores and connection tests without windows, for servers and cron.
#include "cli/Common.h"
#include "cli/Console.h"
#include "engine/restore/Restore.h"

#include <cstring>

using namespace quorvane::cli;

namespace {

const char* const kUsage = R"(Usage:
  quorvane-cli backup  [--host H] [--port P] [--user U] [--database D] [--folder DIR]
                       [--compress zstd|gzip|none]
                       [--keep-last N | --keep-days D | --keep all|smart] [--strict]
                       [--progress | --no-progress]
  quorvane-cli restore [--host H] [--port P] [--user U] [--database D] --file F
                       [--as NEWDB] [--folder DIR] [--no-safety-backup]
                       [--threads N] [--progress | --no-progress]
  quorvane-cli verify  --file F [--drill [--host H] [--port P] [--user U]]
  quorvane-cli test    [--host H] [--port P] [--user U] [--database D]

backup   writes the whole database into a new .sql file in DIR and prints its path
         as the last line of standard output. DIR must be a full path.
         --compress writes .sql.zst or .sql.gz instead. After the backup, older
         backups of the same server and database in DIR are deleted as the keep
         policy says: --keep-last N keeps N, --keep-days D those of the last D days,
         --keep smart every backup of the last 24 hours, the newest of each day for
         30 days and of each week for a year; --keep all (the default) deletes nothing.
         --strict fails (no file) when anything is left out or doubtful.
restore  plays a backup file (.sql, .sql.gz or .sql.zst) back into the server; the
         file decides the database (a script that names none goes into D). A backup
         of the database as it is now is written into DIR first and its path printed
         as "Safety backup: ..."; restoring that file undoes the restore. --as NEWDB
         restores into NEWDB and leaves the file's own database untouched.
         --threads N loads over N connections at once (1: one connection; default:
         the setting "Restore Threads", else @THREADS@).
verify   checks without a server that a backup file is whole: header, end block,
         rows per table, hash. --drill also restores it into a scratch database on
         the server, compares, and drops the scratch database again.
test     tries to connect; the exit status tells whether that worked (0 = yes).

--progress shows how far a backup or restore has come on standard error: one
updating line on a terminal, plain lines otherwise; the default on a terminal.

The password is read from the environment variable QUORVANE_PASSWORD, never from
the command line. Options left out are taken from the settings the windows keep
(server, port, user, database, backup folder, restore file, compression, keep
policy), with the windows' defaults (localhost, 3306). Errors go to standard
error; any failure gives a non-zero exit status. SIGINT or SIGTERM cancels a
running backup or restore (a backup leaves no file).
)";

std::string Usage() {
    std::string usage = kUsage;
    usage.replace(usage.find("@THREADS@"), 9, std::to_string(quorvane::DefaultRestoreThreads()));
    return usage;
}

} // namespace

int main(int argc, char** argv) {
    PrepareConsole(argc, argv);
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
    AddVerifyCommand(app, status);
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
