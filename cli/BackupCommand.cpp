/*
 * Registers the "backup" subcommand. CLI11 parses its options into a shared BackupOptions, and the
 * callback builds a BackupRequest from them, with saved settings filling any option left unset. It
 * checks the compression, the keep policy and the copy request before anything runs, then runs
 * SaveAll on a cancellable worker. If the backup succeeds and a copy destination is set,
 * SyncCopies then runs with the new file's path, and a failed copy turns the status into
 * kCopyFailed while the backup is kept. The exit status is set through the status reference, and
 * the backup's path is always the last line on standard output.
 */
#include "cli/CancellableJob.h"
#include "cli/Common.h"
#include "cli/CopyOptions.h"
#include "engine/backup/Backup.h"
#include "engine/core/JobLock.h"
#include "engine/files/Files.h"

#ifdef QUORVANE_CLI_TEST_SEAMS
#include "engine/core/Yielder.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#endif

namespace quorvane::cli {

namespace {
// Filled by CLI11 while parsing and read only in the callback, which runs after AddBackupCommand
// has returned.
struct BackupOptions {
    ConnectionOptions conn;
    std::optional<std::string> folder;
    bool strict = false;
    std::optional<std::string> compress;
    std::optional<std::string> keep;
    // Text, read by the keep policy's own parser: CLI11 would take "" as nothing and 0x10 as 16.
    std::optional<std::string> keepLast, keepDays;
    ProgressOption progress;
    CopyOptions copy;
};

// The keep policy from the options, else from the saved settings.
std::optional<KeepPolicy> keepPolicy(const BackupOptions& o) {
    // Options come first, in the order --keep-last, --keep-days, --keep; the excludes set on them
    // mean at most one is present. With none given, the saved Keep kind decides which saved count
    // goes with it, for example "last" with a saved KeepLast. Any other kind is parsed alone, and
    // an empty optional from the parser becomes a usage error in the callback.
    if (o.keepLast) return ParseKeepPolicy("last", *o.keepLast);
    if (o.keepDays) return ParseKeepPolicy("days", *o.keepDays);
    if (o.keep) return ParseKeepPolicy(*o.keep);
    const std::string kind = Setting(keys::Keep);
    if (kind == "last") return ParseKeepPolicy(kind, Setting(keys::KeepLast));
    if (kind == "days") return ParseKeepPolicy(kind, Setting(keys::KeepDays));
    return ParseKeepPolicy(kind);
}

#ifdef QUORVANE_CLI_TEST_SEAMS
// Tests hold the backup once its temporary file exists, until they remove the file named by
// QUORVANE_TEST_HOLD_BACKUP or send a signal. "<file>.reached" names the temporary file.
// Tests hold the copy once it is up under its temporary name, until they remove the file named
// by QUORVANE_TEST_HOLD_COPY ("<file>.reached" appears when it is held there).
void holdCopyWhenAsked() {
    // Static because the hook is a lambda with no captures, so it can only reach the file name
    // this way.
    static std::string file;
    const char* hold = std::getenv("QUORVANE_TEST_HOLD_COPY");
    if (!hold || !*hold) return;
    file = hold;
    Yielder::setCheckpointHookForTesting([](const char* point, UserInterface&) {
        if (std::string(point) != "copy uploaded") return;
        std::ofstream(file + ".reached") << point << "\n";
        // Polls every 10 ms; a stop signal also ends the wait, so a held job can still be
        // cancelled.
        while (FileExists(file) && !CancelRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
}

void holdWhenAsked() {
    holdCopyWhenAsked();
    // A second job of the same database gives up at once instead of after the usual wait.
    if (const char* wait = std::getenv("QUORVANE_TEST_JOB_LOCK_WAIT"))
        SetJobLockWaitForTesting(std::atoi(wait));
    const char* hold = std::getenv("QUORVANE_TEST_HOLD_BACKUP");
    if (!hold || !*hold) return;
    // The file name is captured by value, so the hook does not depend on the environment string
    // after this point.
    AtomicFile::onCreatedForTesting([file = std::string(hold)](const AtomicFile& f) {
        {
            // The scope closes the stream, so the text is flushed before the rename.
            std::ofstream reached(file + ".reached.tmp");
            reached << f.temporaryPath() << "\n";
        }
        // Written under a ".tmp" name and then renamed, so a test waiting for ".reached" finds the
        // temporary path already in it.
        std::rename((file + ".reached.tmp").c_str(), (file + ".reached").c_str());
        while (FileExists(file) && !CancelRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The job's next yield is then due, as it would be in a longer dump.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
}
#endif
} // namespace

void AddBackupCommand(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "backup", "writes the whole database into a new .sql file in the folder and prints its "
                  "path as the last line of standard output; afterwards, older backups of the "
                  "same server, port and database in the folder are deleted as the keep policy "
                  "says");
    // Shared because the callback captures this pointer and outlives this function's frame.
    auto o = std::make_shared<BackupOptions>();
    o->conn.addTo(*cmd);
    cmd->add_option("--folder", o->folder, "backup folder, a full path (default: the saved one)");
    cmd->add_flag("--strict", o->strict,
                  "fails (no file) when anything is left out or doubtful, instead of warning");
    cmd->add_option("--compress", o->compress,
                    CompressionNames() + " (default: none, or the saved choice)");
    auto* last = cmd->add_option("--keep-last", o->keepLast, "keeps the last N backups");
    auto* days =
        cmd->add_option("--keep-days", o->keepDays, "keeps the backups of the last D days");
    auto* keep = cmd->add_option(
        "--keep", o->keep,
        "all (the default) deletes nothing; smart keeps every backup of the last 24 hours, the "
        "newest of each day for 30 days and of each week for a year");
    // At most one of the three keep options may be given on a command line.
    last->excludes(days)->excludes(keep);
    days->excludes(keep);
    o->progress.addTo(*cmd);
    o->copy.addTo(*cmd, true);
    // Every path through the callback sets status; status is captured by reference, so the
    // caller's int must outlive the parse.
    cmd->callback([o, &status] {
        ConnectionDetails d = o->conn.details();
        BackupRequest r;
        r.connectionString = BuildConnectionStringDatabaseFirst(d);
        r.folder = OrSetting(o->folder, keys::Path);
        r.serverName = d.server;
        r.databaseName = d.database;
        r.strict = o->strict;
        const std::string compress = OrSetting(o->compress, keys::Compression);
        // An unknown name is refused as a usage error before any connection is made.
        auto compression = ParseCompression(compress);
        if (!compression) {
            std::cerr << "quorvane-cli: unknown compression \"" << compress << "\" ("
                      << CompressionNames() << ")\n";
            status = kUsageError;
            return;
        }
        r.compression = *compression;
        auto keep = keepPolicy(*o);
        if (!keep) {
            std::cerr << "quorvane-cli: the keep policy must be all, smart, last N or days D "
                         "with N and D at least 1\n";
            status = kUsageError;
            return;
        }
        r.keep = *keep;
        // Built before the backup runs, so a bad --copy-keep fails as a usage error with no file
        // written; the local keep policy is the default for the copy.
        const auto copy = o->copy.request(o->conn, r.folder, r.keep);
        if (!copy) {
            std::cerr << "quorvane-cli: the copy's keep policy must be all, smart, \"last N\" or "
                         "\"days D\" with N and D at least 1\n";
            status = kUsageError;
            return;
        }
        // Signal handling starts only after all checks have passed.
        CancelOnSignals();
#ifdef QUORVANE_CLI_TEST_SEAMS
        holdWhenAsked();
#endif
        ConsoleUi ui;
        ui.showProgress = o->progress.show();
        BackupOutcome out;
        // Runs on a worker so that a stop signal can break off a connect or a silent server.
        RunCancellable([&] { out = SaveAll(r, ui); });
        // Ends any updating progress line, so the messages that follow start on lines of their
        // own.
        ui.endProgressLine();
        if (!out.ok) {
            // When ui.reported is set, showErrorReport has already printed the reason, so it is
            // not printed twice.
            if (!ui.reported) std::cerr << "quorvane-cli: backup failed: " << out.error << "\n";
            status = kFailed;
            return;
        }
        status = 0;
        // The copy is skipped if no destination is set, or if a stop was requested while the
        // backup ran.
        if (!copy->destination.empty() && !CancelRequested()) {
            CopyRequest c = *copy;
            c.justWritten = out.path;
            CopyOutcome copied;
            RunCancellable([&] { copied = SyncCopies(c, ui); });
            // Sent to standard error, so the path stays the last line on standard output.
            for (const std::string& name : copied.copied)
                std::cerr << "Copied to " << c.destination << ": " << name << "\n";
            for (const std::string& name : copied.deleted)
                std::cerr << "Deleted at " << c.destination << " by the keep policy: " << name
                          << "\n";
            if (!copied.ok) {
                // The backup stands: the next one tries the copy again.
                std::cerr << "quorvane-cli: the backup is saved, but the copy failed: "
                          << copied.error << "\n";
                status = kCopyFailed;
            }
        }
        // Printed even when the copy failed (status kCopyFailed), because the backup file exists.
        std::cout << out.path << "\n";
    });
}

} // namespace quorvane::cli
