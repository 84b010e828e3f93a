#pragma once
// One tokenizer for reading definitions and statements without a server: words, quoted names,
// quoted texts, numbers and single characters, with their place in the text; comments are
// skipped, but the inside of an executable comment ("/*!40101 ... */") counts as text. On top
// of it, what a dotted name's first part is: a database, a table or alias, or a trigger's row.
#include "engine/sql/ScriptLexer.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct SqlToken {
    enum Kind { Word, Name, Text, Number, Other } kind;
    std::size_t begin, end; // in the text
    std::string value;      // Word: as written; Name: unquoted; Text: its contents; Other: the char
};

std::vector<SqlToken> TokenizeSql(std::string_view s, QuoteRules rules = {});

std::string UpperCase(std::string s);
// The token at i is the word (given in upper case).
bool IsWordAt(const std::vector<SqlToken>& t, std::size_t i, const char* upper);
// A word or a quoted name.
bool IsNameToken(const SqlToken& t);
bool IsCharAt(const std::vector<SqlToken>& t, std::size_t i, char c);

// How many parts the dotted name that starts at i has (name.name[.name]); 0 when i does not
// start one (it is no name, no dot follows, or it is itself after a dot).
int DottedParts(const std::vector<SqlToken>& t, std::size_t i);

// The statement creates a trigger: there OLD.x and NEW.x are the rows, never a database.
bool IsTriggerDefinition(const std::vector<SqlToken>& t);

enum class FirstPart {
    Database,  // certainly a database: db.t.c, db.f(...), FROM db.t, CALL db.p
    Row,       // OLD. or NEW. inside a trigger
    Qualifier, // a table or alias of the statement qualifying a column: t.c
    Unsure,    // a database or a table, and the text does not say which
};
// What the first part of the two- or three-part name at i is. relations: the tables and views
// the first part could also name (aliases of the statement are added).
FirstPart WhatFirstPartIs(const std::vector<SqlToken>& t, std::size_t i, bool trigger,
                          const std::set<std::string>& relations);

} // namespace quorvane
