#pragma once
// A backup of the database that a restore is about to replace, so that the restore can be undone
// by restoring it.
#include "engine/core/UserInterface.h"

#include <string>

namespace quorvane {

struct SafetyBackupOutcome {
    bool ok = false;
    std::string path;  // empty when none was needed (no such database, or no tables)
    std::string error; // one line, when !ok
};

// "<server> yyyy-mm-dd hmmAMPM before restore.sql", with " (2)", " (3)"... where a file of that
// name is there already, so that none is ever replaced.
std::string SafetyBackupName(const std::string& folder, const std::string& serverName);

// Backs up `database` as it is now, with the dump writer, into the folder. Reports nothing
// through ui itself: the caller says why the restore did not start.
SafetyBackupOutcome MakeSafetyBackup(const std::string& connectionString,
                                     const std::string& database, const std::string& folder,
                                     const std::string& serverName, UserInterface& ui);

} // namespace quorvane
