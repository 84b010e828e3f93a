#pragma once
// Runs of single-row INSERTs loaded as LOAD DATA LOCAL text: the server stores each value
// without parsing it as SQL, which takes it a good deal less time. Only rows whose values mean
// exactly the same either way go this way, and a load that meets anything the INSERTs would
// have met differently (a warning, an error) is undone so that the INSERTs can run instead.
#include "engine/core/Connection.h"
#include "engine/sql/ScriptLexer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// How the rows of one INSERT prefix load, found once per table.
struct LoadPlan {
    std::string statement; // LOAD DATA LOCAL INFILE ... INTO TABLE ...
    // Per field of a row: whether a hex literal may stand there (a column of bytes, where a hex
    // literal and the same bytes as text store the same).
    std::vector<bool> hexField;
};

// The plan for "INSERT INTO name [(columns)] VALUES" on this connection, or none when the
// server takes no LOAD DATA LOCAL, the session's character set is one where a quote or a
// backslash may be part of a character, or the prefix is anything but a plain INSERT.
std::optional<LoadPlan> PlanLoad(Connection& conn, std::string_view insertPrefix, QuoteRules rules);

// Appends a row "(value, ...)" as a line of the plan's LOAD DATA text. Only quoted text, NULL
// and, where the plan allows, hex literals are taken; false (out unchanged) for anything else.
bool AppendLoadLine(std::string& out, std::string_view tuple, QuoteRules rules,
                    const std::vector<bool>& hexField);

enum class LoadResult {
    Loaded,
    Warned, // the rows must go as INSERTs
    Failed, // the rows must go as INSERTs, and LOAD DATA may not work on this connection at all
};

// Runs the plan's statement under a savepoint, with text (lines of AppendLoadLine) as its file.
// Loaded when the server took every row without a warning; otherwise
// whatever it took is undone again and the rows must go as INSERTs. Throws DbError when the
// transaction itself is lost.
LoadResult LoadRows(Connection& conn, const LoadPlan& plan, std::string_view text);

} // namespace quorvane
