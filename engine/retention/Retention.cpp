/*
 * Decides which backup files a keep policy lets go, and deletes them. ParseKeepPolicy and
 * KeepPolicyName convert between the policy words and KeepPolicy. Expired sorts a list newest
 * first and walks it once: it keeps the newest file, the newest safety backup and whatever the
 * policy's kind admits, and answers the rest. ApplyKeepPolicy lists the folder's backups for one
 * server and database under a FolderLock, passes them to Expired, then removes and logs each
 * expired file. Smart thinning groups files by local calendar day and by Monday-based week.
 */
#include "engine/retention/Retention.h"
#include "engine/platform/Platform.h"

#include "engine/files/Files.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>

namespace quorvane {

namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

// Days since 1970-01-01 of the local calendar date of t.
long long localDay(std::time_t t) {
    // The local date is turned into a day count, with January and February treated as the end of
    // the previous year. For 1970-01-01 this gives y=1969, era 4, yoe 369, doy 306 and doe 135080,
    // so 4*146097 + 135080 - 719468 = 0.
    const std::tm tm = platform::LocalTime(t);
    // Days from the civil date (proleptic Gregorian), valid for all years of interest.
    long long y = tm.tm_year + 1900;
    const unsigned m = static_cast<unsigned>(tm.tm_mon + 1);
    const unsigned d = static_cast<unsigned>(tm.tm_mday);
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Weeks starting on Monday (1970-01-01 was a Thursday).
long long localWeek(std::time_t t) {
    // Day 0 is a Thursday, so adding 3 puts Monday 1969-12-29 at 0. The second branch floors
    // negative days: Sunday 1969-12-28 is day -4, which becomes -1, and (-1-6)/7 = -1.
    long long day = localDay(t) + 3;
    return day >= 0 ? day / 7 : (day - 6) / 7;
}

} // namespace

std::optional<KeepPolicy> ParseKeepPolicy(std::string_view kind, std::string_view number) {
    KeepPolicy p;
    // An empty kind means the default, which keeps everything; number is then ignored.
    if (kind == "all" || kind.empty()) return p;
    if (kind == "smart") {
        p.kind = KeepPolicy::Kind::Smart;
        return p;
    }
    if (kind != "last" && kind != "days") return std::nullopt;
    p.kind = kind == "last" ? KeepPolicy::Kind::Last : KeepPolicy::Kind::Days;
    // The whole of number must parse into count. Text such as "3x", an empty number, an
    // out-of-range value or anything below 1 rejects the policy.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), p.count);
    if (ec != std::errc() || end != number.data() + number.size() || p.count < 1)
        return std::nullopt;
    return p;
}

const char* KeepPolicyName(KeepPolicy::Kind kind) {
    switch (kind) {
    case KeepPolicy::Kind::Last:
        return "last";
    case KeepPolicy::Kind::Days:
        return "days";
    case KeepPolicy::Kind::Smart:
        return "smart";
    case KeepPolicy::Kind::All:
        break;
    }
    return "all";
}

bool IsSafetyBackupName(const std::string& path) {
    // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is the
    // name.
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    return name.find(" before restore") != std::string::npos;
}

std::vector<std::string> Expired(const std::vector<BackupFile>& backups, const KeepPolicy& policy,
                                 std::time_t now) {
    std::vector<BackupFile> sorted = backups;
    // Newest first. Equal times fall back to the path, descending, so the order, and with it which
    // file counts as the newest, is fixed.
    std::sort(sorted.begin(), sorted.end(), [](const BackupFile& a, const BackupFile& b) {
        return a.time != b.time ? a.time > b.time : a.path > b.path;
    });
    std::vector<std::string> expired;
    if (policy.keepsAll() || sorted.empty()) return expired;

    std::set<long long> daysSeen, weeksSeen;
    bool safetySeen = false;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const BackupFile& f = sorted[i];
        const std::time_t age = now - f.time;
        bool keep = i == 0; // the newest always stays
        // So does the newest state from before a restore: the one way to undo it.
        if (!safetySeen && IsSafetyBackupName(f.path)) keep = safetySeen = true;
        switch (policy.kind) {
        case KeepPolicy::Kind::Last:
            // i counts every earlier file, kept or not, so count 3 keeps the three newest plus any
            // older safety backup.
            keep = keep || static_cast<long long>(i) < policy.count;
            break;
        case KeepPolicy::Kind::Days:
            // A file exactly count days old is still kept; count 7 keeps ages up to 604800
            // seconds.
            keep = keep || age <= static_cast<std::time_t>(policy.count) * kDay;
            break;
        case KeepPolicy::Kind::Smart: {
            // Newest first, so the first file met in a day or week is that day's or week's newest.
            const bool newestOfDay = daysSeen.insert(localDay(f.time)).second;
            const bool newestOfWeek = weeksSeen.insert(localWeek(f.time)).second;
            // Every file claims its day and week slot, even one kept for being under a day old, so
            // an older file of that day is not its day's newest. A file dated after now has a
            // negative age and is kept.
            keep = keep || age < kDay || (newestOfDay && age < 30 * kDay) ||
                   (newestOfWeek && age < 365 * kDay);
            break;
        }
        case KeepPolicy::Kind::All:
            keep = true;
            break;
        }
        if (!keep) expired.push_back(f.path);
    }
    return expired;
}

std::vector<std::string> ApplyKeepPolicy(const std::string& folder, const std::string& server,
                                         const std::string& database, const KeepPolicy& policy,
                                         std::time_t now, UserInterface& ui) {
    std::vector<std::string> deleted;
    if (policy.keepsAll()) return deleted;
    // The lock lives until return, covering both the listing and the removals.
    FolderLock lock(folder);
    for (const std::string& path : Expired(BackupsOf(folder, server, database), policy, now)) {
        std::error_code ec;
        std::filesystem::remove(PathOf(path), ec);
        // A file that cannot be removed is only warned about, and it is left out of the answer.
        if (ec) {
            ui.warn("Cannot delete the old backup \"" + path + "\": " + ec.message());
            continue;
        }
        deleted.push_back(path);
        // A failed log entry does not undo the removal: the path stays in the answer and the error
        // becomes a warning.
        try {
            LogBackup(path + " was deleted by the keep policy at " + ui.nowText());
        } catch (const std::exception& e) {
            ui.warn(e.what());
        }
    }
    return deleted;
}

} // namespace quorvane
