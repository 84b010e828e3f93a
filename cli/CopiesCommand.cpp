/*
 * Registers the "copies" subcommand. It builds a copy request from the options and saved settings,
 * then runs ListCopies on a cancellable worker, optionally reading each copy back. It prints the
 * local folder, the destination and one state per backup, and a damaged copy sets exit status 1.
 */
#include "cli/CancellableJob.h"
#include "cli/Common.h"
#include "cli/CopyOptions.h"

namespace quorvane::cli {

namespace {
struct CopiesOptions {
    ConnectionOptions conn;
    CopyOptions copy;
    std::optional<std::string> folder;
    bool check = false;
};
} // namespace

void AddCopiesCommand(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "copies", "lists this server's and database's backups in the folder and at the copy "
                  "destination, newest first: \"both\", \"missing\" (local only: the next backup "
                  "copies it), \"there only\"; with --check each copy is read back, and a "
                  "damaged one is \"damaged\" (exit status 1)");
    auto o = std::make_shared<CopiesOptions>();
    o->conn.addTo(*cmd);
    o->copy.addTo(*cmd, false);
    cmd->add_option("--folder", o->folder, "the local backup folder (default: the saved one)");
    cmd->add_flag("--check", o->check, "reads every copy back and checks it");
    cmd->callback([o, &status] {
        // A default KeepPolicy is passed as the local one. --copy-keep is not registered here
        // (withKeep is false), so only a saved CopyKeep setting can replace it.
        auto request = o->copy.request(o->conn, OrSetting(o->folder, keys::Path), {});
        // An empty optional (an unparsable saved copy keep policy) gets the same message as a
        // missing destination.
        if (!request || request->destination.empty()) {
            std::cerr << "quorvane-cli: no copy destination: give --copy-to or save one in the "
                         "options\n";
            status = kUsageError;
            return;
        }
        CancelOnSignals();
        ConsoleUi ui;
        std::vector<CopyState> list;
        std::string error;
        RunCancellable([&] {
            // The exception is caught inside the job, so RunCancellable has nothing to rethrow and
            // the message is kept for the report.
            try {
                list = ListCopies(*request, o->check, ui);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        // A stop counts as a failure even if part of the list came back.
        if (!error.empty() || CancelRequested()) {
            std::cerr << "quorvane-cli: cannot list the copies: "
                      << (error.empty() ? "cancelled" : error) << "\n";
            status = kFailed;
            return;
        }
        std::cout << "Local: " << request->folder << "\nCopies: " << request->destination << "\n";
        status = 0;
        for (const CopyState& s : list) {
            // A damaged copy is shown as "damaged" whether or not a local file exists. Each label
            // is padded to ten characters, so the names line up.
            const char* state = s.damaged            ? "damaged   "
                                : s.local && s.there ? "both      "
                                : s.local            ? "missing   "
                                                     : "there only";
            if (s.damaged) status = kFailed;
            std::cout << state << "  " << s.name << "\n";
        }
    });
}

} // namespace quorvane::cli
