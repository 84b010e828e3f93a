#pragma once
// What a table's text needs to restore as it was: its options and its engine.
#include "engine/backup/DumpSections.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvane::dump {

// Whether an ENUM type text such as enum('','a') has the empty member, whose text cannot be told
// from the error value's.
bool EnumHasEmptyMember(const std::string& columnType);
// Takes the table option AUTO_INCREMENT=n out of a CREATE TABLE text; false when it has none.
bool TakeTableAutoIncrement(std::string& create, std::string& value);
// Engines whose rows are those of other tables or of another server: only the structure is kept.
bool RowsLiveElsewhere(const std::string& engine);

} // namespace quorvane::dump
