/*
 * Registers the verify subcommand. Its callback checks the file without a server through
 * CheckBackup and prints either each problem or a summary of tables, rows and hash. With --drill
 * it then runs RunDrill cancellably against the server and reports each difference. Status ends at
 * 0 only when the check passes and, if it was asked for, the drill passes too.
 */
#include "cli/CancellableJob.h"
#include "cli/Common.h"
#include "engine/files/Files.h"
#include "engine/verify/Drill.h"
#include "engine/verify/Verify.h"

namespace quorvane::cli {

namespace {
struct VerifyOptions {
    ConnectionOptions conn;
    std::optional<std::string> file;
    bool drill = false;
};

// Count and word, with an s unless n is 1: Plural(0, "row") gives "0 rows" and Plural(1, "table")
// gives "1 table".
std::string Plural(long long n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}
} // namespace

void AddVerifyCommand(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "verify", "checks without a server that a backup file is whole: header, end block, rows "
                  "per table, hash");
    auto o = std::make_shared<VerifyOptions>();
    // Connection options are only used by --drill, since the check itself needs no server.
    o->conn.addTo(*cmd);
    cmd->add_option("--file", o->file, "the backup file");
    cmd->add_flag("--drill", o->drill,
                  "also restores it into a scratch database on the server, compares, and drops "
                  "the scratch database again");
    cmd->callback([o, &status] {
        std::string file = OrSetting(o->file, keys::RestoreFile);
        if (!IsBackupFileOrSay(file)) {
            status = kFailed;
            return;
        }
        ConsoleUi ui;
        Yielder yielder(ui);
        BackupCheck check;
        try {
            check = CheckBackup(file, true, &yielder);
        } catch (const std::exception& e) {
            std::cerr << "quorvane-cli: " << e.what() << "\n";
            status = kFailed;
            return;
        }
        if (!check.whole()) {
            for (auto& p : check.problems)
                std::cerr << "quorvane-cli: " << p << "\n";
            status = kFailed;
            return;
        }
        std::cout << "Whole: " << Plural(check.block.tables, "table") << ", "
                  << Plural(check.block.totalRows, "row") << ", XXH3-64 "
                  << HashText(check.block.hash) << ".\n";
        // Set once the file is whole, so a failing drill has to turn it back to kFailed.
        status = 0;
        if (!o->drill) return;
        CancelOnSignals();
        DrillOutcome drill;
        RunCancellable([&] {
            drill = RunDrill(BuildConnectionStringDatabaseFirst(o->conn.details()), file, ui);
        });
        for (auto& d : drill.differences)
            std::cerr << "quorvane-cli: drill: " << d << "\n";
        // A cancelled drill gets its own line, but the status depends only on drill.ok.
        if (drill.cancelled) std::cerr << "quorvane-cli: drill: cancelled\n";
        if (!drill.ok) {
            status = kFailed;
            return;
        }
        std::cout << "Drill: restored into " << drill.scratch
                  << ", everything matches; the scratch database was dropped.\n";
    });
}

} // namespace quorvane::cli
