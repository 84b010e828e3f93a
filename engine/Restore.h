#pragma once
#include "engine/UserInterface.h"

#include <string>

namespace quorvane {

struct RestoreOutcome {
    bool ok = false;
    bool cancelled = false;
    long long statements = 0; // statements the server accepted
    std::string error;        // one line, when !ok
};

// Plays a script file back into the server. The file's own CREATE DATABASE / USE choose the
// database; the one named in the connection string need not exist. Stops at the first failure
// and reports it once through ui.
RestoreOutcome RestoreAll(const std::string& connectionString, const std::string& path,
                          UserInterface& ui);

} // namespace quorvane
