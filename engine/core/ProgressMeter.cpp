/*
 * Turns the raw counts in its Progress into a percentage and passes the Progress to the host.
 * Callers fill in state() and call tick or report; report works out the percentage and sends at
 * most one report every 100 ms unless forced. The percentage only rises and stays at or below 99.9
 * until complete() sets 100.
 */
#include "engine/core/ProgressMeter.h"

#include <algorithm>

namespace quorvane {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(100);
// Until the job says it is complete: estimates run short, and a file may hold more than its size
// (a compressed one).
constexpr double kBeforeEnd = 99.9;
} // namespace

ProgressMeter::ProgressMeter(UserInterface& ui, Progress::Job job) : ui_(ui) {
    p_.job = job;
}

void ProgressMeter::report(bool force) {
    const auto now = Clock::now();
    // The first report always goes out, because reported_ is still false and last_ has no meaning
    // yet.
    if (!force && reported_ && now - last_ < kInterval) return;
    double percent = -1;
    // Rows override bytes, and tables win when they are further along. For example, bytes at 30%,
    // 20 of 100 rows and 3 of 10 tables give 20, then max(20, 30) = 30.
    if (p_.bytesTotal > 0)
        percent = 100.0 * static_cast<double>(p_.bytesDone) / static_cast<double>(p_.bytesTotal);
    if (p_.rowsTotal > 0)
        percent = 100.0 * static_cast<double>(p_.rows) / static_cast<double>(p_.rowsTotal);
    if (p_.tablesTotal > 0)
        percent = std::max(percent, 100.0 * static_cast<double>(p_.tablesDone) /
                                        static_cast<double>(p_.tablesTotal));
    // With no totals the previous percentage stands (-1 at first). Otherwise a value such as
    // 100.3, from a compressed file, is held to 99.9, and a lower estimate never lowers what was
    // shown.
    if (percent >= 0) p_.percent = std::max(p_.percent, std::min(percent, kBeforeEnd));
    last_ = now;
    reported_ = true;
    ui_.progress(p_);
}

void ProgressMeter::complete() {
    p_.percent = 100;
    // Raises bytesDone to the total so the caption does not show less than all; rows are left as
    // counted.
    if (p_.bytesTotal > 0) p_.bytesDone = std::max(p_.bytesDone, p_.bytesTotal);
    if (p_.tablesTotal > 0) p_.tablesDone = p_.tablesTotal;
    last_ = Clock::now();
    reported_ = true;
    ui_.progress(p_);
}

} // namespace quorvane
