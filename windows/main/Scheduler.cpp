#include "windows/main/Scheduler.h"

#include <cstdlib>

namespace quorvane {

int IntervalSeconds(const QString& caption) {
    for (const auto& row : kIntervals)
        if (caption == QLatin1String(row.caption)) return row.seconds;
    return 0;
}

QString FormatCountdown(int seconds) {
    // In 64 bits, so that the size of the most negative count is still a number.
    const long long magnitude = std::llabs(static_cast<long long>(seconds)) % 86400;
    const int h = static_cast<int>(magnitude / 3600);
    const int m = static_cast<int>(magnitude / 60 % 60);
    const int s = static_cast<int>(magnitude % 60);
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

} // namespace quorvane
