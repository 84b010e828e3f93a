/*
 * Cuts SQL text into words, quoted names, quoted texts, numbers and single characters, each with
 * its offsets, and answers questions about the resulting token list. Comments are skipped, but for
 * an executable comment only its markers are dropped, so its contents are tokenized like the text
 * around them. IsWordAt, IsCharAt and DottedParts look at single positions. IsTriggerDefinition
 * and WhatFirstPartIs build on them to decide whether the first part of a dotted name is a
 * database, a trigger row or a table of the statement.
 */
#include "engine/sql/SqlTokens.h"

#include "engine/sql/SqlScan.h"

#include <algorithm>
#include <cctype>

namespace quorvane {

std::vector<SqlToken> TokenizeSql(std::string_view s, QuoteRules rules) {
    std::vector<SqlToken> out;
    std::size_t i = 0;
    bool inVersioned = false;
    while (i < s.size()) {
        const char c = s[i];
        if (scan::isBlank(c)) {
            ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            if (s.substr(i, 3) == "/*!" || s.substr(i, 4) == "/*M!") {
                i += s[i + 2] == 'M' ? 4 : 3;
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
                    ++i;
                inVersioned = true;
            } else {
                // An ordinary comment that never closes swallows the rest of the text.
                const std::size_t close = s.find("*/", i + 2);
                i = close == std::string_view::npos ? s.size() : close + 2;
            }
        } else if (c == '*' && inVersioned && i + 1 < s.size() && s[i + 1] == '/') {
            inVersioned = false;
            i += 2;
        } else if (c == '#' || (c == '-' && s.substr(i, 2) == "--" &&
                                (i + 2 == s.size() || scan::isBlank(s[i + 2])))) {
            // Reached for #, or for -- followed by a blank or the end of the text; --1 instead
            // gives two Other tokens and a Number. The newline is consumed too.
            const std::size_t nl = s.find('\n', i);
            i = nl == std::string_view::npos ? s.size() : nl + 1;
        } else if (c == '\'' || c == '"' || c == '`') {
            const bool name = c == '`' || (c == '"' && rules.ansiQuotes);
            // Backslash escapes apply only to quoted texts, and only when the rules allow them;
            // names only double their quote.
            const bool backslash = !name && rules.backslashEscapes;
            std::string value;
            std::size_t j = i + 1;
            for (; j < s.size(); ++j) {
                if (s[j] == c) {
                    // A doubled quote stands for one quote in the value: 'a''b' yields a'b.
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        value += c;
                        ++j;
                        continue;
                    }
                    break;
                }
                if (s[j] == '\\' && backslash && j + 1 < s.size()) {
                    value += s[++j];
                    continue;
                }
                value += s[j];
            }
            // An unclosed quote runs to the end of the text, so end never passes s.size(). The
            // token's begin and end include the quotes.
            const std::size_t end = std::min(j + 1, s.size());
            out.push_back({name ? SqlToken::Name : SqlToken::Text, i, end, value});
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // 1.5 and 1e3 are numbers, never dotted names.
            std::size_t j = i;
            // Once a token starts with a digit, letters and dots are taken too, so 1.5, 1e3 and
            // 12ab each make a single Number token.
            while (j < s.size() && (scan::isWordChar(s[j]) || s[j] == '.'))
                ++j;
            out.push_back({SqlToken::Number, i, j, std::string(s.substr(i, j - i))});
            i = j;
        } else if (scan::isWordChar(c)) {
            const std::size_t j = scan::wordEnd(s, i);
            out.push_back({SqlToken::Word, i, j, std::string(s.substr(i, j - i))});
            i = j;
        } else {
            out.push_back({SqlToken::Other, i, i + 1, std::string(1, c)});
            ++i;
        }
    }
    return out;
}

std::string UpperCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsWordAt(const std::vector<SqlToken>& t, std::size_t i, const char* upper) {
    return i < t.size() && t[i].kind == SqlToken::Word && UpperCase(t[i].value) == upper;
}

bool IsNameToken(const SqlToken& t) {
    return t.kind == SqlToken::Name || t.kind == SqlToken::Word;
}

bool IsCharAt(const std::vector<SqlToken>& t, std::size_t i, char c) {
    // Other tokens hold exactly one character, so value[0] is that character.
    return i < t.size() && t[i].kind == SqlToken::Other && t[i].value[0] == c;
}

int DottedParts(const std::vector<SqlToken>& t, std::size_t i) {
    // Returns 0 for a part after a dot. In a.b.c, index 0 gives 3 and index 2 gives 0; in a.b,
    // index 0 gives 2.
    if (i >= t.size() || !IsNameToken(t[i]) || (i > 0 && IsCharAt(t, i - 1, '.'))) return 0;
    if (!IsCharAt(t, i + 1, '.') || i + 2 >= t.size() || !IsNameToken(t[i + 2])) return 0;
    return IsCharAt(t, i + 3, '.') && i + 4 < t.size() && IsNameToken(t[i + 4]) ? 3 : 2;
}

bool IsTriggerDefinition(const std::vector<SqlToken>& t) {
    if (!IsWordAt(t, 0, "CREATE")) return false;
    // Looks at most at the 39 tokens after CREATE, and the first of TRIGGER or the other object
    // words decides. So CREATE DEFINER=`u`@`h` TRIGGER counts as a trigger.
    for (std::size_t i = 1; i < t.size() && i < 40; ++i) {
        if (IsWordAt(t, i, "TRIGGER")) return true;
        if (IsWordAt(t, i, "TABLE") || IsWordAt(t, i, "VIEW") || IsWordAt(t, i, "PROCEDURE") ||
            IsWordAt(t, i, "FUNCTION") || IsWordAt(t, i, "EVENT"))
            return false;
    }
    return false;
}

namespace {

// Words after which a name is a table, view, sequence or routine, never a column.
bool objectContext(const std::vector<SqlToken>& t, std::size_t i) {
    if (i == 0) return false;
    static const char* const kBefore[] = {
        "FROM",       "JOIN",      "INTO",     "UPDATE",  "TABLE",   "CALL",
        "VIEW",       "PROCEDURE", "FUNCTION", "TRIGGER", "EVENT",   "SEQUENCE",
        "REFERENCES", "TRUNCATE",  "DESCRIBE", "NEXTVAL", "LASTVAL", "SETVAL"};
    for (const char* w : kBefore)
        if (IsWordAt(t, i - 1, w)) return true;
    // A trigger's table: "... INSERT ON db.t"; elsewhere ON starts a join's condition.
    if (IsWordAt(t, i - 1, "ON") && i >= 2 &&
        (IsWordAt(t, i - 2, "INSERT") || IsWordAt(t, i - 2, "UPDATE") ||
         IsWordAt(t, i - 2, "DELETE")))
        return true;
    // NEXTVAL(db.seq) and the like.
    return IsCharAt(t, i - 1, '(') && i >= 2 &&
           (IsWordAt(t, i - 2, "NEXTVAL") || IsWordAt(t, i - 2, "LASTVAL") ||
            IsWordAt(t, i - 2, "SETVAL"));
}

} // namespace

FirstPart WhatFirstPartIs(const std::vector<SqlToken>& t, std::size_t i, bool trigger,
                          const std::set<std::string>& relations) {
    const int parts = DottedParts(t, i);
    if (parts == 3) return FirstPart::Database;
    // i + 3 is the token after a two-part name, so db.f( counts as a database, as does a name
    // right after FROM, CALL and the like.
    if (IsCharAt(t, i + 3, '(') || objectContext(t, i)) return FirstPart::Database;
    const std::string upper = UpperCase(t[i].value);
    // Only unquoted OLD and NEW, in any case, are rows; `old`.x is looked up like any other name.
    if (trigger && t[i].kind == SqlToken::Word && (upper == "OLD" || upper == "NEW"))
        return FirstPart::Row;
    // The set lookup is exact and case-sensitive. Failing it, a name written right after AS
    // anywhere in the statement counts as an alias.
    bool relation = relations.count(t[i].value) > 0;
    // An alias of the statement: "... AS x".
    for (std::size_t k = 1; k < t.size() && !relation; ++k)
        relation = IsWordAt(t, k - 1, "AS") && IsNameToken(t[k]) && t[k].value == t[i].value;
    // A name that is neither a known relation nor an alias is taken for a database.
    if (!relation) return FirstPart::Database;
    // After a comma the name may be the next table of a FROM list as well as a column.
    return IsCharAt(t, i - 1, ',') ? FirstPart::Unsure : FirstPart::Qualifier;
}

} // namespace quorvane
