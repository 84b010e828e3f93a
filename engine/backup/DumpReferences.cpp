#include "engine/backup/DumpReferences.h"

#include <algorithm>
#include <cctype>

namespace quorvane {

namespace {

bool identifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           (static_cast<unsigned char>(c) & 0x80);
}

// Database names compare as given, as on servers that keep them as directory names.
bool same(const std::string& a, const std::string& b) {
    return a == b;
}

bool among(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return same(n, name); });
}

struct Token {
    enum Kind { Name, Dot, Other } kind;
    std::string text;
};

// Names (bare or `quoted`), dots and anything else; strings and comments are dropped.
std::vector<Token> tokens(const std::string& s) {
    std::vector<Token> out;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            // Both quotes delimit strings in the modes definitions are shown under.
            for (++i; i < n; ++i) {
                if (s[i] == '\\') {
                    ++i;
                } else if (s[i] == c) {
                    if (i + 1 < n && s[i + 1] == c) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            ++i;
            out.push_back({Token::Other, ""});
        } else if (c == '`') {
            std::string name;
            for (++i; i < n; ++i) {
                if (s[i] == '`') {
                    if (i + 1 < n && s[i + 1] == '`') {
                        name += '`';
                        ++i;
                        continue;
                    }
                    break;
                }
                name += s[i];
            }
            ++i;
            out.push_back({Token::Name, name});
        } else if (c == '#' || (c == '-' && i + 2 < n && s[i + 1] == '-' &&
                                std::isspace(static_cast<unsigned char>(s[i + 2])))) {
            while (i < n && s[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            std::size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else if (c == '.') {
            out.push_back({Token::Dot, "."});
            ++i;
        } else if (identifierChar(c) && !std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t b = i;
            while (i < n && identifierChar(s[i]))
                ++i;
            out.push_back({Token::Name, s.substr(b, i - b)});
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else {
            // Numbers (1.5 is no name) and operators.
            std::size_t b = i;
            if (std::isdigit(static_cast<unsigned char>(c)))
                while (i < n && (identifierChar(s[i]) || s[i] == '.'))
                    ++i;
            if (i == b) ++i;
            out.push_back({Token::Other, ""});
        }
    }
    return out;
}

} // namespace

std::vector<std::string> OtherDatabases(const std::string& definition, const std::string& current,
                                        const std::vector<std::string>& databases,
                                        const std::vector<std::string>& localNames) {
    static const std::vector<std::string> kEverywhere = {"information_schema", "mysql",
                                                         "performance_schema", "sys"};
    std::vector<std::string> found;
    const std::vector<Token> t = tokens(definition);
    for (std::size_t i = 0; i + 2 < t.size(); ++i) {
        // The first part of a dotted name only: not `a` of x.`a`.`b`.
        if (t[i].kind != Token::Name || t[i + 1].kind != Token::Dot || t[i + 2].kind != Token::Name)
            continue;
        if (i > 0 && t[i - 1].kind == Token::Dot) continue;
        const std::string& db = t[i].text;
        const bool threeParts =
            i + 4 < t.size() && t[i + 3].kind == Token::Dot && t[i + 4].kind == Token::Name;
        if (same(db, current) || among(kEverywhere, db) || !among(databases, db)) continue;
        if (!threeParts && among(localNames, db)) continue;
        if (!among(found, db)) found.push_back(db);
    }
    return found;
}

} // namespace quorvane
