/*
 * Tokenizes a view, trigger or routine definition and collects each database named as the first
 * part of a dotted name, once each and in first-met order. It skips the current database, the
 * server's own schemas and any name not in `databases`, and lets WhatFirstPartIs set aside first
 * parts that are a row or a qualifier.
 */
#include "engine/backup/DumpReferences.h"

#include "engine/sql/SqlTokens.h"

#include <algorithm>
#include <set>

namespace quorvane {

namespace {

// Database names compare as given, as on servers that keep them as directory names.
bool same(const std::string& a, const std::string& b) {
    return a == b;
}

bool among(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return same(n, name); });
}

} // namespace

std::vector<std::string> OtherDatabases(const std::string& definition, const std::string& current,
                                        const std::vector<std::string>& databases,
                                        const std::vector<std::string>& localNames) {
    static const std::vector<std::string> kEverywhere = {"information_schema", "mysql",
                                                         "performance_schema", "sys"};
    std::vector<std::string> found;
    // Both quotes delimit strings in the modes definitions are shown under.
    const std::vector<SqlToken> t = TokenizeSql(definition);
    const bool trigger = IsTriggerDefinition(t);
    const std::set<std::string> relations(localNames.begin(), localNames.end());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (DottedParts(t, i) == 0) continue;
        const std::string& db = t[i].value;
        // The cheap name checks run first, so the token is classified only when it names a listed
        // foreign database.
        if (same(db, current) || among(kEverywhere, db) || !among(databases, db)) continue;
        const FirstPart what = WhatFirstPartIs(t, i, trigger, relations);
        if (what == FirstPart::Row || what == FirstPart::Qualifier) continue;
        // The linear check on `found` keeps each database once while keeping the order of first
        // mention.
        if (!among(found, db)) found.push_back(db);
    }
    return found;
}

} // namespace quorvane
