/*
 * Builds one caption line from a Progress. It starts with the job's verb, then the percentage when
 * one is known, then a parenthesised list of whichever counts have figures, joined by commas.
 */
#include "engine/core/ProgressCaption.h"

#include <cstdio>

namespace quorvane {

namespace {

// Decimal megabytes with one decimal: 120,500,000 bytes gives "120.5".
std::string Megabytes(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

} // namespace

std::string ProgressCaption(const Progress& p) {
    std::string out = p.job == Progress::Job::Backup    ? "Backing up"
                      : p.job == Progress::Job::Restore ? "Restoring"
                                                        : "Verifying";
    // The percentage is cut, not rounded: 39.9 shows as "39%". At -1 the percentage is left out.
    if (p.percent >= 0) out += ": " + std::to_string(static_cast<int>(p.percent)) + "%";
    std::string details;
    // Puts ", " before each part except the first.
    auto more = [&](const std::string& part) { details += (details.empty() ? "" : ", ") + part; };
    if (p.tablesTotal > 0)
        more(std::to_string(p.tablesDone) + " of " + std::to_string(p.tablesTotal) + " tables");
    // A backup always shows its row count, even 0; other jobs show it only once rows have been
    // counted.
    if (p.job == Progress::Job::Backup || p.rows > 0) more(std::to_string(p.rows) + " rows");
    // "x of y MB" needs a known total; without one, only the bytes done are shown.
    if (p.bytesTotal > 0)
        more(Megabytes(p.bytesDone) + " of " + Megabytes(p.bytesTotal) + " MB");
    else if (p.bytesDone > 0)
        more(Megabytes(p.bytesDone) + " MB");
    if (!details.empty()) out += " (" + details + ")";
    return out;
}

} // namespace quorvane
