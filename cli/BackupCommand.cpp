#include "cli/Common.h"
#include "engine/Backup.h"

namespace quorvane::cli {

namespace {
struct BackupOptions {
    ConnectionOptions conn;
    std::optional<std::string> folder;
    ProgressOption progress;
};
} // namespace

void AddBackupCommand(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("backup", "writes the whole database into a new file");
    auto o = std::make_shared<BackupOptions>();
    o->conn.addTo(*cmd);
    cmd->add_option("--folder", o->folder, "backup folder");
    o->progress.addTo(*cmd);
    cmd->callback([o, &status] {
        ConnectionDetails d = o->conn.details();
        ConsoleUi ui;
        ui.showProgress = o->progress.show();
        BackupRequest r;
        r.connectionString = BuildConnectionStringDatabaseFirst(d);
        r.folder = OrSetting(o->folder, "Path", "");
        r.serverName = d.server;
        r.databaseName = d.database;
        BackupOutcome out = SaveAll(r, ui);
        ui.endProgressLine();
        if (!out.ok) {
            if (!ui.reported) std::cerr << "quorvane-cli: backup failed: " << out.error << "\n";
            status = kFailed;
            return;
        }
        std::cout << out.path << "\n";
        status = 0;
    });
}

} // namespace quorvane::cli
