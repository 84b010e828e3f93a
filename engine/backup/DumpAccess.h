#pragma once
// What the backup account may see, from its SHOW GRANTS (its own grants and its current role's).
#include <set>
#include <string>
#include <vector>

namespace quorvane {

class Grants {
public:
    // The lines of SHOW GRANTS, as the server prints them.
    static Grants Parse(const std::vector<std::string>& lines);

    // Whether the privilege (upper case, e.g. "TRIGGER") is held on the whole database, or on
    // the table when one is given.
    bool has(const std::string& privilege, const std::string& database,
             const std::string& table = "") const;

private:
    enum class Scope { Global, Database, Table };
    struct Grant {
        Scope scope;
        std::string database; // a LIKE pattern for Scope::Database
        std::string table;
        std::set<std::string> privileges; // "ALL" for ALL PRIVILEGES
    };
    std::vector<Grant> grants_;
};

// Whether a database name matches a database-level grant's pattern (% and _, \ escapes),
// case-sensitively as database names are on the servers that keep them in files as given.
bool DatabasePatternMatches(const std::string& pattern, const std::string& name);

} // namespace quorvane
