#pragma once
// Small scanners over SQL text, shared by the script reader and the restore's statement router.
#include "engine/sql/ScriptLexer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::scan {

inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

inline bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// a equals lowerCase, ignoring a's case.
inline bool sameWord(std::string_view a, std::string_view lowerCase) {
    if (a.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lowerCase[i]) return false;
    return true;
}

// Two names that the server takes for the same column, ignoring ASCII case.
inline bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

inline std::size_t skipBlanks(std::string_view s, std::size_t i) {
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return i;
}

inline std::size_t wordEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && isWordChar(s[i]))
        ++i;
    return i;
}

// Where a statement's own text starts: past leading blanks and an opening executable comment's
// "/*!NNNNN" or "/*M!NNNNN".
inline std::size_t statementStart(std::string_view s) {
    std::size_t i = skipBlanks(s, 0);
    if (s.substr(i, 3) == "/*!" || s.substr(i, 4) == "/*M!") {
        i += s[i + 2] == 'M' ? 4 : 3;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        i = skipBlanks(s, i);
    }
    return i;
}

// A name at i, plain, in backticks, or in double quotes under ANSI_QUOTES; empty when there is
// none or its quote never closes. i moves past it.
inline std::string identifier(std::string_view s, std::size_t& i, QuoteRules r = {}) {
    if (i >= s.size()) return {};
    const char q = s[i];
    if (q == '`' || (q == '"' && r.ansiQuotes)) {
        std::string out;
        for (++i; i < s.size(); ++i) {
            if (s[i] == q) {
                if (i + 1 < s.size() && s[i + 1] == q) {
                    out += q;
                    ++i;
                    continue;
                }
                ++i;
                return out;
            }
            out += s[i];
        }
        return {};
    }
    const std::size_t end = wordEnd(s, i);
    std::string out(s.substr(i, end - i));
    i = end;
    return out;
}

} // namespace quorvane::scan
