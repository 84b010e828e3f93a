#include "engine/DumpSections.h"
#include "engine/SqlText.h"

namespace quorvane::dump {

void WriteViewPlaceholder(Context&, const std::string&) {}

void WriteViews(Context& ctx, const std::vector<std::string>& views) {
    for (const auto& view : views) {
        ctx.yielder.now();
        const std::string q = QuoteIdentifier(view);
        WriteSectionComment(ctx.out, "View structure for view `" + view + "`");
        ctx.step = 174;
        auto create = ctx.conn.query("SHOW CREATE VIEW " + q);
        if (create.empty() || create[0].size() < 2)
            throw DbError("No definition returned for view `" + view + "`");
        ctx.out.line("DROP TABLE IF EXISTS " + q + ";");
        ctx.out.line("DROP VIEW IF EXISTS " + q + ";");
        ctx.out.line(NormaliseLineEnds(create[0][1]) + ";");
        ctx.out.line("");
    }
}

} // namespace quorvane::dump
