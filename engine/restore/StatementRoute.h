#pragma once
// How the statements of a script may be spread over several connections without changing what
// the script does.
#include "engine/sql/ScriptLexer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

enum class Route {
    // A plain INSERT of rows: a candidate for any connection, in any order with other such rows,
    // once its table and its values allow it (see LiteralRows).
    Rows,
    // One connection, after everything before it and before everything after it.
    Serial,
    // Sets the session up (SET, USE): every connection runs it.
    Session,
    // A table lock, which would only make the connections wait for each other; not run.
    Skip,
    // May leave something on its connection that later statements rely on (a transaction, a
    // temporary table, a user variable set by a query): the rest of the script goes to one
    // connection.
    Alone,
};

// "INSERT [INTO] name [(columns)] VALUES" and where its rows begin.
struct InsertShape {
    std::string schema; // empty: the default database
    std::string table;
    std::vector<std::string> columns; // empty without a column list
    std::size_t rowsAt = 0;
};

// Reads "INSERT [INTO] name [(columns)] VALUES" (no modifiers) at the start of s.
bool ParseInsertShape(std::string_view s, QuoteRules rules, InsertShape& shape);

// shape is filled for Route::Rows.
Route RouteOf(std::string_view statement, QuoteRules rules, InsertShape& shape);

// The tables (names in lower case, without their database) that a plain "DROP TABLE [IF
// EXISTS] name, ..." or "CREATE TABLE [IF NOT EXISTS] name (...)" defines, where the definition
// reads no other table (no SELECT, LIKE or REFERENCES); none for any other statement.
std::optional<std::vector<std::string>> DefinedTables(std::string_view statement, QuoteRules rules);

// Whether rows (the text after VALUES) are parenthesised lists of literals and nothing else
// follows them; and, unless field is npos, whether that field of every row holds a whole number
// greater than zero (an AUTO_INCREMENT value that no row leaves to the server).
bool LiteralRows(std::string_view rows, QuoteRules rules, std::size_t field);

} // namespace quorvane
