#include "engine/Backup.h"
#include "engine/BinaryRows.h"
#include "engine/DumpSections.h"
#include "engine/ErrorReport.h"
#include "engine/SqlText.h"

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

void WriteTableSection(Context& ctx, const std::string& table) {
    const std::string q = QuoteIdentifier(table);
    WriteSectionComment(ctx.out, "Table structure for table `" + table + "`");
    ctx.step = 174;
    auto create = ctx.conn.query("SHOW CREATE TABLE " + q);
    if (create.empty() || create[0].size() < 2)
        throw DbError("No structure returned for table `" + table + "`");
    ctx.step = 204;
    ctx.out.line("DROP TABLE IF EXISTS " + q + ";");
    ctx.out.line(NormaliseLineEnds(create[0][1]) + ";");
    ctx.out.line("");

    // Generated columns take their value from their expression, never from the file, so they
    // are not even read. Invisible columns are left out by SELECT * and by INSERT without a
    // column list, so a table that has any is written with an explicit list. Text in a character
    // set other than these may hold bytes that have no Unicode counterpart and would come back
    // as "?" through utf8mb4, so it is read and written as its bytes.
    // A system-versioned table is written with its history: every row version with the times
    // that bound it (the hidden ROW_START and ROW_END unless the table names them itself).
    // Transaction ids cannot be written back, so a history kept by them is left out.
    ctx.step = 212;
    const std::string literal = "'" + ctx.conn.escape(table) + "'";
    auto type = ctx.conn.query("SELECT TABLE_TYPE = 'SYSTEM VERSIONED' FROM "
                               "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                               "TABLE_NAME = " +
                               literal);
    bool versioned = !type.empty() && type[0][0] == "1";
    auto columns = ctx.conn.query(
        "SELECT COLUMN_NAME, IS_GENERATED <> 'NEVER', EXTRA LIKE '%INVISIBLE%', "
        "CHARACTER_SET_NAME NOT IN ('utf8mb4', 'utf8mb3', 'utf8', 'latin1'), "
        "GENERATION_EXPRESSION IN ('ROW START', 'ROW END'), DATA_TYPE FROM "
        "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
        literal + " ORDER BY ORDINAL_POSITION");
    for (auto& col : columns)
        if (col[4] == "1" && col[5] == "bigint") versioned = false;
    bool anyInvisible = versioned;
    bool namedPeriod = false;
    std::string columnList, selectList;
    std::vector<bool> generated;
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
    }
    if (versioned && !namedPeriod && !columns.empty()) {
        columnList += ", ROW_START, ROW_END";
        selectList += ", ROW_START, ROW_END";
        generated.insert(generated.end(), 2, false);
    }
    if (selectList.empty()) selectList = "*";

    WriteSectionComment(ctx.out, "Dumping data for table `" + table + "`");
    ctx.yielder.checkpoint("table rows");
    BinaryRows rows(ctx.conn, "SELECT " + selectList + " FROM " + q +
                                  (versioned ? " FOR SYSTEM_TIME ALL" : ""));
    const unsigned n = rows.columnCount();
    if (!columns.empty() && n != generated.size())
        throw DbError("The columns of table `" + table + "` changed during the backup");
    generated.resize(n, false);
    const std::string prefix =
        "INSERT INTO " + q + (anyInvisible ? " (" + columnList + ")" : std::string()) + " VALUES(";
    if (versioned)
        ctx.out.line("/*!101100 SET @saved_insert_history = @@system_versioning_insert_history, "
                     "system_versioning_insert_history = 1 */;");
    std::string line;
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
            else
                rows.appendLiteral(line, i);
        }
        line += ");\r\n";
        ctx.step = 262;
        ctx.out.write(line);
        ctx.yielder.maybe();
    }
    if (versioned)
        ctx.out.line("/*!101100 SET system_versioning_insert_history = @saved_insert_history */;");
    ctx.out.line("");
}

} // namespace dump

namespace {

const char* const kHyphens = "------------------------------------------------------";

void writeHeader(AtomicFile& out, const BackupRequest& r) {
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
    out.line("");
}

void writeSessionTrailer(AtomicFile& out) {
    out.line("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;");
    out.line("/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;");
    out.line("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;");
    out.line("/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;");
    out.line("/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;");
    out.line("/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;");
}

} // namespace

BackupOutcome SaveAll(const BackupRequest& request, UserInterface& ui) {
    BackupOutcome outcome;
    int step = 100;
    Connection conn;
    std::unique_ptr<AtomicFile> out;
    Yielder yielder(ui);
    try {
        step = 118;
        outcome.path = JoinPath(request.folder, FormatFile(request.serverName));
        step = 116;
        conn.open(request.connectionString);
        // A neutral session: canonical SHOW CREATE output, UTC timestamps, and one snapshot
        // for every table without locking anything.
        conn.execute("SET SESSION sql_mode='', time_zone='+00:00', net_write_timeout=86400, "
                     "net_read_timeout=86400, sql_quote_show_create=1");
        conn.execute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        conn.execute("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY");
        step = 122;
        auto listing = conn.query("SHOW FULL TABLES");
        step = 124;
        out = std::make_unique<AtomicFile>(outcome.path);
        step = 128;
        writeHeader(*out, request);
        writeSessionBlock(*out);
        // A database recreated on another server keeps its own default character set.
        auto charset =
            conn.query("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME "
                       "FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = DATABASE()");
        if (!charset.empty()) {
            out->line("/*!40100 ALTER DATABASE " + QuoteIdentifier(request.databaseName) +
                      " CHARACTER SET " + charset[0][0] + " COLLATE " + charset[0][1] + " */;");
            out->line("");
        }
        dump::Context ctx{conn, *out, yielder, step};
        std::vector<std::string> views;
        for (auto& entry : listing) {
            step = 152;
            yielder.now();
            if (entry.size() > 1 && entry[1] == "VIEW") {
                views.push_back(entry[0]);
                continue;
            }
            dump::WriteTableSection(ctx, entry[0]);
            dump::WriteTriggers(ctx, entry[0]);
        }
        for (auto& view : views)
            dump::WriteViewPlaceholder(ctx, view);
        dump::WriteRoutines(ctx);
        dump::WriteEvents(ctx);
        dump::WriteViews(ctx, views);
        step = 266;
        writeSessionTrailer(*out);
        step = 270;
        conn.execute("COMMIT");
        step = 272;
        conn.close();
        out->commit();
        outcome.ok = true;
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
            LogBackup(outcome.path + " was NOT saved (" + outcome.error + ") at " + ui.nowText());
        } catch (...) {
            // The failure has been reported once already.
        }
        ui.setStatus(kFailedCaption + ui.nowText());
        return outcome;
    }
    try {
        step = 274;
        LogBackup(outcome.path + " was backup saved at " + ui.nowText());
    } catch (const std::exception& e) {
        ui.showErrorReport(FormatErrorReport(e.what(), kLocSaveAll, step));
    }
    ui.setStatus(kCompleteCaption + ui.nowText());
    return outcome;
}

} // namespace quorvane
