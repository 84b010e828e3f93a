// quorvane-cli: backups, restores and connection tests without windows, for servers and cron.
#include "cli/Common.h"

#include <cstring>

using namespace quorvane::cli;

namespace {

// Shown under the usage text of --help, including the exit statuses that main and the commands
// return.
const char* const kFooter = R"(
--progress shows how far a backup or restore has come on standard error: one updating line on
a terminal, plain lines otherwise; the default on a terminal.

The password is read from the environment variable QUORVANE_PASSWORD, never from the command
line. Options left out are taken from the settings the windows keep (server, port, user,
database, backup folder, restore file, compression, keep policy, copy destination), with the
windows' defaults (localhost, 3306). Errors go to standard error; any failure gives a non-zero
exit status (1: the job failed, 2: the command line is wrong, 3: the backup is saved but its
copy failed). SIGINT or SIGTERM cancels a running backup, copy or restore at once (a backup
leaves no file, a copy none under its final name).)";

} // namespace

int main(int argc, char** argv) {
    PrepareConsole(argc, argv);
    // Refused before parsing, whatever the command, so a password is never taken from argv; 11 is
    // the length of "--password=", which also catches the --password=value form.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--password") == 0 ||
            std::strncmp(argv[i], "--password=", 11) == 0) {
            std::cerr << "quorvane-cli: give the password in QUORVANE_PASSWORD, not on the "
                         "command line\n";
            return kUsageError;
        }

    CLI::App app{"Backups, restores and connection tests of one MySQL/MariaDB database, without "
                 "windows.",
                 "quorvane-cli"};
    app.footer(kFooter);
    // Exactly one command must be given; otherwise CLI11 throws a parse error, which is reported
    // below as a usage error.
    app.require_subcommand(1);
    app.get_formatter()->column_width(24);
    // Each command's callback overwrites this, so kUsageError is returned only if parsing
    // succeeded and no callback set a value.
    int status = kUsageError;
    AddBackupCommand(app, status);
    AddRestoreCommand(app, status);
    AddVerifyCommand(app, status);
    AddTestCommand(app, status);
    AddCopiesCommand(app, status);
    try {
        // The chosen command's callback runs inside parse, so status is final once parse returns.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The whole tool's help shows every command's options; a command's, its own.
        const bool whole = app.get_subcommands().empty();
        std::cout << app.help("", whole ? CLI::AppFormatMode::All : CLI::AppFormatMode::Normal);
        return 0;
    } catch (const CLI::ExtrasError& e) {
        std::cerr << "quorvane-cli: unknown option or argument: " << e.what()
                  << "\nRun quorvane-cli --help for the commands and their options.\n";
        return kUsageError;
    } catch (const CLI::ParseError& e) {
        std::cerr << "quorvane-cli: " << e.what()
                  << "\nRun quorvane-cli --help for the commands and their options.\n";
        return kUsageError;
    }
    return status;
}
