#pragma once
// Views, after every table: read first, written over placeholders.
#include "engine/backup/DumpSections.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvane::dump {

// A view as read before anything of it is written, so that one that cannot be read is left out
// whole (placeholder included).
struct ViewDefinition {
    std::string name;
    std::vector<std::pair<std::string, std::string>> columns; // name, type for its placeholder
    std::string create;
    std::string characterSetClient;
    std::string collationConnection;
};
// The views that can be backed up; each one that cannot is warned about and left out.
std::vector<ViewDefinition> ReadViews(Context& ctx, const std::vector<std::string>& names);
// Views come after every table, each replacing its placeholder.
void WriteViewPlaceholder(Context& ctx, const ViewDefinition& view);
void WriteViews(Context& ctx, const std::vector<ViewDefinition>& views);


} // namespace quorvane::dump
