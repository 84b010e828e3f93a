/*
 * Parses the lines of SHOW GRANTS into grants, each a set of privilege names with a global,
 * database-pattern or table scope, and answers whether a privilege is held for a database or one
 * of its tables. Parse skips role grants and routine grants, splits the privilege text with
 * privilegeList and reads the `db`.`table` target with readName. has tries the grants in order and
 * matches database scopes through DatabasePatternMatches.
 */
#include "engine/backup/DumpAccess.h"

#include <cctype>

namespace quorvane {

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(' ');
    std::size_t e = s.find_last_not_of(' ');
    // An empty or all-space string gives npos for b and yields an empty string.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Reads `name` (with doubled backticks) or * at pos; false when neither stands there.
bool readName(const std::string& s, std::size_t& pos, std::string& name) {
    name.clear();
    if (pos < s.size() && s[pos] == '*') {
        name.push_back('*');
        ++pos;
        return true;
    }
    if (pos >= s.size() || s[pos] != '`') return false;
    for (++pos; pos < s.size(); ++pos) {
        if (s[pos] == '`') {
            // A doubled backtick stands for one backtick inside the name, so `a``b` reads as a`b.
            if (pos + 1 < s.size() && s[pos + 1] == '`') {
                name += '`';
                ++pos;
                continue;
            }
            ++pos;
            return true;
        }
        name += s[pos];
    }
    // Reached only when the closing backtick is missing.
    return false;
}

// "SELECT, INSERT (`a`, `b`), SHOW VIEW" -> SELECT, INSERT, SHOW VIEW. Column-level privileges
// do not give the whole table, so they are left out.
std::set<std::string> privilegeList(const std::string& text) {
    std::set<std::string> out;
    std::string current;
    // depth counts open parentheses, so commas inside a column list do not split entries; columns
    // marks an entry that carried such a list, and flush drops that entry.
    int depth = 0;
    bool columns = false;
    auto flush = [&] {
        std::string p = upper(trim(current));
        if (!p.empty() && !columns) out.insert(p == "ALL PRIVILEGES" ? "ALL" : p);
        current.clear();
        columns = false;
    };
    for (char c : text) {
        if (c == '(') {
            ++depth;
            columns = true;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            flush();
        } else if (depth == 0) {
            current += c;
        }
    }
    flush();
    return out;
}

} // namespace

Grants Grants::Parse(const std::vector<std::string>& lines) {
    Grants g;
    for (const std::string& line : lines) {
        if (line.rfind("GRANT ", 0) != 0) continue;
        // Privileges never hold " ON " outside a column list, whose names are quoted.
        const std::size_t on = line.find(" ON ");
        // line[6] is the first character after "GRANT "; a backtick there starts a role name
        // rather than a privilege.
        if (on == std::string::npos || line[6] == '`') continue; // a role granted
        Grant grant;
        grant.privileges = privilegeList(line.substr(6, on - 6));
        std::size_t pos = on + 4;
        // Grants on one routine say nothing of what may be read.
        if (line.compare(pos, 10, "PROCEDURE ") == 0 || line.compare(pos, 9, "FUNCTION ") == 0 ||
            line.compare(pos, 8, "PACKAGE ") == 0)
            continue;
        std::string first, second;
        // Only a target of the form name.name is kept; anything else is skipped, not rejected.
        if (!readName(line, pos, first) || pos >= line.size() || line[pos] != '.') continue;
        ++pos;
        if (!readName(line, pos, second)) continue;
        if (first == "*" && second == "*") {
            grant.scope = Scope::Global;
        } else if (second == "*") {
            grant.scope = Scope::Database;
            grant.database = first;
        } else {
            grant.scope = Scope::Table;
            grant.database = first;
            grant.table = second;
        }
        g.grants_.push_back(std::move(grant));
    }
    return g;
}

bool Grants::has(const std::string& privilege, const std::string& database,
                 const std::string& table) const {
    for (const Grant& g : grants_) {
        // A grant of ALL answers for every privilege.
        if (!g.privileges.count(privilege) && !g.privileges.count("ALL")) continue;
        switch (g.scope) {
        case Scope::Global:
            return true;
        case Scope::Database:
            if (DatabasePatternMatches(g.database, database)) return true;
            break;
        case Scope::Table:
            // A table grant needs the exact database name and a table; asking about a whole
            // database never matches one.
            if (!table.empty() && g.database == database && g.table == table) return true;
            break;
        }
    }
    return false;
}

bool DatabasePatternMatches(const std::string& pattern, const std::string& name) {
    // Iterative matching with one backtrack point for %.
    std::size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = p++;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            char want = pattern[p];
            std::size_t width = 1;
            bool any = want == '_';
            // A backslash makes the next character match literally; a trailing backslash matches
            // only a backslash.
            if (want == '\\' && p + 1 < pattern.size()) {
                want = pattern[p + 1];
                width = 2;
                any = false;
            }
            if (any || want == name[n]) {
                p += width;
                ++n;
                continue;
            }
        }
        // On a mismatch the last % takes one more character and matching restarts after it: for
        // "a%c" against "abxc", % takes "b" and then "bx" before c matches.
        if (starP == std::string::npos) return false;
        p = starP + 1;
        n = ++starN;
    }
    // Trailing % signs match the empty rest of the name.
    while (p < pattern.size() && pattern[p] == '%')
        ++p;
    return p == pattern.size();
}

} // namespace quorvane
