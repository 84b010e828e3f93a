#pragma once
// What quorvane-cli asks of the console and the operating system (Terminal.cpp, one part per
// system): arguments as UTF-8, the cancel requests, whether standard error is a terminal.

namespace quorvane::cli {

// Called first in main. On Windows: replaces argv by the arguments as UTF-8 (the C runtime gives
// them in the ANSI code page), writes standard output and error as bytes (no CR added, the same
// output as elsewhere) and has the console show UTF-8.
void PrepareConsole(int& argc, char**& argv);

bool StderrIsTerminal();

// From now on SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and closing the console) ask
// the running job to stop (it cleans up and the command fails) instead of ending the process.
void CancelOnSignals();
bool CancelRequested();

} // namespace quorvane::cli
