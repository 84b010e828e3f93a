#pragma once
#include "engine/UserInterface.h"

#include <cstddef>
#include <string>

namespace quorvane {

struct RestoreOutcome {
    bool ok = false;
    bool cancelled = false;
    long long statements = 0; // statements the server accepted
    std::string error;        // one line, when !ok
};

struct RestoreOptions {
    // Connections that load at once: 1 is one connection, 0 the machine's default.
    int threads = 0;
    // The rows of one table go to one connection in chunks of about this many bytes; 0: 1 MB.
    std::size_t chunkBytes = 0;
};

// The number of loading connections a restore uses unless told otherwise.
int DefaultRestoreThreads();

// Plays a script file back into the server. The file's own CREATE DATABASE / USE choose the
// database; the one named in the connection string need not exist. Stops at the first failure
// and reports it once through ui.
RestoreOutcome RestoreAll(const std::string& connectionString, const std::string& path,
                          UserInterface& ui, const RestoreOptions& options = {});

} // namespace quorvane
