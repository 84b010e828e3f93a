#pragma once
// Internals shared by the pieces of the dump writer.
#include "engine/Connection.h"
#include "engine/Files.h"
#include "engine/ProgressMeter.h"
#include "engine/UserInterface.h"
#include "engine/Yielder.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::dump {

struct Context {
    Connection& conn;
    AtomicFile& out;
    Yielder& yielder;
    int& step; // the statement number quoted if something fails
    ProgressMeter* progress = nullptr;
};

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

void WriteTableSection(Context& ctx, const std::string& table);
// A table's triggers, written after its rows so that they do not rewrite restored rows.
void WriteTriggers(Context& ctx, const std::string& table);
// Stored procedures and functions, then events.
void WriteRoutines(Context& ctx);
void WriteEvents(Context& ctx);
// Views come after every table, each replacing its placeholder.
void WriteViewPlaceholder(Context& ctx, const std::string& view);
void WriteViews(Context& ctx, const std::vector<std::string>& views);

} // namespace quorvane::dump
