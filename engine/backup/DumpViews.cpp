// Views restore whatever the order of their names: every view first gets a placeholder table
// with its columns, so that a view over another view finds the columns it selects, and the real
// views come after the stored functions that they may call.
#include "engine/backup/DumpViews.h"
#include "engine/backup/DumpObjects.h"
#include "engine/sql/SqlText.h"

#include <cctype>
#include <cstdlib>

namespace quorvane::dump {

namespace {

// A view's column type for its placeholder: the real one, so that a view over it type-checks as
// it will over the real view; long strings as TEXT or BLOB, which keep the placeholder's row
// within a table's limit.
std::string placeholderType(const std::string& type, const std::string& collation,
                            std::size_t& rowBytes) {
    constexpr std::size_t kRowBudget = 32768;
    std::string lower = type;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool text = lower.rfind("char(", 0) == 0 || lower.rfind("varchar(", 0) == 0;
    const bool bytes = lower.rfind("binary(", 0) == 0 || lower.rfind("varbinary(", 0) == 0;
    std::string out = type;
    if (text || bytes) {
        const std::size_t open = lower.find('(');
        const std::size_t length = std::strtoull(lower.c_str() + open + 1, nullptr, 10);
        const std::size_t need = text ? length * 4 : length;
        if (rowBytes + need > kRowBudget)
            out = text ? "text" : "blob";
        else
            rowBytes += need;
    }
    if (!collation.empty()) out += " COLLATE " + collation;
    return out;
}

} // namespace

std::vector<ViewDefinition> ReadViews(Context& ctx, const std::vector<std::string>& names) {
    std::vector<ViewDefinition> views;
    for (const auto& name : names) {
        ctx.yielder.now();
        const std::string q = QuoteIdentifier(name);
        const std::string object = "view `" + name + "`";
        ViewDefinition view;
        view.name = name;
        try {
            ctx.step = 174;
            // Fails for a view whose tables or columns have gone: it could not be restored.
            // Field, Type, Collation, ...
            auto columns = ctx.conn.query("SHOW FULL COLUMNS FROM " + q);
            if (columns.empty())
                throw DbError("Cannot back up " + object + ": the server returned no columns");
            std::size_t rowBytes = 0;
            for (auto& c : columns)
                view.columns.emplace_back(c.at(0), placeholderType(c.at(1), c.at(2), rowBytes));
            // View, Create View, character_set_client, collation_connection.
            auto row = ShowCreateAsStored(ctx, "SHOW CREATE VIEW " + q, object);
            if (row.size() < 4 || row[1].empty())
                throw DbError("Cannot back up " + object + ": the server returned no definition");
            view.create = row[1];
            view.characterSetClient = row[2];
            view.collationConnection = row[3];
        } catch (const DbError& e) {
            if (!IsObjectError(e)) throw;
            std::string why = e.what();
            const std::string prefix = "Cannot back up " + object + ": ";
            if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
            Warn(ctx, object + " was left out: " + why);
            continue;
        }
        WarnOtherDatabases(ctx, object, view.create);
        views.push_back(std::move(view));
    }
    return views;
}

void WriteViewPlaceholder(Context& ctx, const ViewDefinition& view) {
    const std::string q = QuoteIdentifier(view.name);
    ctx.step = 204;
    WriteSectionComment(ctx.out, "Placeholder table for view `" + view.name + "`");
    ctx.out.line("DROP TABLE IF EXISTS " + q + ";");
    ctx.out.line("DROP VIEW IF EXISTS " + q + ";");
    // A table, unlike a stand-in view, is updatable, so a view WITH CHECK OPTION over it can be
    // created; MyISAM takes as many columns as a view can have.
    std::string create = "CREATE TABLE " + q + " (";
    for (std::size_t i = 0; i < view.columns.size(); ++i) {
        if (i) create += ", ";
        create += QuoteIdentifier(view.columns[i].first) + " " + view.columns[i].second + " NULL";
    }
    create += ") ENGINE=MyISAM;";
    ctx.out.line(create);
    ctx.out.line("");
}

void WriteViews(Context& ctx, const std::vector<ViewDefinition>& views) {
    for (const auto& view : views) {
        ctx.yielder.now();
        const std::string q = QuoteIdentifier(view.name);
        ctx.step = 204;
        WriteSectionComment(ctx.out, "View structure for view `" + view.name + "`");
        CreatedUnder how;
        // The server prints a view's query canonically under the backup's own empty sql_mode,
        // whatever mode the view was created under.
        how.sqlMode = "";
        how.characterSetClient = view.characterSetClient;
        how.collationConnection = view.collationConnection;
        how.compound = false;
        WriteCreatedUnder(ctx, how,
                          {"DROP TABLE IF EXISTS " + q + ";", "DROP VIEW IF EXISTS " + q + ";"},
                          view.create);
        ctx.out.line("");
    }
}

} // namespace quorvane::dump
