/*
 * Sorts the statements of a restore script by how they may be run, and reads the parts of INSERT
 * and table statements that loading depends on. RouteOf gives each statement a Route, using
 * ParseInsertShape to accept only a plain INSERT ... VALUES as Rows; the same parser also fills
 * the InsertShape that row loading reads. DefinedTables lists the tables a CREATE TABLE or DROP
 * TABLE defines, and LiteralRows checks that a VALUES list holds only literals, optionally with
 * one field a whole number above zero. All scanning follows QuoteRules for backslash escapes and
 * ANSI double quotes. The functions keep no state between calls; shape is their only output
 * besides the return value.
 */
#include "engine/restore/StatementRoute.h"

#include "engine/sql/SqlScan.h"

#include <cstring>

namespace quorvane {

namespace {

using namespace scan;

constexpr auto npos = std::string_view::npos;

// Index just past the quoted text that opens at i, or npos when it never closes.
std::size_t skipQuoted(std::string_view s, std::size_t i, QuoteRules r) {
    const char q = s[i++];
    // Backticks never take backslash escapes, and neither do double quotes once they quote
    // identifiers.
    const bool backslash = r.backslashEscapes && q != '`' && !(r.ansiQuotes && q == '"');
    // Rows are mostly quoted text: look for the closing quote and for backslashes with memchr.
    const char* base = s.data();
    // The quote found by one memchr is kept while it still lies ahead of i, so a backslash before
    // it does not rescan.
    std::size_t close = npos; // the next quote character at or after i
    while (i < s.size()) {
        if (close == npos || close < i) {
            const void* at = std::memchr(base + i, q, s.size() - i);
            if (!at) return npos;
            close = static_cast<std::size_t>(static_cast<const char*>(at) - base);
        }
        if (backslash) {
            // An escape skips the backslash and the byte after it. Example: in 'a\'b' the first
            // close is at 3, the backslash at 2 moves i to 4, the next close is found at 5, and 6
            // is returned.
            if (const void* bs = std::memchr(base + i, '\\', close - i)) {
                i = static_cast<std::size_t>(static_cast<const char*>(bs) - base) + 2;
                continue;
            }
        }
        i = close + 1;
        if (i < s.size() && s[i] == q) { // a doubled quote stands for itself
            ++i;
            continue;
        }
        return i;
    }
    return npos;
}

// Whole words only, compared without regard to case; quoted text and comments are not skipped, so
// a word inside them matches too.
bool containsWord(std::string_view s, std::string_view lowerCase) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (!isWordChar(s[i])) {
            ++i;
            continue;
        }
        const std::size_t end = wordEnd(s, i);
        if (sameWord(s.substr(i, end - i), lowerCase)) return true;
        i = end;
    }
    return false;
}

// The word after the first one, looking past an opening executable comment's version.
std::string_view secondWord(std::string_view s) {
    // Example: SET STATEMENT max_statement_time=1 FOR ... gives STATEMENT.
    const std::size_t i = skipBlanks(s, wordEnd(s, statementStart(s)));
    return s.substr(i, wordEnd(s, i) - i);
}

// Parses one literal at i; on success i is past it and wholeNumber tells whether it is a whole
// number above zero, quoted or not.
bool literal(std::string_view s, std::size_t& i, QuoteRules r, bool wanted, bool& wholeNumber) {
    wholeNumber = false;
    if (i >= s.size()) return false;
    const char c = s[i];
    auto digitsAbove0 = [](std::string_view t) {
        if (t.empty()) return false;
        bool nonZero = false;
        for (char d : t) {
            if (d < '0' || d > '9') return false;
            nonZero = nonZero || d != '0';
        }
        return nonZero;
    };
    if (c == '\'' || (c == '"' && !r.ansiQuotes)) {
        const std::size_t end = skipQuoted(s, i, r);
        if (end == npos) return false;
        // For quoted text, the bytes between the quotes must be digits with at least one non-zero:
        // '7' and '007' count, while '0', '' and '1.5' do not.
        wholeNumber = wanted && digitsAbove0(s.substr(i + 1, end - i - 2));
        i = end;
        return true;
    }
    if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+') {
        std::size_t j = i;
        // Blanks may follow a sign, as in - 5; a minus always makes wholeNumber false.
        if (c == '-' || c == '+') j = skipBlanks(s, j + 1);
        const std::size_t start = j;
        if (j >= s.size() || !((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) return false;
        while (j < s.size() && (isWordChar(s[j]) || s[j] == '.')) {
            const char e = lower(s[j]);
            ++j;
            // An exponent's sign, but not in a hexadecimal number such as 0x1e.
            if (e == 'e' && j < s.size() && (s[j] == '-' || s[j] == '+') &&
                !(s.size() > start + 1 && lower(s[start + 1]) == 'x'))
                ++j;
        }
        // A dot, an exponent or a hex prefix leaves non-digits in the span, so 1.5, 1e3 and 0x1f
        // are never whole numbers.
        wholeNumber = c != '-' && digitsAbove0(s.substr(start, j - start));
        i = j;
        return true;
    }
    if (!isWordChar(c)) return false;
    const std::size_t end = wordEnd(s, i);
    const std::string_view word = s.substr(i, end - i);
    if (sameWord(word, "null") || sameWord(word, "default") || sameWord(word, "true") ||
        sameWord(word, "false")) {
        i = end;
        return true;
    }
    // X'..', B'..', N'..' and a character set introducer before a quoted text or hex number.
    const bool prefixLetter =
        word.size() == 1 && (lower(c) == 'x' || lower(c) == 'b' || lower(c) == 'n');
    if (prefixLetter && end < s.size() && s[end] == '\'') {
        const std::size_t close = skipQuoted(s, end, r);
        if (close == npos) return false;
        i = close;
        return true;
    }
    // A word starting with an underscore is taken as a character set introducer only when quoted
    // text or a 0x or 0b number follows it.
    if (c == '_') {
        std::size_t j = skipBlanks(s, end);
        if (j < s.size() && (s[j] == '\'' || (s[j] == '"' && !r.ansiQuotes))) {
            const std::size_t close = skipQuoted(s, j, r);
            if (close == npos) return false;
            i = close;
            return true;
        }
        const std::size_t numEnd = wordEnd(s, j);
        if (numEnd > j + 1 && s[j] == '0' && (lower(s[j + 1]) == 'x' || lower(s[j + 1]) == 'b')) {
            i = numEnd;
            return true;
        }
    }
    return false;
}

} // namespace

// Accepts only INSERT [INTO] [schema.]table [(columns)] VALUES or VALUE; a modifier such as IGNORE
// is read as the table name and then fails at the missing VALUES, and an empty column list fails
// too.
bool ParseInsertShape(std::string_view s, QuoteRules r, InsertShape& shape) {
    std::size_t i = skipBlanks(s, 0);
    std::size_t end = wordEnd(s, i);
    if (!sameWord(s.substr(i, end - i), "insert")) return false;
    i = skipBlanks(s, end);
    end = wordEnd(s, i);
    if (sameWord(s.substr(i, end - i), "into")) i = skipBlanks(s, end);
    shape.table = identifier(s, i, r);
    if (shape.table.empty()) return false;
    i = skipBlanks(s, i);
    // The shape is cleared field by field, so one InsertShape can be reused from call to call.
    shape.schema.clear();
    if (i < s.size() && s[i] == '.') {
        i = skipBlanks(s, i + 1);
        shape.schema = std::move(shape.table);
        shape.table = identifier(s, i, r);
        if (shape.table.empty()) return false;
        i = skipBlanks(s, i);
    }
    shape.columns.clear();
    if (i < s.size() && s[i] == '(') {
        for (;;) {
            i = skipBlanks(s, i + 1);
            std::string name = identifier(s, i, r);
            if (name.empty()) return false;
            shape.columns.push_back(std::move(name));
            i = skipBlanks(s, i);
            if (i < s.size() && s[i] == ',') continue;
            if (i < s.size() && s[i] == ')') break;
            return false;
        }
        i = skipBlanks(s, i + 1);
    }
    end = wordEnd(s, i);
    const std::string_view word = s.substr(i, end - i);
    if (!sameWord(word, "values") && !sameWord(word, "value")) return false;
    // rowsAt is the index just past VALUES, where the row tuples begin.
    shape.rowsAt = end;
    return true;
}

// Statements that read or create per-connection state (user variables, temporary tables, session
// functions) go Alone; SET and USE go to Session; LOCK TABLES and UNLOCK TABLES are skipped;
// ordered data and schema changes are Serial.
Route RouteOf(std::string_view s, QuoteRules rules, InsertShape& shape) {
    std::string keyword = FirstKeyword(s);
    // A comment the server skips may open the statement (mariadb-dump's "/*M!999999\- enable
    // the sandbox mode */"): what follows it counts.
    std::string_view rest = s;
    while (keyword.empty() && rest.substr(skipBlanks(rest, 0), 2) == "/*") {
        const std::size_t end = rest.find("*/");
        if (end == npos) break;
        rest = rest.substr(end + 2);
        keyword = FirstKeyword(rest);
    }
    // A user variable assigned inside a statement exists on its connection only.
    const bool assigns = s.find(":=") != npos && !IsProgramDefinition(s, rules);
    if (keyword == "SET") {
        const std::string_view second = secondWord(rest);
        // SET STATEMENT ... FOR runs a statement; the session functions read what ran on one
        // connection.
        if (sameWord(second, "statement") || containsWord(s, "last_insert_id") ||
            containsWord(s, "row_count") || containsWord(s, "found_rows") || assigns)
            return Route::Alone;
        return Route::Session;
    }
    if (keyword == "USE") return Route::Session;
    if (keyword == "LOCK" || keyword == "UNLOCK") {
        const std::string_view second = secondWord(rest);
        if (sameWord(second, "tables") || sameWord(second, "table")) return Route::Skip;
        return Route::Alone;
    }
    if (assigns) return Route::Alone;
    if (keyword == "INSERT") {
        // An INSERT reached only by skipping a comment stays Serial; Rows goes only to an INSERT
        // parsed from the statement's own start.
        if (rest.size() != s.size()) return Route::Serial;
        return ParseInsertShape(s, rules, shape) ? Route::Rows : Route::Serial;
    }
    if (keyword == "CREATE" || keyword == "ALTER" || keyword == "DROP" || keyword == "RENAME" ||
        keyword == "TRUNCATE")
        return containsWord(s, "temporary") ? Route::Alone : Route::Serial;
    for (const char* one : {"REPLACE", "UPDATE", "DELETE", "COMMIT", "ANALYZE", "OPTIMIZE",
                            "REPAIR", "CHECK", "GRANT", "REVOKE", "FLUSH"})
        if (keyword == one) return Route::Serial;
    // Any keyword not listed above, including an empty one, goes Alone.
    return Route::Alone;
}

// Gives lower-cased table names, without their schema, for DROP TABLE [IF EXISTS] a, b, ... or
// CREATE TABLE [IF NOT EXISTS] name (...); none for any other statement.
std::optional<std::vector<std::string>> DefinedTables(std::string_view s, QuoteRules r) {
    const std::string keyword = FirstKeyword(s);
    if (keyword != "DROP" && keyword != "CREATE") return std::nullopt;
    std::size_t i = statementStart(s);
    auto word = [&](std::string_view lowerCase) {
        const std::size_t end = wordEnd(s, i);
        if (!sameWord(s.substr(i, end - i), lowerCase)) return false;
        i = skipBlanks(s, end);
        return true;
    };
    word(keyword == "DROP" ? "drop" : "create");
    // CREATE TEMPORARY TABLE lands here, since its second word is not table.
    if (!word("table")) return std::nullopt;
    // A consumed IF that lacks the rest of its clause makes the statement unreadable.
    if (keyword == "DROP" ? word("if") && !word("exists")
                          : word("if") && !(word("not") && word("exists")))
        return std::nullopt;
    std::vector<std::string> names;
    for (;;) {
        std::string name = identifier(s, i, r);
        if (name.empty()) return std::nullopt;
        i = skipBlanks(s, i);
        if (i < s.size() && s[i] == '.') {
            i = skipBlanks(s, i + 1);
            name = identifier(s, i, r);
            if (name.empty()) return std::nullopt;
            i = skipBlanks(s, i);
        }
        for (char& c : name)
            c = lower(c);
        names.push_back(std::move(name));
        // CREATE names only one table; DROP goes on through its comma-separated list.
        if (keyword == "CREATE" || i >= s.size() || s[i] != ',') break;
        i = skipBlanks(s, i + 1);
    }
    // A CREATE built from a query, copied with LIKE, or holding a foreign key's REFERENCES is not
    // listed, even when the word appears only in a comment or a string.
    if (keyword == "CREATE" && (i >= s.size() || s[i] != '(' || containsWord(s, "select") ||
                                containsWord(s, "like") || containsWord(s, "references")))
        return std::nullopt;
    return names;
}

// field is the index of a column that must hold a whole number above zero in every row, or npos
// for none, since index never reaches npos. Example: (1,'a'),(2,'b') with field 0 passes, while
// (0,'a') and (-3,'a') fail.
bool LiteralRows(std::string_view s, QuoteRules rules, std::size_t field) {
    std::size_t i = skipBlanks(s, 0);
    for (;;) {
        if (i >= s.size() || s[i] != '(') return false;
        std::size_t index = 0;
        for (;;) {
            i = skipBlanks(s, i + 1);
            bool whole = false;
            if (!literal(s, i, rules, index == field, whole)) return false;
            if (index == field && !whole) return false;
            ++index;
            i = skipBlanks(s, i);
            if (i < s.size() && s[i] == ',') continue;
            if (i < s.size() && s[i] == ')') break;
            return false;
        }
        // A row too short to have the checked field fails rather than passing unchecked.
        if (field != npos && index <= field) return false;
        i = skipBlanks(s, i + 1);
        // Only the end of the text may follow the last row, so a trailing ON DUPLICATE KEY clause
        // makes this false.
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        i = skipBlanks(s, i + 1);
    }
}

} // namespace quorvane
