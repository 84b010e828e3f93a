/*
 * Registers the restore subcommand, whose options are written into a shared RestoreOptions that
 * the callback reads after parsing. The callback takes the file from --file or the saved setting.
 * When that is not a regular file, it looks the name up at the copy destination and fetches it
 * into a temporary file, which is removed when the callback returns. The file is then checked as a
 * backup, the engine's options are filled in, RestoreAll runs cancellably, each safety backup path
 * is printed, and status is set to 0, kFailed or kUsageError.
 */
#include "cli/CancellableJob.h"
#include "cli/Common.h"
#include "cli/CopyOptions.h"
#include "engine/files/Files.h"
#include "engine/restore/Restore.h"

#include <filesystem>

#include <cstdlib>

namespace quorvane::cli {

namespace {
// Everything the restore command line fills in, next to the connection, progress and copy options
// it shares with other commands.
struct RestoreOptions {
    ConnectionOptions conn;
    std::optional<std::string> file;
    std::optional<std::string> folder;
    std::optional<std::string> as;
    bool noSafetyBackup = false;
    std::optional<int> threads;
    ProgressOption progress;
    CopyOptions copy;
};
} // namespace

void AddRestoreCommand(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "restore", "plays a backup file (.sql, .sql.gz or .sql.zst) back into the server; the file "
                   "decides the database (a script that names none goes into --database). A "
                   "backup of each database as it is now is written into the folder first and "
                   "its path printed as \"Safety backup: ...\"; restoring that file undoes the "
                   "restore");
    // Shared with the callback: CLI11 writes into these fields during parsing, and the callback
    // runs after this function has returned.
    auto o = std::make_shared<RestoreOptions>();
    o->conn.addTo(*cmd);
    cmd->add_option("--file", o->file,
                    "the backup file, or the name of a copy at the copy destination (default: "
                    "the saved restore file)");
    cmd->add_option("--folder", o->folder,
                    "folder for the safety backup (default: the saved backup folder)");
    cmd->add_option("--as", o->as,
                    "restores into this database and leaves the file's own database untouched");
    cmd->add_flag("--no-safety-backup", o->noSafetyBackup, "skip the safety backup");
    // Unset means the saved setting is used, and CLI::Range rejects any given value outside 1..64.
    cmd->add_option("--threads", o->threads,
                    "connections that load at once (1: one connection; default: the setting "
                    "\"Restore Threads\", else " +
                        std::to_string(DefaultRestoreThreads()) + ")")
        ->check(CLI::Range(1, 64));
    o->progress.addTo(*cmd);
    // false: restore does not take the keep policy option, only the destination and rclone ones.
    o->copy.addTo(*cmd, false);
    cmd->callback([o, &status] {
        ConnectionDetails d = o->conn.details();
        std::string file = OrSetting(o->file, keys::RestoreFile);
        // A name at the copy destination comes back into a temporary file, checked, first.
        std::string fetched;
        // Deletes the fetched temporary file on every way out of the callback, early returns
        // included; an empty path means nothing was fetched.
        struct Cleanup {
            std::string& path;
            ~Cleanup() {
                if (!path.empty()) DeleteQuietly(path);
            }
        } cleanup{fetched};
        // Only a path that is not an existing regular file is tried as a name at the copy
        // destination.
        if (!IsRegularFile(file)) {
            // An empty KeepPolicy is passed as localKeep; when request gives nothing, name stays
            // empty and the path goes on unchanged to the backup file check.
            const auto copy = o->copy.request(o->conn, OrSetting(o->folder, keys::Path), {});
            const std::string name = copy ? CopyNameOf(*copy, file) : std::string();
            if (!name.empty()) {
                CancelOnSignals();
                ConsoleUi ui;
                std::string error;
                // The exception is kept as text and reported below, because a fetch that leaves
                // neither a path nor an error is treated as cancelled.
                RunCancellable([&] {
                    try {
                        fetched = FetchCopy(*copy, name, ui);
                    } catch (const std::exception& e) {
                        error = e.what();
                    }
                });
                if (fetched.empty()) {
                    std::cerr << "quorvane-cli: cannot fetch \"" << name << "\" from "
                              << copy->destination << ": " << (error.empty() ? "cancelled" : error)
                              << "\n";
                    status = kFailed;
                    return;
                }
                std::cerr << "Fetched from " << copy->destination << ": " << name << "\n";
                file = fetched;
            }
        }
        if (!IsBackupFileOrSay(file)) {
            status = kFailed;
            return;
        }
        quorvane::RestoreOptions options;
        // --as given with an empty value is a command line error (kUsageError), not a failed job.
        if (o->as) {
            if (o->as->empty()) {
                std::cerr << "quorvane-cli: --as needs a database name\n";
                status = kUsageError;
                return;
            }
            options.asDatabase = *o->as;
        }
        // With --no-safety-backup, safetyFolder and serverName keep their defaults.
        if (!o->noSafetyBackup) {
            // Where `backup` would write: the folder given, the saved one, else the current one.
            options.safetyFolder = OrSetting(o->folder, keys::Path);
            if (options.safetyFolder.empty())
                options.safetyFolder = TextOf(std::filesystem::current_path());
            options.serverName = d.server;
        }
        CancelOnSignals();
        ConsoleUi ui;
        ui.showProgress = o->progress.show();
        // Without --threads, the setting is read with atoi, so a missing or non-numeric setting
        // gives 0.
        options.threads =
            o->threads ? *o->threads : std::atoi(Setting(keys::RestoreThreads).c_str());
        RestoreOutcome out;
        RunCancellable(
            [&] { out = RestoreAll(BuildConnectionStringDatabaseFirst(d), file, options, ui); });
        ui.endProgressLine();
        // Printed before the ok check, so the paths also appear after a failed restore, when
        // restoring one is the way back.
        for (const std::string& safety : out.safetyBackups)
            std::cout << "Safety backup: " << safety << "\n";
        if (!out.ok) {
            // ui.reported means the UI already showed the error, so it is printed here only when
            // it was not.
            if (!ui.reported) std::cerr << "quorvane-cli: restore failed: " << out.error << "\n";
            status = kFailed;
            return;
        }
        std::cout << "Done.\n";
        status = 0;
    });
}

} // namespace quorvane::cli
