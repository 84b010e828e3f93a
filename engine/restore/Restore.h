#pragma once
#include "engine/core/UserInterface.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quorvane {

struct RestoreOptions {
    // Restore into this database instead of the one the file names (created when missing).
    std::string asDatabase;
    // Back up the database that the restore replaces into this folder first; empty: none.
    std::string safetyFolder;
    std::string serverName; // for the safety backup's name and header
    // Connections that load at once: 1 is one connection, 0 the machine's default.
    int threads = 0;
    // The rows of one table go to one connection in chunks of about this many bytes; 0: 1 MB.
    std::size_t chunkBytes = 0;
};

struct RestoreOutcome {
    bool ok = false;
    bool cancelled = false;
    long long statements = 0; // statements the server accepted
    std::string error;        // one line, when !ok
    std::string database;     // the database the restore replaced, where known
    std::string safetyBackup; // the safety backup's path, when one was written
    // Every safety backup written, one per database the restore changes (safetyBackup first).
    std::vector<std::string> safetyBackups;
};

// The number of loading connections a restore uses unless told otherwise.
int DefaultRestoreThreads();

// Plays a script file back into the server. The file's own CREATE DATABASE / USE choose the
// database; a script that selects none goes into the connection's database (created when
// missing). A file of the current format that is not whole is refused before anything runs.
// Stops at the first failure and reports it once through ui.
RestoreOutcome RestoreAll(const std::string& connectionString, const std::string& path,
                          UserInterface& ui);
RestoreOutcome RestoreAll(const std::string& connectionString, const std::string& path,
                          const RestoreOptions& options, UserInterface& ui);

} // namespace quorvane
