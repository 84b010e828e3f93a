// Views restore whatever the order of their names: every view first gets a placeholder table
// with its column names, so that a view over another view finds the columns it selects, and
// the real views come after the stored functions that they may call.
#include "engine/DumpSections.h"
#include "engine/SqlText.h"

namespace quorvane::dump {

void WriteViewPlaceholder(Context& ctx, const std::string& view) {
    ctx.yielder.now();
    const std::string q = QuoteIdentifier(view);
    const std::string object = "view `" + view + "`";
    ctx.step = 174;
    // Fails for a view whose tables or columns have gone; such a view could not be restored.
    std::vector<std::vector<std::string>> columns;
    try {
        columns = ctx.conn.query("SHOW COLUMNS FROM " + q);
    } catch (const DbError& e) {
        throw DbError("Cannot back up " + object + ": " + e.what(), e.code());
    }
    if (columns.empty())
        throw DbError("Cannot back up " + object + ": the server returned no columns for it");
    ctx.step = 204;
    WriteSectionComment(ctx.out, "Placeholder table for view `" + view + "`");
    ctx.out.line("DROP TABLE IF EXISTS " + q + ";");
    ctx.out.line("DROP VIEW IF EXISTS " + q + ";");
    // A table, unlike a stand-in view, is updatable, so a view WITH CHECK OPTION over it can be
    // created; MyISAM takes as many columns as a view can have.
    std::string create = "CREATE TABLE " + q + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) create += ", ";
        create += QuoteIdentifier(columns[i].at(0)) + " tinyint";
    }
    create += ") ENGINE=MyISAM;";
    ctx.out.line(create);
    ctx.out.line("");
}

void WriteViews(Context& ctx, const std::vector<std::string>& views) {
    for (const auto& view : views) {
        ctx.yielder.now();
        const std::string q = QuoteIdentifier(view);
        const std::string object = "view `" + view + "`";
        ctx.step = 174;
        // View, Create View, character_set_client, collation_connection.
        auto row = ShowCreateAsStored(ctx, "SHOW CREATE VIEW " + q, object);
        if (row.size() < 4 || row[1].empty())
            throw DbError("Cannot back up " + object + ": the server returned no definition");
        ctx.step = 204;
        WriteSectionComment(ctx.out, "View structure for view `" + view + "`");
        CreatedUnder how;
        // The server prints a view's query canonically under the backup's own empty sql_mode,
        // whatever mode the view was created under.
        how.sqlMode = "";
        how.characterSetClient = row[2];
        how.collationConnection = row[3];
        how.compound = false;
        WriteCreatedUnder(ctx, how,
                          {"DROP TABLE IF EXISTS " + q + ";", "DROP VIEW IF EXISTS " + q + ";"},
                          row[1]);
        ctx.out.line("");
    }
}

} // namespace quorvane::dump
