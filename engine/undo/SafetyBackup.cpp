/*
 * Makes the backup that is taken before a restore replaces a database. It first counts the
 * database's tables, routines and events and makes no backup when there are none; otherwise it
 * runs the dump writer under a file name that no existing file has. The Quiet wrapper passes the
 * caller's yields and warnings through to the dump writer and drops its status and error report.
 */
#include "engine/undo/SafetyBackup.h"

#include "engine/backup/Backup.h"
#include "engine/core/Connection.h"
#include "engine/core/Yielder.h"
#include "engine/files/BackupFolder.h"
#include "engine/files/Files.h"

namespace quorvane {

namespace {

// Passes the job's yields on; keeps the dump writer's report and status line to itself, since
// the restore says what happened.
class Quiet : public UserInterface {
public:
    explicit Quiet(UserInterface& host) : host_(host) {}
    bool yield() override { return host_.yield(); }
    void setStatus(const std::string&) override {}
    void showErrorReport(const std::string&) override {}
    std::string nowText() override { return host_.nowText(); }
    // Warnings still reach the host, prefixed so that they read as coming from this backup.
    void warn(const std::string& text) override { host_.warn("Safety backup: " + text); }

private:
    UserInterface& host_;
};

} // namespace

std::string SafetyBackupName(const std::string& folder, const std::string& serverName) {
    std::string base = FormatFile(serverName);
    // Cuts the four-character ".sql" off so that the marker goes before the extension.
    base.erase(base.size() - 4); // ".sql"
    base += std::string(" ") + kSafetyBackupMarker;
    std::string name = base + ".sql";
    // Counts up from 2 until the folder has no such file: if X.sql exists, X (2).sql is tried
    // next.
    for (int n = 2; FileExists(JoinPath(folder, name)); ++n)
        name = base + " (" + std::to_string(n) + ").sql";
    return name;
}

SafetyBackupOutcome MakeSafetyBackup(const std::string& connectionString,
                                     const std::string& database, const std::string& folder,
                                     const std::string& serverName, UserInterface& ui) {
    SafetyBackupOutcome out;
    ConnectionDetails d = ParseConnectionString(connectionString);
    d.database = database;
    try {
        Connection conn;
        conn.open(d, false);
        // Routines and events are lost as surely as tables.
        const std::string db = "'" + conn.escape(database) + "'";
        auto rows = conn.query(
            "SELECT (SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + db +
            ") + (SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " + db +
            ") + (SELECT COUNT(*) FROM information_schema.EVENTS WHERE EVENT_SCHEMA = " + db + ")");
        // A count of 0, or no row at all, returns ok with an empty path, so the caller gets
        // success without a backup file.
        if (rows.empty() || rows[0].empty() || rows[0][0] == "0") {
            out.ok = true; // nothing there to lose
            return out;
        }
    } catch (const std::exception& e) {
        // A failed connection or query returns its message with ok false, and no backup is made.
        out.error = e.what();
        return out;
    }
    // conn went out of scope with the try block, so the dump gets its connection from the rebuilt
    // connection string.
    BackupRequest r;
    r.connectionString = BuildConnectionStringDatabaseFirst(d);
    r.jobLockHeld = true; // by the restore it is taken for
    r.replacesWholeDatabase = true;
    r.folder = folder;
    r.serverName = serverName;
    r.databaseName = database;
    Quiet quiet(ui);
    BackupOutcome b = SaveAllAs(r, SafetyBackupName(folder, serverName), quiet);
    // A cancelled dump is thrown as Cancelled rather than returned as an outcome.
    if (b.cancelled) throw Cancelled{};
    out.ok = b.ok;
    out.error = b.error;
    if (b.ok) out.path = b.path;
    return out;
}

} // namespace quorvane
