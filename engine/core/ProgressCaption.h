#pragma once
// A running job's progress in a few words, for the status line and the console.
#include "engine/core/UserInterface.h"

#include <string>

namespace quorvane {

// For example "Restoring: 39% (120.5 of 309.0 MB)" or "Backing up: 45% (3 of 10 tables,
// 123456 rows)".
std::string ProgressCaption(const Progress& p);

} // namespace quorvane
