#pragma once

namespace quorvane {

// SIGINT and SIGTERM end the program as closing it does: a running backup or restore is
// cancelled (a backup leaves no file), and the program exits with 128 + the signal's number.
// Call once, after the application object exists.
void CancelOnStopSignals();

} // namespace quorvane
