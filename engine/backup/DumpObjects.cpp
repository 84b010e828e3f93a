// Triggers, stored routines and events: each written as the server keeps it, under the session
// settings it was created with, so that it means the same after a restore.
#include "engine/backup/DumpReferences.h"
#include "engine/backup/DumpObjects.h"
#include "engine/sql/SqlText.h"

#include <mysql.h>

#include <initializer_list>

namespace quorvane::dump {

namespace {

// Executable comments, as other dump tools write these settings.
std::string versioned(const std::string& sql) {
    return "/*!50003 " + sql + " */;";
}

std::string quoted(const std::string& s) {
    std::string out;
    AppendQuoted(out, s.data(), s.size());
    return out;
}

// A delimiter that the statement does not contain anywhere, so that no reader can end it early,
// whatever it makes of the quotes and comments inside.
std::string delimiterFor(const std::string& create) {
    for (const char* d : {";;", "$$", "//"})
        if (create.find(d) == std::string::npos) return d;
    std::string d = ";;;";
    while (create.find(d) != std::string::npos)
        d += ';';
    return d;
}

struct Database {
    std::string name;
    std::string collation; // its default collation now
};

Database currentDatabase(Context& ctx) {
    auto r = ctx.conn.query("SELECT DATABASE(), @@collation_database");
    if (r.empty() || r[0].size() < 2) throw DbError("The server did not name the current database");
    return {r[0][0], r[0][1]};
}

std::vector<std::string> listNames(Context& ctx, const std::string& sql, std::size_t column,
                                   const std::string& what) {
    std::vector<std::vector<std::string>> rows;
    try {
        rows = ctx.conn.query(sql);
    } catch (const DbError& e) {
        throw DbError("Cannot list the " + what + ": " + e.what(), e.code());
    }
    std::vector<std::string> names;
    for (auto& r : rows)
        if (r.size() > column) names.push_back(r[column]);
    return names;
}

// Without the privilege to read a body the server lists the object but shows NULL for it.
void requireDefinition(const std::vector<std::string>& row, std::size_t column,
                       const std::string& object, const std::string& missing) {
    if (row.size() <= column || row[column].empty())
        throw DbError("Cannot back up " + object +
                      ": the server does not show its definition to this account (" + missing +
                      ")");
}

// SHOW CREATE TRIGGER, PROCEDURE, FUNCTION, PACKAGE and EVENT all give sql_mode, and further on
// character_set_client, collation_connection and Database Collation side by side.
CreatedUnder settingsFrom(const std::vector<std::string>& row, std::size_t sqlModeColumn,
                          std::size_t charsetColumn, const Database& db) {
    CreatedUnder how;
    how.sqlMode = row.at(sqlModeColumn);
    how.characterSetClient = row.at(charsetColumn);
    how.collationConnection = row.at(charsetColumn + 1);
    how.databaseCollation = row.at(charsetColumn + 2);
    how.databaseCollationNow = db.collation;
    return how;
}

bool hasPackages(Context& ctx) {
    const char* info = mysql_get_server_info(ctx.conn.raw());
    return info && std::string(info).find("MariaDB") != std::string::npos &&
           ctx.conn.serverVersion() >= 100300;
}

// The reason without the "Cannot back up <object>: " that the error already starts with.
std::string reason(const DbError& e, const std::string& object) {
    std::string why = e.what();
    const std::string prefix = "Cannot back up " + object + ": ";
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    return why;
}

// One object that cannot be read is left out with a warning; a lost connection ends the backup.
void leaveOut(Context& ctx, const DbError& e, const std::string& object, const std::string& label) {
    if (!IsObjectError(e)) throw e;
    Warn(ctx, label + " was left out: " + reason(e, object));
}

} // namespace

void WarnOtherDatabases(Context& ctx, const std::string& object, const std::string& definition) {
    for (const auto& db : OtherDatabases(definition, ctx.database, ctx.databases, ctx.localNames))
        Warn(ctx, object + " reads database `" + db +
                      "`, which must exist wherever this backup is restored");
}

std::vector<std::string> ShowCreateAsStored(Context& ctx, const std::string& sql,
                                            const std::string& object) {
    std::vector<std::vector<std::string>> rows;
    try {
        // Converted to utf8mb4, a body written under another character set would no longer be
        // the bytes that its character_set_client describes.
        ctx.conn.execute("SET SESSION character_set_results = binary");
        rows = ctx.conn.query(sql);
        ctx.conn.execute("SET SESSION character_set_results = utf8mb4");
    } catch (const DbError& e) {
        // The backup may go on without this object; its other names must arrive as text.
        if (IsObjectError(e)) ctx.conn.execute("SET SESSION character_set_results = utf8mb4");
        throw DbError("Cannot back up " + object + ": " + e.what(), e.code());
    }
    if (rows.empty())
        throw DbError("Cannot back up " + object + ": the server returned no definition");
    return rows[0];
}

void WriteCreatedUnder(Context& ctx, const CreatedUnder& how, const std::vector<std::string>& drops,
                       const std::string& create) {
    AtomicFile& out = ctx.out;
    // sql_mode first: DROP PACKAGE exists only under the ORACLE mode.
    out.line(versioned("SET @saved_sql_mode = @@sql_mode"));
    out.line(versioned("SET sql_mode = " + quoted(how.sqlMode)));
    for (auto& drop : drops)
        out.line(drop);
    out.line(versioned("SET @saved_cs_client = @@character_set_client"));
    out.line(versioned("SET @saved_cs_results = @@character_set_results"));
    out.line(versioned("SET @saved_col_connection = @@collation_connection"));
    out.line(versioned("SET character_set_client = " + quoted(how.characterSetClient)));
    out.line(versioned("SET character_set_results = " + quoted(how.characterSetClient)));
    out.line(versioned("SET collation_connection = " + quoted(how.collationConnection)));
    if (!how.timeZone.empty()) {
        out.line(versioned("SET @saved_time_zone = @@time_zone"));
        out.line(versioned("SET time_zone = " + quoted(how.timeZone)));
    }
    // Parameters and variables without a character set of their own take the database's.
    if (!how.databaseCollation.empty())
        out.line(versioned("ALTER DATABASE COLLATE " + how.databaseCollation));
    if (how.compound) {
        // The text goes out as stored, line breaks included: it is the object's definition.
        // The delimiter stands on a line of its own in case the text ends in a "--" comment.
        const std::string d = delimiterFor(create);
        out.line("DELIMITER " + d);
        out.write(create);
        out.write("\n");
        out.line(d);
        out.line("DELIMITER ;");
    } else {
        out.line(NormaliseLineEnds(create) + ";");
    }
    if (!how.databaseCollation.empty() && !how.databaseCollationNow.empty() &&
        how.databaseCollationNow != how.databaseCollation)
        out.line(versioned("ALTER DATABASE COLLATE " + how.databaseCollationNow));
    if (!how.timeZone.empty()) out.line(versioned("SET time_zone = @saved_time_zone"));
    out.line(versioned("SET sql_mode = @saved_sql_mode"));
    out.line(versioned("SET character_set_client = @saved_cs_client"));
    out.line(versioned("SET character_set_results = @saved_cs_results"));
    out.line(versioned("SET collation_connection = @saved_col_connection"));
}

void WriteTriggers(Context& ctx, const std::string& table) {
    ctx.step = 174;
    const std::string t = "'" + ctx.conn.escape(table) + "'";
    // Listed in firing order, so that creating them one after another keeps that order. The
    // exact comparisons keep out a table whose name differs only in case.
    const std::string sql = "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS "
                            "WHERE EVENT_OBJECT_SCHEMA = DATABASE() AND EVENT_OBJECT_TABLE = " +
                            t +
                            " AND BINARY EVENT_OBJECT_SCHEMA = BINARY DATABASE()"
                            " AND BINARY EVENT_OBJECT_TABLE = BINARY " +
                            t + " ORDER BY ACTION_ORDER";
    auto names = listNames(ctx, sql, 0, "triggers of table `" + table + "`");
    if (names.empty()) return;
    const Database db = currentDatabase(ctx);
    WriteSectionComment(ctx.out, "Triggers for table `" + table + "`");
    for (auto& name : names) {
        ctx.yielder.now();
        const std::string object = "trigger `" + name + "`";
        ctx.step = 174;
        std::vector<std::string> row;
        try {
            // Trigger, sql_mode, SQL Original Statement, character_set_client, ...
            row = ShowCreateAsStored(ctx, "SHOW CREATE TRIGGER " + QuoteIdentifier(name), object);
            requireDefinition(row, 2, object, "the TRIGGER privilege is missing");
        } catch (const DbError& e) {
            leaveOut(ctx, e, object, object + " of table `" + table + "`");
            continue;
        }
        const std::string& create = row[2];
        WarnOtherDatabases(ctx, object + " of table `" + table + "`", create);
        ctx.step = 204;
        WriteCreatedUnder(ctx, settingsFrom(row, 1, 3, db),
                          {"DROP TRIGGER IF EXISTS " + QuoteIdentifier(name) + ";"}, create);
        ctx.out.line("");
    }
}

void WriteRoutines(Context& ctx, bool mayReadBodies, bool mayListAll) {
    struct Kind {
        const char* keyword;
        const char* noun;
    };
    std::vector<Kind> kinds = {{"PROCEDURE", "procedure"}, {"FUNCTION", "function"}};
    // A package body needs its package; both exist only on MariaDB.
    if (hasPackages(ctx)) {
        kinds.push_back({"PACKAGE", "package"});
        kinds.push_back({"PACKAGE BODY", "package body"});
    }
    ctx.step = 174;
    const Database db = currentDatabase(ctx);
    // The server lists only the routines the account may run or change, and shows the bodies of
    // those it did not define only to an account that can read mysql.proc.
    if (!mayListAll && !mayReadBodies)
        Warn(ctx, "stored procedures and functions of database `" + db.name +
                      "` that this account did not define may be left out: the server lists "
                      "only those it holds EXECUTE or ALTER ROUTINE on, and shows their bodies "
                      "only with SELECT on mysql.proc");
    bool titled = false;
    for (const Kind& kind : kinds) {
        const std::string keyword = kind.keyword;
        ctx.step = 174;
        auto names =
            listNames(ctx, "SHOW " + keyword + " STATUS WHERE BINARY Db = BINARY DATABASE()", 1,
                      std::string(kind.noun) + "s of the database");
        for (auto& name : names) {
            ctx.yielder.now();
            if (!titled) {
                WriteSectionComment(ctx.out, "Routines of database `" + db.name + "`");
                titled = true;
            }
            const std::string q = QuoteIdentifier(name);
            const std::string object = std::string(kind.noun) + " `" + name + "`";
            ctx.step = 174;
            std::vector<std::string> row;
            try {
                // Name, sql_mode, Create ..., character_set_client, collation_connection,
                // Database Collation.
                row = ShowCreateAsStored(ctx, "SHOW CREATE " + keyword + " " + q, object);
                requireDefinition(row, 2, object,
                                  "it needs SELECT on mysql.proc, or to be the definer");
            } catch (const DbError& e) {
                leaveOut(ctx, e, object, object);
                continue;
            }
            const std::string& create = row[2];
            WarnOtherDatabases(ctx, object, create);
            ctx.step = 204;
            WriteCreatedUnder(ctx, settingsFrom(row, 1, 3, db),
                              {"DROP " + keyword + " IF EXISTS " + q + ";"}, create);
            ctx.out.line("");
        }
    }
}

void WriteEvents(Context& ctx) {
    ctx.step = 174;
    std::vector<std::string> names;
    try {
        // Without the EVENT privilege this fails rather than showing nothing.
        names = listNames(ctx, "SHOW EVENTS WHERE BINARY Db = BINARY DATABASE()", 1,
                          "events of the database");
    } catch (const DbError& e) {
        if (!IsObjectError(e)) throw;
        Warn(ctx, "the events of database `" + ctx.database +
                      "`, if any, were left out: the EVENT privilege is missing (" + e.what() +
                      ")");
        return;
    }
    if (names.empty()) return;
    const Database db = currentDatabase(ctx);
    WriteSectionComment(ctx.out, "Events of database `" + db.name + "`");
    for (auto& name : names) {
        ctx.yielder.now();
        const std::string q = QuoteIdentifier(name);
        const std::string object = "event `" + name + "`";
        ctx.step = 174;
        std::vector<std::string> row;
        try {
            // Event, sql_mode, time_zone, Create Event, character_set_client, ...
            row = ShowCreateAsStored(ctx, "SHOW CREATE EVENT " + q, object);
            requireDefinition(row, 3, object, "the EVENT privilege is missing");
        } catch (const DbError& e) {
            leaveOut(ctx, e, object, object);
            continue;
        }
        const std::string& create = row[3];
        WarnOtherDatabases(ctx, object, create);
        CreatedUnder how = settingsFrom(row, 1, 4, db);
        // Its times are written in its own time zone.
        how.timeZone = row.at(2);
        ctx.step = 204;
        WriteCreatedUnder(ctx, how, {"DROP EVENT IF EXISTS " + q + ";"}, create);
        ctx.out.line("");
    }
}

} // namespace quorvane::dump
