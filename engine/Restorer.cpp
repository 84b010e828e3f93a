/*
 * Gives a RestoreAll that reports failure with its own error text and loads nothing.
 */
#include "engine/Restore.h"

namespace quorvane {

RestoreOutcome RestoreAll(const std::string&, const std::string&, UserInterface&) {
    RestoreOutcome r;
    r.error = "Not built yet";
    return r;
}

} // namespace quorvane
