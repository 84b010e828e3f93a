#include "cli/Common.h"
#include "engine/files/Files.h"
#include "engine/restore/Restore.h"

#include <filesystem>

#include <cstdlib>

namespace quorvane::cli {

namespace {
struct RestoreOptions {
    ConnectionOptions conn;
    std::optional<std::string> file;
    std::optional<std::string> folder;
    std::optional<std::string> as;
    bool noSafetyBackup = false;
    std::optional<int> threads;
    ProgressOption progress;
};
} // namespace

void AddRestoreCommand(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("restore", "plays a backup file back into the server");
    auto o = std::make_shared<RestoreOptions>();
    o->conn.addTo(*cmd);
    cmd->add_option("--file", o->file, "the backup file");
    cmd->add_option("--folder", o->folder, "folder for the safety backup");
    cmd->add_option("--as", o->as, "restore into this database instead");
    cmd->add_flag("--no-safety-backup", o->noSafetyBackup, "skip the safety backup");
    cmd->add_option("--threads", o->threads,
                    "connections that load at once (1: one connection; default: " +
                        std::to_string(DefaultRestoreThreads()) + ")")
        ->check(CLI::Range(1, 64));
    o->progress.addTo(*cmd);
    cmd->callback([o, &status] {
        ConnectionDetails d = o->conn.details();
        std::string file = OrSetting(o->file, "Restore File", "");
        if (!IsRegularFile(file)) {
            std::cerr << "quorvane-cli: Restore file not found.\n";
            status = kFailed;
            return;
        }
        quorvane::RestoreOptions options;
        if (o->as) {
            if (o->as->empty()) {
                std::cerr << "quorvane-cli: --as needs a database name\n";
                status = kUsageError;
                return;
            }
            options.asDatabase = *o->as;
        }
        if (!o->noSafetyBackup) {
            // Where `backup` would write: the folder given, the saved one, else the current one.
            options.safetyFolder = OrSetting(o->folder, "Path", "");
            if (options.safetyFolder.empty())
                options.safetyFolder = TextOf(std::filesystem::current_path());
            options.serverName = d.server;
        }
        CancelOnSignals();
        ConsoleUi ui;
        ui.showProgress = o->progress.show();
        options.threads =
            o->threads ? *o->threads : std::atoi(Setting("Restore Threads", "0").c_str());
        RestoreOutcome out = RestoreAll(BuildConnectionStringDatabaseFirst(d), file, options, ui);
        ui.endProgressLine();
        if (!out.safetyBackup.empty()) std::cout << "Safety backup: " << out.safetyBackup << "\n";
        if (!out.ok) {
            if (!ui.reported) std::cerr << "quorvane-cli: restore failed: " << out.error << "\n";
            status = kFailed;
            return;
        }
        std::cout << "Done.\n";
        status = 0;
    });
}

} // namespace quorvane::cli
