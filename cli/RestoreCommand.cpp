#include "cli/Common.h"
#include "engine/Files.h"
#include "engine/Restore.h"

namespace quorvane::cli {

namespace {
struct RestoreOptions {
    ConnectionOptions conn;
    std::optional<std::string> file;
};
} // namespace

void AddRestoreCommand(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("restore", "plays a backup file back into the server");
    auto o = std::make_shared<RestoreOptions>();
    o->conn.addTo(*cmd);
    cmd->add_option("--file", o->file, "the backup file");
    cmd->callback([o, &status] {
        ConnectionDetails d = o->conn.details();
        std::string file = OrSetting(o->file, "Restore File", "");
        if (!IsRegularFile(file)) {
            std::cerr << "quorvane-cli: Restore file not found.\n";
            status = kFailed;
            return;
        }
        CancelOnSignals();
        ConsoleUi ui;
        RestoreOutcome out = RestoreAll(BuildConnectionStringDatabaseFirst(d), file, ui);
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
