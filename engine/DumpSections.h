#pragma once
// Internals shared by the pieces of the dump writer.
#include "engine/Connection.h"
#include "engine/EndBlock.h"
#include "engine/Files.h"
#include "engine/ProgressMeter.h"
#include "engine/UserInterface.h"
#include "engine/Yielder.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::dump {

struct Context {
    Connection& conn;
    AtomicFile& out;
    Yielder& yielder;
    int& step; // the statement number quoted if something fails
    UserInterface& ui;
    std::vector<std::string>& warnings;
    unsigned long long maxPacket = 0; // the server's max_allowed_packet; 0: unknown
    std::string database;             // the one backed up, as the server names it
    // Names that another database's references are told apart from (see DumpReferences.h).
    std::vector<std::string> databases;  // every database the account sees
    std::vector<std::string> localNames; // the tables and views of this one
    TableRows* rows = nullptr;           // rows written per table, for the end block
    ProgressMeter* progress = nullptr;
};

// Something left out or doubtful: told to the host at once and kept for the log line.
void Warn(Context& ctx, const std::string& text);

// A failure of one object (refused, hidden, broken) rather than of the connection: the backup
// leaves that object out and goes on.
bool IsObjectError(const DbError& e);

// Warns when a definition reads another database, which must exist wherever it is restored.
void WarnOtherDatabases(Context& ctx, const std::string& object, const std::string& definition);

// "/*", the title line, "*/", an empty line.
void WriteSectionComment(AtomicFile& out, const std::string& title);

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

// False when the table cannot be read and was left out (with a warning).
bool WriteTableSection(Context& ctx, const std::string& table);
// Whether an ENUM type text such as enum('','a') has the empty member, whose text cannot be told
// from the error value's.
bool EnumHasEmptyMember(const std::string& columnType);
// Takes the table option AUTO_INCREMENT=n out of a CREATE TABLE text; false when it has none.
bool TakeTableAutoIncrement(std::string& create, std::string& value);
// Engines whose rows are those of other tables or of another server: only the structure is kept.
bool RowsLiveElsewhere(const std::string& engine);
// A table's triggers, written after its rows so that they do not rewrite restored rows.
void WriteTriggers(Context& ctx, const std::string& table);
// Stored procedures and functions, then events. mayReadBodies: the account can read the bodies
// of routines it did not define; mayListAll: it sees every routine of the database.
void WriteRoutines(Context& ctx, bool mayReadBodies, bool mayListAll);
void WriteEvents(Context& ctx);
// A view as read before anything of it is written, so that one that cannot be read is left out
// whole (placeholder included).
struct ViewDefinition {
    std::string name;
    std::vector<std::pair<std::string, std::string>> columns; // name, type for its placeholder
    std::string create;
    std::string characterSetClient;
    std::string collationConnection;
};
// The views that can be backed up; each one that cannot is warned about and left out.
std::vector<ViewDefinition> ReadViews(Context& ctx, const std::vector<std::string>& names);
// Views come after every table, each replacing its placeholder.
void WriteViewPlaceholder(Context& ctx, const ViewDefinition& view);
void WriteViews(Context& ctx, const std::vector<ViewDefinition>& views);

} // namespace quorvane::dump
