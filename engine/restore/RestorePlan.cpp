/*
 * Works out, before any statement runs, whether a restore file may be played back and what it will
 * do to databases. MakePlan checks the file, finds the database it names, picks the target from
 * the options, the file and the connection string, and fills RestorePlan. A non-empty return is
 * the refusal text, and plan may then be only partly filled. Files with a header of our own are
 * read from that header. Other scripts are surveyed statement by statement: once for their first
 * database, and again in full where a rename or a safety backup needs every database.
 */
#include "engine/restore/RestorePlan.h"

#include "engine/compress/Seal.h"
#include "engine/core/Connection.h"
#include "engine/verify/Verify.h"

#include <algorithm>

namespace quorvane {

std::string MakePlan(const std::string& connectionString, const std::string& path,
                     const RestoreOptions& options, UserInterface& ui, Yielder& yielder,
                     RestorePlan& plan) {
    // A compressed backup whose seal holds is as it was written: its start says the rest.
    const BackupCheck check = CheckSeal(path, &yielder) == true
                                  ? CheckBackupStart(path)
                                  : CheckBackup(path, false, &yielder);
    // A refusal returns before plan is touched at all, so nothing has run.
    if (std::string why = RestoreRefusal(check); !why.empty()) return why;
    std::string fileDb;
    bool usesDefault = false;
    // Literal-only rows are trusted only for a whole file of format 2 or later with a good header;
    // older or foreign scripts leave this false.
    plan.literalRows = check.format >= 2 && check.headerOk && check.whole();
    if (check.format > 0 && check.headerOk) {
        fileDb = check.database;
    } else {
        // Without our header the script itself is read; this survey only needs the first database
        // it selects and whether it runs statements with none selected.
        const ScriptSurvey first = SurveyScript(OpenBackupFile(path), false, nullptr, &yielder);
        usesDefault = first.usesDefault;
        if (!first.databases.empty()) fileDb = first.databases.front();
    }
    const std::string connectionDb = ParseConnectionString(connectionString).database;
    if (!options.asDatabase.empty()) {
        plan.target = options.asDatabase;
        // The restore selects the target itself when the script selects no database, either
        // throughout or for some statements.
        plan.selectTarget = usesDefault || fileDb.empty();
        // Example: a file for shop restored as shop_copy gets a rename from shop to shop_copy;
        // restoring it as shop needs no rename.
        if (!fileDb.empty() && fileDb != options.asDatabase) {
            plan.rename.emplace(fileDb, options.asDatabase);
            DatabaseRename dryRun(fileDb, options.asDatabase);
            // The dry run passes every statement through the rename without executing any of them,
            // so a second database or a name the rename cannot map is refused before the server
            // sees anything.
            const ScriptSurvey all = SurveyScript(OpenBackupFile(path), true, &dryRun, &yielder);
            if (all.databases.size() > 1)
                return "The file works in several databases (" + QuoteIdentifier(all.databases[0]) +
                       ", " + QuoteIdentifier(all.databases[1]) +
                       "...), so it cannot be restored under one other name. Nothing was restored.";
            if (!dryRun.problems().empty()) {
                std::string why =
                    "The file cannot be restored as " + QuoteIdentifier(options.asDatabase) + ":";
                for (auto& p : dryRun.problems())
                    why += " " + p;
                return why + " Nothing was restored.";
            }
        }
    } else if (!fileDb.empty() && !usesDefault) {
        plan.target = fileDb;
        if (!connectionDb.empty() && connectionDb != fileDb)
            ui.warn("This file restores database " + QuoteIdentifier(fileDb) +
                    " and replaces it; " + QuoteIdentifier(connectionDb) +
                    " is not touched. To restore the file into another database, use "
                    "quorvane-cli restore --as NAME.");
    } else if (usesDefault) {
        // With no database in the connection string, target stays empty and nothing is selected.
        plan.target = connectionDb;
        plan.selectTarget = !connectionDb.empty();
    }
    if (!plan.target.empty()) plan.databases.push_back(plan.target);
    // Another tool's script may work in several databases: each one it changes is backed up
    // before, or its changes there could not be undone.
    const bool ours = check.format > 0 && check.headerOk;
    // Our own files and renamed restores change only the target, so the second full survey runs
    // only for foreign scripts that get a safety backup; each extra database is added once, after
    // the target.
    if (!ours && options.asDatabase.empty() && !options.safetyFolder.empty()) {
        const ScriptSurvey all = SurveyScript(OpenBackupFile(path), true, nullptr, &yielder);
        for (const std::string& db : all.databases)
            if (std::find(plan.databases.begin(), plan.databases.end(), db) == plan.databases.end())
                plan.databases.push_back(db);
    }
    return {};
}

} // namespace quorvane
