#pragma once
// Reading a script's statements for the databases and objects they name, without a server:
// which database a restore replaces, a restore under another database name, and what a restore
// drill must find afterwards.
#include "engine/core/Yielder.h"
#include "engine/sql/ScriptLexer.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// Rewrites each statement so that it creates, selects and names the new database instead of the
// old one: CREATE / ALTER / DROP DATABASE, USE, and names qualified with the old database.
// A definition that names the old database where that cannot be mapped (inside a quoted text,
// for dynamic SQL) is noted as a problem.
class DatabaseRename {
public:
    DatabaseRename(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    std::string apply(std::string_view statement, long long line, QuoteRules rules = {});
    const std::vector<std::string>& problems() const { return problems_; }
    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }

private:
    std::string from_, to_;
    std::vector<std::string> problems_;
    std::set<std::string> relations_; // tables and views created so far: a t.c may be theirs
};

// An object a script leaves behind in its database: kind (TABLE, VIEW, SEQUENCE, TRIGGER,
// PROCEDURE, FUNCTION, EVENT) by namespace and name.
using ScriptObjects = std::map<std::pair<std::string, std::string>, std::string>;

struct ScriptSurvey {
    // The databases the script creates or selects, in the order of their first mention.
    std::vector<std::string> databases;
    // A statement that works in a database comes before any USE: the script relies on the
    // connection's database.
    bool usesDefault = false;
    ScriptObjects objects; // only from a whole survey
    long long statements = 0;
};

// Reads the script, to its end when whole, else only until the first statement that tells
// which database it works in. rename, when given, sees every statement (its problems then tell
// whether the script can go under another name).
ScriptSurvey SurveyScript(const ByteSource& source, bool whole, DatabaseRename* rename = nullptr,
                          Yielder* yielder = nullptr);

// The session's quote rules after a statement that sets sql_mode, where the text tells.
QuoteRules QuoteRulesAfter(std::string_view statement, QuoteRules current);

} // namespace quorvane
