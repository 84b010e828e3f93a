#pragma once
// Triggers, routines and events, each written under the settings it was created under.
#include "engine/backup/DumpSections.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvane::dump {

// Warns when a definition reads another database, which must exist wherever it is restored.
void WarnOtherDatabases(Context& ctx, const std::string& object, const std::string& definition);

// The session settings an object was created under; its CREATE must run under them again to
// mean the same (ANSI_QUOTES, NO_BACKSLASH_ESCAPES, the bytes of its literals...).
struct CreatedUnder {
    std::string sqlMode;
    std::string characterSetClient;
    std::string collationConnection;
    std::string databaseCollation;    // when it was created; empty: not part of it (views)
    std::string databaseCollationNow; // the database's own, set again afterwards
    std::string timeZone;             // events only
    bool compound = true;             // may hold ";": written between DELIMITER lines
};

// The first row of a SHOW CREATE statement in the bytes the server keeps (in the object's own
// character set). A failure or a missing definition throws a DbError that names `object`.
std::vector<std::string> ShowCreateAsStored(Context& ctx, const std::string& sql,
                                            const std::string& object);

// Writes the drops and the CREATE under the object's settings, then returns the reader's session
// to the file's own settings.
void WriteCreatedUnder(Context& ctx, const CreatedUnder& how, const std::vector<std::string>& drops,
                       const std::string& create);

// A table's triggers, written after its rows so that they do not rewrite restored rows.
void WriteTriggers(Context& ctx, const std::string& table);
// Stored procedures and functions, then events. mayReadBodies: the account can read the bodies
// of routines it did not define; mayListAll: it sees every routine of the database.
void WriteRoutines(Context& ctx, bool mayReadBodies, bool mayListAll);
void WriteEvents(Context& ctx);

} // namespace quorvane::dump
