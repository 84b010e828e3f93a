#pragma once
// What a restore must know before its first statement runs: that the file is whole, which
// database it replaces, and how its statements map to another database name.
#include "engine/core/Yielder.h"
#include "engine/restore/Restore.h"
#include "engine/sql/DatabaseRename.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct RestorePlan {
    std::string target;        // the database the restore replaces; empty where unknown
    bool selectTarget = false; // the script selects no database: create and select the target
    std::optional<DatabaseRename> rename;
    // A whole backup of our own: every INSERT holds literal values only.
    bool literalRows = false;
    // Every database the restore changes (the safety backup covers each), target first.
    std::vector<std::string> databases;
};

// Checks the file and reads what it does with databases. Returns the reason for refusing it.
std::string MakePlan(const std::string& connectionString, const std::string& path,
                     const RestoreOptions& options, UserInterface& ui, Yielder& yielder,
                     RestorePlan& plan);

} // namespace quorvane
