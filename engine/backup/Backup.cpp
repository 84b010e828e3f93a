#include "engine/backup/Backup.h"
#include "engine/backup/BinaryRows.h"
#include "engine/backup/DumpAccess.h"
#include "engine/backup/DumpObjects.h"
#include "engine/backup/DumpSections.h"
#include "engine/backup/DumpTableText.h"
#include "engine/backup/DumpViews.h"
#include "engine/core/ErrorReport.h"
#include "engine/core/JobLock.h"
#include "engine/core/ProgressMeter.h"
#include "engine/files/BackupFolder.h"
#include "engine/retention/FreeSpace.h"
#include "engine/sql/SqlText.h"

#include <mysql.h>

#include <memory>

namespace quorvane {

namespace dump {

void WriteSectionComment(AtomicFile& out, const std::string& title) {
    out.line("/*");
    out.line("   " + CommentSafe(title));
    out.line("*/");
    out.line("");
}

void Warn(Context& ctx, const std::string& text) {
    ctx.warnings.push_back(text);
    ctx.ui.warn(text);
}

bool IsObjectError(const DbError& e) {
    // The client's own errors (2000-2999, and 5000 up) mean the connection itself failed; the
    // server's are numbered below and between them.
    return e.code() < 2000 || (e.code() >= 3000 && e.code() < 5000);
}

bool WriteTableSection(Context& ctx, const std::string& table) {
    const std::string q = QuoteIdentifier(table);
    ctx.step = 174;
    std::vector<std::vector<std::string>> create;
    try {
        // Fails for a MERGE table whose parts have gone, for one.
        create = ctx.conn.query("SHOW CREATE TABLE " + q);
    } catch (const DbError& e) {
        if (!IsObjectError(e)) throw;
        Warn(ctx, "table `" + table + "` was left out with its triggers: " + e.what());
        return false;
    }
    if (create.empty() || create[0].size() < 2)
        throw DbError("No structure returned for table `" + table + "`");
    WriteSectionComment(ctx.out, "Table structure for table `" + table + "`");
    ctx.step = 212;
    const std::string literal = "'" + ctx.conn.escape(table) + "'";
    auto type = ctx.conn.query("SELECT TABLE_TYPE = 'SYSTEM VERSIONED', ENGINE FROM "
                               "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                               "TABLE_NAME = " +
                               literal);
    const std::string engine = type.empty() ? std::string() : type[0][1];
    std::string createText = create[0][1];
    // ARCHIVE takes no id below its counter, so the counter comes after the rows.
    std::string counter;
    if (engine == "ARCHIVE") TakeTableAutoIncrement(createText, counter);
    ctx.step = 204;
    ctx.out.line("DROP TABLE IF EXISTS " + q + ";");
    ctx.out.line(NormaliseLineEnds(createText) + ";");
    ctx.out.line("");
    if (RowsLiveElsewhere(engine)) return true;

    // Generated columns take their value from their expression, never from the file, so they
    // are not even read. Invisible columns are left out by SELECT * and by INSERT without a
    // column list, so a table that has any is written with an explicit list. Text in a character
    // set other than these may hold bytes that have no Unicode counterpart and would come back
    // as "?" through utf8mb4, so it is read and written as its bytes.
    // A system-versioned table is written with its history: every row version with the times
    // that bound it (the hidden ROW_START and ROW_END unless the table names them itself).
    // Transaction ids cannot be written back, so a history kept by them is left out.
    ctx.step = 212;
    bool versioned = !type.empty() && type[0][0] == "1";
    auto columns = ctx.conn.query(
        "SELECT COLUMN_NAME, IS_GENERATED <> 'NEVER', EXTRA LIKE '%INVISIBLE%', "
        "CHARACTER_SET_NAME NOT IN ('utf8mb4', 'utf8mb3', 'utf8', 'latin1'), "
        "GENERATION_EXPRESSION IN ('ROW START', 'ROW END'), DATA_TYPE, COLUMN_TYPE, "
        "IS_NULLABLE = 'YES' AND EXTRA LIKE '%auto_increment%' FROM "
        "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
        literal + " ORDER BY ORDINAL_POSITION");
    for (auto& col : columns)
        if (col[4] == "1" && col[5] == "bigint" && versioned) {
            versioned = false;
            Warn(ctx, "table `" + table +
                          "`: its history is kept by transaction ids, which cannot be written "
                          "back; only its current rows are backed up");
        }
    for (auto& col : columns)
        if (col[7] == "1")
            // Only ALTER TABLE ... ADD makes one; CREATE TABLE makes it NOT NULL.
            Warn(ctx, "table `" + table + "`: column `" + col[0] +
                          "` is an AUTO_INCREMENT column that allows NULL, which the server "
                          "cannot create again; it comes back NOT NULL");
    bool anyInvisible = versioned;
    bool namedPeriod = false;
    std::string columnList, selectList, indexList;
    std::vector<bool> generated;
    std::vector<int> enumIndex; // column -> the column holding its member number, or -1
    int extra = 0;
    for (auto& col : columns) {
        anyInvisible = anyInvisible || col[2] == "1";
        namedPeriod = namedPeriod || col[4] == "1";
        generated.push_back(col[1] == "1" && !(versioned && col[4] == "1"));
        const std::string name = QuoteIdentifier(col[0]);
        columnList += (columnList.empty() ? "" : ", ") + name;
        selectList +=
            (selectList.empty() ? "" : ", ") + (generated.back() ? "NULL"
                                                : col[3] == "1"  ? "CAST(" + name + " AS BINARY)"
                                                                 : name);
        // The member '' and the error value (number 0) read the same; the number tells them.
        const bool ambiguous = !generated.back() && col[5] == "enum" && EnumHasEmptyMember(col[6]);
        enumIndex.push_back(ambiguous ? extra++ : -1);
        if (ambiguous) indexList += ", " + name + " + 0";
    }
    if (versioned && !namedPeriod && !columns.empty()) {
        columnList += ", ROW_START, ROW_END";
        selectList += ", ROW_START, ROW_END";
        generated.insert(generated.end(), 2, false);
        enumIndex.insert(enumIndex.end(), 2, -1);
    }
    if (selectList.empty()) selectList = "*";

    WriteSectionComment(ctx.out, "Dumping data for table `" + table + "`");
    ctx.yielder.checkpoint("table rows");
    BinaryRows rows(ctx.conn, "SELECT " + selectList + indexList + " FROM " + q +
                                  (versioned ? " FOR SYSTEM_TIME ALL" : ""));
    const unsigned n = rows.columnCount() - static_cast<unsigned>(extra);
    if (!columns.empty() && n != generated.size())
        throw DbError("The columns of table `" + table + "` changed during the backup");
    generated.resize(n, false);
    enumIndex.resize(n, -1);
    const std::string prefix =
        "INSERT INTO " + q + (anyInvisible ? " (" + columnList + ")" : std::string()) + " VALUES(";
    if (versioned)
        ctx.out.line("/*!101100 SET @saved_insert_history = @@system_versioning_insert_history, "
                     "system_versioning_insert_history = 1 */;");
    std::string line;
    long long written = 0;
    bool tooLong = false;
    for (;;) {
        ctx.step = 216;
        if (!rows.next()) break;
        line.assign(prefix);
        for (unsigned i = 0; i < n; ++i) {
            if (i) line += ", ";
            if (generated[i])
                line += "DEFAULT";
            else if (rows.isNull(i))
                line += "NULL";
            else if (enumIndex[i] >= 0 && rows.isZero(n + static_cast<unsigned>(enumIndex[i])))
                line += '0';
            else
                rows.appendLiteral(line, i);
        }
        line += ");\r\n";
        if (!tooLong && ctx.maxPacket && line.size() > ctx.maxPacket) {
            tooLong = true;
            Warn(ctx, "table `" + table + "`: a row needs " + std::to_string(line.size()) +
                          " bytes, more than the server's max_allowed_packet (" +
                          std::to_string(ctx.maxPacket) +
                          " bytes); raise max_allowed_packet where it is restored");
        }
        ctx.step = 262;
        ctx.out.write(line);
        ++written;
        ctx.yielder.maybe();
        if (ctx.progress) {
            ++ctx.progress->state().rows;
            ctx.progress->tick();
        }
    }
    if (ctx.rows) ctx.rows->add(table, written);
    if (versioned)
        ctx.out.line("/*!101100 SET system_versioning_insert_history = @saved_insert_history */;");
    if (!counter.empty() && written == 0)
        ctx.out.line("ALTER TABLE " + q + " AUTO_INCREMENT=" + counter + ";");
    ctx.out.line("");
    return true;
}

} // namespace dump

namespace {

const char* const kHyphens = "------------------------------------------------------";

void writeHeader(AtomicFile& out, const BackupRequest& r, const std::string& port) {
    out.line("/* MySQL Administrator dump 1.4");
    out.line("  ");
    out.line("   Host: " + CommentSafe(r.serverName) +
             "    Database: " + CommentSafe(r.databaseName));
    out.line(std::string("   ") + kHyphens);
    out.line("   Generated By: Quorvane");
    out.line(std::string("   ") + kHyphens + " */");
    out.line("");
    out.line("/*");
    out.line("   Create schema " + CommentSafe(r.databaseName));
    out.line("*/");
    out.line("");
    out.line("CREATE DATABASE IF NOT EXISTS " + QuoteIdentifier(r.databaseName) + ";");
    out.line("USE " + QuoteIdentifier(r.databaseName) + ";");
    out.line("");
    WriteFormatMark(out);
    out.line(PortLine(port));
    if (r.replacesWholeDatabase) {
        // Whatever a restore added since must go too.
        out.line("");
        out.line("DROP DATABASE " + QuoteIdentifier(r.databaseName) + ";");
        out.line("CREATE DATABASE " + QuoteIdentifier(r.databaseName) + ";");
        out.line("USE " + QuoteIdentifier(r.databaseName) + ";");
    }
}

// Makes the script restore the same in any client: character set, no foreign key checks while
// tables arrive in name order, a 0 stays 0 in AUTO_INCREMENT columns, TIMESTAMPs in UTC.
void writeSessionBlock(AtomicFile& out) {
    out.line("/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;");
    out.line("/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;");
    out.line("/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;");
    out.line("/*!40101 SET NAMES utf8mb4 */;");
    out.line("/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;");
    out.line("/*!40103 SET TIME_ZONE='+00:00' */;");
    out.line("/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;");
    out.line("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;");
    // A table created where InnoDB's strict mode was off may carry options that it refuses.
    out.line("/*!50500 SET @OLD_INNODB_STRICT_MODE=@@INNODB_STRICT_MODE, INNODB_STRICT_MODE=0 */;");
    out.line("");
}

// The tables to write and the server's estimate of their rows, for the progress shown.
void EstimateBackup(Connection& conn, const std::vector<std::vector<std::string>>& listing,
                    Progress& p) {
    for (auto& entry : listing)
        if (!(entry.size() > 1 && entry[1] == "VIEW")) ++p.tablesTotal;
    try {
        auto rows = conn.query("SELECT COALESCE(SUM(TABLE_ROWS), 0) FROM information_schema.TABLES "
                               "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_TYPE <> 'VIEW'");
        if (!rows.empty() && !rows[0].empty()) p.rowsTotal = std::stoll(rows[0][0]);
    } catch (const std::exception&) {
        p.rowsTotal = 0; // the tables done tell the progress instead
    }
}

void writeSessionTrailer(AtomicFile& out) {
    out.line("/*!50500 SET INNODB_STRICT_MODE=@OLD_INNODB_STRICT_MODE */;");
    out.line("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;");
    out.line("/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;");
    out.line("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;");
    out.line("/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;");
    out.line("/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;");
    out.line("/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;");
}

// A database recreated on another server keeps its own default character set and its comment.
void writeDatabaseOptions(Connection& conn, AtomicFile& out, const std::string& name) {
    std::vector<std::vector<std::string>> options;
    bool commented = true;
    try {
        options = conn.query("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME, "
                             "SCHEMA_COMMENT FROM information_schema.SCHEMATA "
                             "WHERE SCHEMA_NAME = DATABASE()");
    } catch (const DbError& e) {
        if (!dump::IsObjectError(e)) throw;
        commented = false; // a server without database comments
        options = conn.query("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME "
                             "FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = DATABASE()");
    }
    if (options.empty()) return;
    const std::string q = QuoteIdentifier(name);
    out.line("/*!40100 ALTER DATABASE " + q + " CHARACTER SET " + options[0][0] + " COLLATE " +
             options[0][1] + " */;");
    if (commented) {
        std::string comment;
        AppendQuoted(comment, options[0][2].data(), options[0][2].size());
        // Inside the executable comment "*/" would end it; "\/" reads back as "/".
        for (std::size_t at = comment.find("*/"); at != std::string::npos;
             at = comment.find("*/", at + 3))
            comment.replace(at, 2, "*\\/");
        out.line("/*M!100500 ALTER DATABASE " + q + " COMMENT " + comment + " */;");
    }
    out.line("");
}

struct Access {
    bool mayReadRoutineBodies = true;
    bool mayListAllRoutines = true;
};

// Finds what the account cannot see, warns about the triggers left out, and tells the routine
// writer what it will find.
Access checkAccess(dump::Context& ctx, const std::vector<std::string>& tables) {
    Access access;
    std::vector<std::string> grantLines;
    try {
        for (auto& row : ctx.conn.query("SHOW GRANTS"))
            if (!row.empty()) grantLines.push_back(row[0]);
    } catch (const DbError& e) {
        if (!dump::IsObjectError(e)) throw;
        return access; // nothing to judge by
    }
    const Grants grants = Grants::Parse(grantLines);
    const std::string& db = ctx.database;
    if (!grants.has("TRIGGER", db)) {
        std::vector<std::string> hidden;
        for (auto& t : tables)
            if (!grants.has("TRIGGER", db, t)) hidden.push_back(t);
        if (hidden.size() == tables.size() && !tables.empty()) {
            dump::Warn(ctx,
                       "the triggers of database `" + db +
                           "`, if any, were left out: this account lacks the TRIGGER privilege");
        } else if (!hidden.empty()) {
            std::string names;
            for (auto& t : hidden)
                names += (names.empty() ? "`" : ", `") + t + "`";
            dump::Warn(
                ctx,
                "the triggers of tables " + names +
                    ", if any, were left out: this account lacks the TRIGGER privilege on them");
        }
    }
    try {
        ctx.conn.query("SELECT 1 FROM mysql.proc LIMIT 0");
    } catch (const DbError& e) {
        if (!dump::IsObjectError(e)) throw;
        access.mayReadRoutineBodies = false;
    }
    access.mayListAllRoutines = grants.has("EXECUTE", db) || grants.has("ALTER ROUTINE", db);
    return access;
}

std::string warningsText(const std::vector<std::string>& warnings) {
    std::string text;
    for (auto& w : warnings)
        text += (text.empty() ? "" : "; ") + w;
    return text;
}

} // namespace

BackupOutcome SaveAll(const BackupRequest& request, UserInterface& ui) {
    return SaveAllAs(request, "", ui);
}

BackupOutcome SaveAllAs(const BackupRequest& request, const std::string& fileName,
                        UserInterface& ui) {
    BackupOutcome outcome;
    int step = 100;
    Connection conn;
    std::unique_ptr<AtomicFile> out;
    Yielder yielder(ui);
    const std::string port = PortOrDefault(ParseConnectionString(request.connectionString).port);
    std::string takenName; // the name asked for, when a file there had it already
    try {
        step = 118;
        CheckBackupFolder(request.folder);
        std::string name = fileName.empty() ? FormatFile(request.serverName) : fileName;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sql") == 0)
            name.replace(name.size() - 4, 4, BackupExtension(request.compression));
        outcome.path = JoinPath(request.folder, name);
        RemoveLeftoverTemporaryFiles(request.folder);
        EnsureRoomForBackup(request.folder, request.serverName, port, request.databaseName);
        step = 116;
        conn.open(request.connectionString);
        step = 117;
        if (!request.jobLockHeld) TakeJobLock(conn, request.databaseName);
        // A neutral session: canonical SHOW CREATE output, UTC timestamps, and one snapshot
        // for every table without locking anything.
        conn.execute("SET SESSION sql_mode='', time_zone='+00:00', net_write_timeout=86400, "
                     "net_read_timeout=86400, sql_quote_show_create=1");
        conn.execute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        // Not READ ONLY: the server refuses even to show a view that calls NEXTVAL in such a
        // transaction. Nothing here writes.
        conn.execute("START TRANSACTION WITH CONSISTENT SNAPSHOT");
        step = 122;
        auto listing = conn.query("SHOW FULL TABLES");
        ProgressMeter progress(ui, Progress::Job::Backup);
        EstimateBackup(conn, listing, progress.state());
        step = 124;
        out = std::make_unique<AtomicFile>(outcome.path, 1 << 20, request.compression);
        step = 128;
        writeHeader(*out, request, port);
        writeSessionBlock(*out);
        writeDatabaseOptions(conn, *out, request.databaseName);
        dump::Context ctx{conn, *out, yielder, step, ui, outcome.warnings, 0, {}, {}, {}};
        auto facts = conn.query("SELECT DATABASE(), @@max_allowed_packet");
        ctx.database = facts.at(0).at(0);
        ctx.maxPacket = std::stoull(facts.at(0).at(1));
        for (auto& row : conn.query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA"))
            ctx.databases.push_back(row.at(0));
        // Sequences first: a table's DEFAULT NEXTVAL(s) needs its sequence to exist.
        std::vector<std::string> tables, others, viewNames;
        TableRows rows;
        ctx.rows = &rows;
        ctx.progress = &progress;
        for (auto& entry : listing) {
            ctx.localNames.push_back(entry[0]);
            const std::string type = entry.size() > 1 ? entry[1] : "";
            (type == "VIEW" ? viewNames : type == "SEQUENCE" ? tables : others).push_back(entry[0]);
        }
        tables.insert(tables.end(), others.begin(), others.end());
        const Access access = checkAccess(ctx, tables);
        for (auto& table : tables) {
            step = 152;
            yielder.now();
            if (dump::WriteTableSection(ctx, table)) dump::WriteTriggers(ctx, table);
            ++progress.state().tablesDone;
            progress.report();
        }
        const auto views = dump::ReadViews(ctx, viewNames);
        for (auto& view : views)
            dump::WriteViewPlaceholder(ctx, view);
        dump::WriteRoutines(ctx, access.mayReadRoutineBodies, access.mayListAllRoutines);
        dump::WriteEvents(ctx);
        dump::WriteViews(ctx, views);
        if (request.strict && !outcome.warnings.empty())
            throw std::runtime_error("The backup was not kept: it has " +
                                     std::to_string(outcome.warnings.size()) +
                                     " warning(s) and warnings count as failures here: " +
                                     warningsText(outcome.warnings));
        step = 266;
        writeSessionTrailer(*out);
        WriteEndBlock(*out, rows);
        step = 270;
        conn.execute("COMMIT");
        step = 272;
        conn.close();
        // Nothing of that name is ever replaced: an earlier backup of the same minute, another
        // port's or database's backup, a file of the user's. The new one gets a suffix.
        const std::string asked = outcome.path;
        outcome.path =
            out->commit([](const std::string&) { return false; },
                        [&](int n) { return DistinctBackupName(asked, request.databaseName, n); });
        if (outcome.path != asked) takenName = asked;
        outcome.ok = true;
        progress.complete();
    } catch (const Cancelled&) {
        outcome.cancelled = true;
        outcome.error = "The backup was cancelled.";
    } catch (const std::exception& e) {
        outcome.error = e.what();
        ui.showErrorReport(FormatErrorReport(e.what(), kLocSaveAll, step));
    }
    if (!outcome.ok) {
        if (out) out->discard();
        try {
            LogBackup(outcome.path + " was NOT saved (" + outcome.error + ") at " +
                      LogTime(std::time(nullptr)));
        } catch (...) {
            // The failure has been reported once already.
        }
        ui.setStatus(kFailedCaption + ui.nowText());
        return outcome;
    }
    try {
        step = 274;
        LogBackup(outcome.path + " was backup saved at " + LogTime(std::time(nullptr)) +
                  (takenName.empty() ? std::string()
                                     : " (under another name: \"" + takenName + "\" is there)") +
                  (outcome.warnings.empty()
                       ? std::string()
                       : " with " + std::to_string(outcome.warnings.size()) +
                             " warning(s): " + warningsText(outcome.warnings)));
    } catch (const std::exception& e) {
        ui.showErrorReport(FormatErrorReport(e.what(), kLocSaveAll, step));
    }
    ApplyKeepPolicy(request.folder, request.serverName, port, request.databaseName, request.keep,
                    std::time(nullptr), outcome.path, ui);
    ui.setStatus(kCompleteCaption + ui.nowText());
    return outcome;
}

} // namespace quorvane
