#pragma once
// A restore drill: a backup restored into a scratch database of its own, compared with what the
// file records, and the scratch database dropped again, whatever happened.
#include "engine/core/UserInterface.h"

#include <string>
#include <vector>

namespace quorvane {

struct DrillOutcome {
    bool ok = false; // restored, and everything matches
    bool cancelled = false;
    std::string scratch;                  // the scratch database's name
    std::vector<std::string> differences; // what did not match, or why the drill failed
};

DrillOutcome RunDrill(const std::string& connectionString, const std::string& path,
                      UserInterface& ui);

} // namespace quorvane
