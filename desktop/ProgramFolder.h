#pragma once
#include <QString>

namespace quorvane {

// The folder the running program was started from, without a trailing separator.
QString ProgramFolder();

} // namespace quorvane
