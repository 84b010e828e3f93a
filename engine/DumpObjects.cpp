/*
 * Defines the dump writer's trigger, routine and event steps; each returns without writing.
 */
#include "engine/DumpSections.h"

namespace quorvane::dump {

void WriteTriggers(Context&, const std::string&) {}
void WriteRoutines(Context&) {}
void WriteEvents(Context&) {}

} // namespace quorvane::dump
