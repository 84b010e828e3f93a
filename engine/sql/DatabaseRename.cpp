/*
 * Reads SQL statements token by token to find where they name a database, to rewrite those names
 * for a restore under another name, and to survey a whole script. DatabaseRename::apply tokenizes
 * one statement under the given QuoteRules and collects the token indexes to replace. It notes
 * what it cannot map as problems, and it remembers created tables, views and sequences in
 * relations_, which later calls consult, so statements must come in script order. SurveyScript
 * drives a ScriptLexer over the source and feeds each statement to an optional DatabaseRename. It
 * records databases and objects, and carries sql_mode changes forward through QuoteRulesAfter.
 */
#include "engine/sql/DatabaseRename.h"

#include "engine/core/Connection.h"
#include "engine/sql/SqlScan.h"
#include "engine/sql/SqlTokens.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace quorvane {

namespace {

using Token = SqlToken;

std::string Upper(std::string s) {
    return UpperCase(std::move(s));
}

bool IsWord(const std::vector<Token>& t, std::size_t i, const char* upper) {
    return IsWordAt(t, i, upper);
}

bool IsName(const Token& t) {
    return IsNameToken(t);
}

bool WordChar(char c) {
    return scan::isWordChar(c);
}

// Index of the database name in CREATE / ALTER / DROP DATABASE and USE; npos when the statement
// is none of these or names no database (ALTER DATABASE of the current one).
std::size_t DatabaseNameAt(const std::vector<Token>& t) {
    if (IsWord(t, 0, "USE")) return t.size() > 1 && IsName(t[1]) ? 1 : std::string::npos;
    if (!(IsWord(t, 0, "CREATE") || IsWord(t, 0, "ALTER") || IsWord(t, 0, "DROP")))
        return std::string::npos;
    std::size_t i = 1;
    if (IsWord(t, i, "OR") && IsWord(t, i + 1, "REPLACE")) i += 2;
    if (!(IsWord(t, i, "DATABASE") || IsWord(t, i, "SCHEMA"))) return std::string::npos;
    ++i;
    // IF followed by NOT skips IF NOT EXISTS, otherwise IF EXISTS. So CREATE DATABASE IF NOT
    // EXISTS x puts x at 5, DROP DATABASE IF EXISTS x puts it at 4, and USE x puts it at 1.
    if (IsWord(t, i, "IF")) i += IsWord(t, i + 1, "NOT") ? 3 : 2;
    if (i >= t.size() || !IsName(t[i])) return std::string::npos;
    // Only a token of kind Word is checked against the options, so ALTER DATABASE CHARACTER SET
    // utf8mb4 names no database.
    if (IsWord(t, 0, "ALTER") && t[i].kind == Token::Word) {
        // ALTER DATABASE [name] CHARACTER SET ...: a keyword here starts the options.
        static const std::set<std::string> kOptions = {"CHARACTER", "CHARSET", "DEFAULT",
                                                       "COLLATE",   "COMMENT", "UPGRADE"};
        if (kOptions.count(Upper(t[i].value))) return std::string::npos;
    }
    return i;
}

const std::set<std::string> kObjectKinds = {"TABLE",     "VIEW",     "SEQUENCE", "TRIGGER",
                                            "PROCEDURE", "FUNCTION", "EVENT",    "PACKAGE"};

// Statements that work on tables of the current database.
const std::set<std::string> kWorkInDatabase = {"INSERT", "REPLACE", "UPDATE", "DELETE",   "LOAD",
                                               "CALL",   "LOCK",    "RENAME", "TRUNCATE", "ALTER"};

std::string Namespace(const std::string& kind) {
    // Tables, views and sequences share one key space, so DROP VIEW v removes what CREATE TABLE v
    // recorded. Every other kind is keyed by its own name.
    return kind == "TABLE" || kind == "VIEW" || kind == "SEQUENCE" ? "relation" : kind;
}

// The kind of object a CREATE or DROP statement is about, and the index of its first name.
bool ObjectStatement(const std::vector<Token>& t, std::string& kind, std::size_t& at) {
    const bool create = IsWord(t, 0, "CREATE");
    if (!create && !IsWord(t, 0, "DROP")) return false;
    // At most 39 tokens after the verb are searched for the kind, past words that are not kinds
    // such as OR REPLACE. Meeting DATABASE, SCHEMA, USER, ROLE, SERVER or INDEX first means no
    // tracked object is defined.
    for (std::size_t i = 1; i < t.size() && i < 40; ++i) {
        if (t[i].kind != Token::Word) continue;
        const std::string w = Upper(t[i].value);
        if (w == "DATABASE" || w == "SCHEMA" || w == "USER" || w == "ROLE" || w == "SERVER" ||
            w == "INDEX")
            return false;
        if (!kObjectKinds.count(w)) continue;
        kind = w;
        at = i + 1;
        if (IsWord(t, at, "BODY")) ++at; // PACKAGE BODY
        // For DROP TABLE IF EXISTS a, at goes from 2 past IF EXISTS to 4; IF NOT EXISTS skips
        // three tokens.
        if (IsWord(t, at, "IF")) at += IsWord(t, at + 1, "NOT") ? 3 : 2;
        return at < t.size();
    }
    return false;
}

// A possibly qualified name at i: database (empty when none) and name; i moves past it.
bool QualifiedName(const std::vector<Token>& t, std::size_t& i, std::string& db,
                   std::string& name) {
    if (i >= t.size() || !IsName(t[i])) return false;
    db.clear();
    name = t[i].value;
    // db.t is three tokens (a name, the Other token "." and a name), and i moves past all three. A
    // lone name moves i by one and leaves db empty.
    if (i + 2 < t.size() && t[i + 1].kind == Token::Other && t[i + 1].value == "." &&
        IsName(t[i + 2])) {
        db = name;
        name = t[i + 2].value;
        i += 3;
    } else {
        ++i;
    }
    return true;
}

std::string Quote(const std::string& name) {
    return QuoteIdentifier(name);
}

} // namespace

std::string DatabaseRename::apply(std::string_view statement, long long line, QuoteRules rules) {
    const std::vector<Token> t = TokenizeSql(statement, rules);
    std::vector<std::size_t> replace;
    const std::size_t dbAt = DatabaseNameAt(t);
    // The name after DATABASE or USE must equal from_ exactly as the tokenizer gives it.
    if (dbAt != std::string::npos && t[dbAt].value == from_) replace.push_back(dbAt);
    std::string kind;
    std::size_t at = 0;
    // definition covers views and the program kinds, whose bodies may build SQL from texts; tables
    // and sequences are excluded.
    const bool definition = IsWord(t, 0, "CREATE") && ObjectStatement(t, kind, at) &&
                            kind != "TABLE" && kind != "SEQUENCE";
    bool textProblem = false, unsure = false;
    const bool trigger = IsTriggerDefinition(t);
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Only what the server reads as a database: not a trigger's OLD. or NEW., not a table
        // or alias of the same name qualifying a column.
        if (i != dbAt && IsName(t[i]) && t[i].value == from_ && DottedParts(t, i) > 0) {
            // relations_ holds only relations created by earlier statements here, because this
            // statement's own name is added after the loop.
            switch (WhatFirstPartIs(t, i, trigger, relations_)) {
            case FirstPart::Database:
                replace.push_back(i);
                break;
            case FirstPart::Unsure:
                // An ambiguous use is left as written and reported once for the whole statement
                // below.
                unsure = true;
                break;
            case FirstPart::Row:
            case FirstPart::Qualifier:
                break;
            }
        }
        // A definition may build statements from texts at run time; those cannot be rewritten.
        if (definition && t[i].kind == Token::Text && t[i].value.find(from_) != std::string::npos)
            textProblem = true;
    }
    std::string objectKind, objectName;
    // Recorded after the scan, so a CREATE TABLE's own name affects only later statements; DROP
    // never removes names from relations_.
    if (ObjectStatement(t, objectKind, at)) {
        std::string db;
        std::size_t k = at;
        QualifiedName(t, k, db, objectName);
        if (IsWord(t, 0, "CREATE") && Namespace(objectKind) == "relation")
            relations_.insert(objectName);
    }
    if (unsure)
        problems_.push_back(
            (objectName.empty() ? std::string("The statement")
                                : "The " + Upper(objectKind) + " " + Quote(objectName)) +
            " at line " + std::to_string(line) + " names " + Quote(from_) +
            " where it may be the database or a table of that name, which cannot be mapped to " +
            Quote(to_) + " with certainty.");
    // kind and at still hold what the second ObjectStatement call found, the same object
    // definition was judged on.
    if (textProblem) {
        std::string db, name;
        std::size_t k = at;
        QualifiedName(t, k, db, name);
        problems_.push_back("The " + Upper(kind) + " " + Quote(name) + " at line " +
                            std::to_string(line) + " names " + Quote(from_) +
                            " inside a quoted text, which cannot be mapped to " + Quote(to_) + ".");
    }
    if (replace.empty()) return std::string(statement);
    // Splicing needs ascending byte offsets; dbAt was pushed first and the loop never adds it
    // again. With from_ old and to_ new, USE old becomes USE followed by Quote("new"), and the
    // text between replaced tokens is copied unchanged.
    std::sort(replace.begin(), replace.end());
    std::string out;
    std::size_t from = 0;
    const std::string quoted = Quote(to_);
    for (std::size_t i : replace) {
        out.append(statement.substr(from, t[i].begin - from));
        out += quoted;
        from = t[i].end;
    }
    out.append(statement.substr(from));
    return out;
}

QuoteRules QuoteRulesAfter(std::string_view statement, QuoteRules current) {
    // Only SET can change sql_mode; any other statement keeps current.
    if (FirstKeyword(statement) != "SET") return current;
    const std::string upper = Upper(std::string(statement));
    // The last assignment to the session's sql_mode; not @saved_sql_mode, not a read of @@sql_mode.
    std::size_t value = std::string::npos;
    // The last assignment wins. @@SQL_MODE is passed over because '@' precedes it, and a longer
    // word ending in SQL_MODE because a word character precedes it.
    for (std::size_t at = upper.find("SQL_MODE"); at != std::string::npos;
         at = upper.find("SQL_MODE", at + 1)) {
        if (at > 0 && (WordChar(upper[at - 1]) || upper[at - 1] == '@')) continue;
        // at + 8 is just past SQL_MODE; a mention not followed by '=' is passed over.
        const std::size_t eq = upper.find_first_not_of(" \t\r\n", at + 8);
        if (eq == std::string::npos || upper[eq] != '=') continue;
        value = upper.find_first_not_of(" \t\r\n", eq + 1);
    }
    if (value == std::string::npos) return current;
    if (upper[value] != '\'' && upper[value] != '"') return QuoteRules{}; // back to a saved mode
    // An unclosed quote takes the rest of the statement as the mode.
    const std::size_t close = upper.find(upper[value], value + 1);
    const std::string mode =
        upper.substr(value + 1, close == std::string::npos ? std::string::npos : close - value - 1);
    // Starts from default rules, not current, since the new mode replaces the old.
    // 'NO_BACKSLASH_ESCAPES,ANSI_QUOTES' turns off backslash escapes and sets ansiQuotes, because
    // ANSI_QUOTES contains ANSI.
    QuoteRules r;
    r.backslashEscapes = mode.find("NO_BACKSLASH_ESCAPES") == std::string::npos;
    for (const char* ansi : {"ANSI", "ORACLE", "MSSQL", "DB2", "POSTGRESQL", "MAXDB"})
        if (mode.find(ansi) != std::string::npos) r.ansiQuotes = true;
    return r;
}

ScriptSurvey SurveyScript(const ByteSource& source, bool whole, DatabaseRename* rename,
                          Yielder* yielder) {
    ScriptSurvey s;
    ScriptLexer lexer(source);
    // Without a rename only a statement's start is read.
    if (!rename) lexer.keepAtMost(64 << 10);
    QuoteRules rules;
    std::string current; // the database the script has selected
    // Adds each database once, keeping the order of first mention.
    auto mention = [&](const std::string& db) {
        if (std::find(s.databases.begin(), s.databases.end(), db) == s.databases.end())
            s.databases.push_back(db);
    };
    // decided turns true at the first USE, the first statement that works in a database, or the
    // first unqualified object name; usesDefault is set only if one of the latter two comes first.
    bool decided = false;
    while (lexer.next()) {
        ++s.statements;
        const std::string& text = lexer.text();
        const std::vector<Token> t = TokenizeSql(text, rules);
        // rename sees the statement under the rules in force before it, the same rules the lexer
        // read it with.
        if (rename) rename->apply(text, lexer.line(), rules);
        const std::size_t dbAt = DatabaseNameAt(t);
        const std::string keyword = FirstKeyword(text);
        if (dbAt != std::string::npos) {
            // DROP DATABASE does not count as a mention.
            if (!IsWord(t, 0, "DROP")) mention(t[dbAt].value);
            if (keyword == "USE") current = t[dbAt].value;
            if (keyword == "USE") decided = true;
        } else if (!decided && kWorkInDatabase.count(keyword)) {
            s.usesDefault = true;
            decided = true;
        }
        std::string kind;
        std::size_t at = 0;
        if (ObjectStatement(t, kind, at)) {
            std::string db, name;
            const bool create = IsWord(t, 0, "CREATE");
            while (QualifiedName(t, at, db, name)) {
                if (!decided && db.empty()) {
                    s.usesDefault = true;
                    decided = true;
                }
                const std::string target = db.empty() ? current : db;
                // Objects are recorded only for the selected database, or for any database while
                // none is selected; a name qualified with another database is ignored.
                if (target == current || current.empty()) {
                    const auto key = std::make_pair(Namespace(kind), name);
                    // CREATE records or overwrites the key with its kind and DROP erases it, so an
                    // object dropped later in the script is absent from the result.
                    if (create)
                        s.objects[key] = kind;
                    else
                        s.objects.erase(key);
                }
                // DROP TABLE a, b names several; a CREATE names one.
                if (create || at >= t.size() || t[at].value != ",") break;
                ++at;
            }
        }
        // Breaks before updating rules, since no further statement is read.
        if (!whole && decided) break;
        // The lexer needs the new rules before it scans the next statement, so that statement's
        // quoted texts split correctly after an sql_mode change.
        rules = QuoteRulesAfter(text, rules);
        lexer.setQuoteRules(rules);
        if (yielder) yielder->maybe();
    }
    return s;
}

} // namespace quorvane
