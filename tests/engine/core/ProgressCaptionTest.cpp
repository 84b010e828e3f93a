// The few words the status line and the console show for a running job.
#include "engine/core/ProgressCaption.h"

#include <gtest/gtest.h>

using namespace quorvane;

// Percentages are cut down, not rounded: 45.7 shows as 45 and 39.2 as 39. Bytes are shown as MB
// with one decimal, so 120,450,000 becomes 120.5. A percent of -1 means unknown, so the caption
// drops the percentage and shows only what was done.
TEST(ProgressCaption, SaysWhatIsKnown) {
    auto make = [](Progress::Job job, double percent) {
        Progress p;
        p.job = job;
        p.percent = percent;
        return p;
    };
    Progress backup = make(Progress::Job::Backup, 45.7);
    backup.tablesDone = 3;
    backup.tablesTotal = 10;
    backup.rows = 123456;
    Progress restore = make(Progress::Job::Restore, 39.2);
    restore.bytesDone = 120'450'000;
    restore.bytesTotal = 309'000'000;
    Progress unknownSize = make(Progress::Job::Restore, -1);
    unknownSize.bytesDone = 2'500'000;
    const Progress startingBackup = make(Progress::Job::Backup, -1);
    const struct {
        Progress p;
        const char* caption;
    } cases[] = {
        {backup, "Backing up: 45% (3 of 10 tables, 123456 rows)"},
        {restore, "Restoring: 39% (120.5 of 309.0 MB)"},
        {unknownSize, "Restoring (2.5 MB)"},
        {startingBackup, "Backing up (0 rows)"},
        {make(Progress::Job::Restore, 100), "Restoring: 100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressCaption(c.p), c.caption);
}
