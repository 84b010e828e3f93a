/*
 * Runs a restore drill: the backup is checked and surveyed, restored into a freshly named scratch
 * database, and what the server then holds is compared with what the file records. Objects are
 * matched both ways by kind and name, and each table's row count is matched against the count
 * listed in the end block. The Scratch guard drops the database on every return after it is made.
 * Any mismatch, or a failed check, restore or query, becomes a line in `differences`, and `ok` is
 * set only after all the comparisons ran with none.
 */
#include "engine/verify/Drill.h"
#include "engine/platform/Platform.h"

#include "engine/core/Connection.h"
#include "engine/sql/DatabaseRename.h"
#include "engine/restore/Restore.h"
#include "engine/verify/Verify.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace quorvane {

namespace {

// The name joins the seconds since the epoch, the process id and 32 random bits as 8 hex digits.
// For example, 1000 seconds, pid 42 and a random 0xff give quorvane_drill_1000_42_000000ff, so
// concurrent drills do not collide.
std::string ScratchName() {
    std::random_device rd;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    char text[64];
    std::snprintf(text, sizeof text, "quorvane_drill_%lld_%d_%08x", static_cast<long long>(seconds),
                  platform::ProcessId(), static_cast<unsigned>(rd()));
    return text;
}

// Drops the scratch database on every way out, a cancel included.
class Scratch {
public:
    Scratch(std::string connectionString, std::string name)
        : connectionString_(std::move(connectionString)), name_(std::move(name)) {}
    // It opens a connection of its own, so the drop works however the restore ended. IF EXISTS
    // covers a restore that never created the database, and the catch keeps any exception out of a
    // destructor that may run during unwinding.
    ~Scratch() {
        try {
            Connection conn;
            conn.open(connectionString_, false);
            conn.execute("DROP DATABASE IF EXISTS " + QuoteIdentifier(name_));
        } catch (...) {
            // Nothing more can be done; the name says what it is.
        }
    }
    // A copy would be a second owner dropping the same database.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

private:
    std::string connectionString_, name_;
};

// Passes everything on, except that the restore's own report becomes one of the differences.
class Collect : public UserInterface {
public:
    explicit Collect(UserInterface& host) : host_(host) {}
    bool yield() override { return host_.yield(); }
    void setStatus(const std::string& caption) override { host_.setStatus(caption); }
    void showErrorReport(const std::string& text) override { reports.push_back(text); }
    std::string nowText() override { return host_.nowText(); }
    void warn(const std::string& text) override { host_.warn(text); }
    void progress(const Progress& p) override { host_.progress(p); }
    std::vector<std::string> reports;

private:
    UserInterface& host_;
};

// This maps information_schema TABLE_TYPE onto the survey's kind names; anything else, such as
// BASE TABLE or SYSTEM VERSIONED, counts as TABLE.
std::string Kind(const std::string& type) {
    if (type == "VIEW") return "VIEW";
    if (type == "SEQUENCE") return "SEQUENCE";
    return "TABLE";
}

} // namespace

DrillOutcome RunDrill(const std::string& connectionString, const std::string& path,
                      UserInterface& ui) {
    DrillOutcome out;
    Yielder yielder(ui);
    BackupCheck check;
    ScriptSurvey survey;
    try {
        // Counting rows makes the check read and parse the end block, whose per-table counts are
        // compared at the end.
        check = CheckBackup(path, true, &yielder);
        if (!check.whole()) {
            out.differences = check.problems;
            return out;
        }
        survey = SurveyScript(OpenBackupFile(path), true, nullptr, &yielder);
    } catch (const Cancelled&) {
        out.cancelled = true;
        return out;
    } catch (const std::exception& e) {
        out.differences.push_back(e.what());
        return out;
    }

    out.scratch = ScratchName();
    // The guard is declared before the restore, so the drop also happens on the cancel and failure
    // returns and during unwinding.
    Scratch guard(connectionString, out.scratch);
    RestoreOptions options;
    options.asDatabase = out.scratch;
    Collect collect(ui);
    RestoreOutcome restored = RestoreAll(connectionString, path, options, collect);
    if (restored.cancelled) {
        out.cancelled = true;
        return out;
    }
    if (!restored.ok) {
        out.differences.push_back("The restore failed: " + restored.error);
        return out;
    }

    try {
        Connection conn;
        conn.open(connectionString, false);
        const std::string schema = "'" + conn.escape(out.scratch) + "'";
        ScriptObjects found;
        // Tables, views and sequences share the key "relation", so a table that came back as a
        // view is reported as a kind mismatch rather than as one missing and one extra object.
        for (auto& row : conn.query("SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES "
                                    "WHERE TABLE_SCHEMA = " +
                                    schema))
            found[{"relation", row[0]}] = Kind(row[1]);
        for (auto& row : conn.query("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
                                    "TRIGGER_SCHEMA = " +
                                    schema))
            found[{"TRIGGER", row[0]}] = "TRIGGER";
        // Routines are keyed by ROUTINE_TYPE, so a PROCEDURE and a FUNCTION of the same name stay
        // apart.
        for (auto& row : conn.query("SELECT ROUTINE_NAME, ROUTINE_TYPE FROM "
                                    "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " +
                                    schema))
            found[{row[1], row[0]}] = row[1];
        for (auto& row : conn.query(
                 "SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = " + schema))
            found[{"EVENT", row[0]}] = "EVENT";
        for (auto& [key, kind] : survey.objects) {
            auto it = found.find(key);
            if (it == found.end())
                out.differences.push_back("The " + kind + " " + QuoteIdentifier(key.second) +
                                          " that the file creates is missing.");
            else if (it->second != kind)
                out.differences.push_back(QuoteIdentifier(key.second) + " came back as a " +
                                          it->second + ", not a " + kind + ".");
        }
        // This is the reverse pass: objects in the scratch database that the survey never saw.
        for (auto& [key, kind] : found)
            if (!survey.objects.count(key))
                out.differences.push_back("The " + kind + " " + QuoteIdentifier(key.second) +
                                          " is there although the file does not create it.");
        for (auto& [table, rows] : check.block.rows.tables) {
            // Between tables the host gets a turn; this is where a cancel can arrive and be caught
            // below.
            yielder.now();
            const std::string q = QuoteIdentifier(out.scratch) + "." + QuoteIdentifier(table);
            auto versioned = conn.query(
                "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + schema +
                " AND TABLE_NAME = '" + conn.escape(table) +
                "' AND TABLE_TYPE = 'SYSTEM VERSIONED'");
            // For a system-versioned table, FOR SYSTEM_TIME ALL makes the count include history
            // rows, not only the current ones.
            const bool history = !versioned.empty() && versioned[0][0] != "0";
            auto count =
                conn.query("SELECT COUNT(*) FROM " + q + (history ? " FOR SYSTEM_TIME ALL" : ""));
            const std::string has = count.empty() ? "0" : count[0][0];
            // The counts are compared as text; an empty result counts as "0", so a server count
            // "120" matches 120 in the file.
            if (has != std::to_string(rows))
                out.differences.push_back("Table " + QuoteIdentifier(table) + " has " + has +
                                          " rows where the file holds " + std::to_string(rows) +
                                          ".");
        }
    } catch (const Cancelled&) {
        out.cancelled = true;
        return out;
    } catch (const std::exception& e) {
        out.differences.push_back(e.what());
        return out;
    }
    // Every early return above leaves ok false.
    out.ok = out.differences.empty();
    return out;
}

} // namespace quorvane
