// Which old backups the keep policies let go, that only our own backups of the same server and
// database are ever deleted, and the guard against a backup that cannot fit.
#include "engine/retention/Retention.h"
#include "engine/backup/Backup.h"
#include "engine/files/BackupFolder.h"
#include "engine/files/Files.h"
#include "engine/platform/Platform.h"
#include "engine/retention/FreeSpace.h"
#include "tests/support/BackupFiles.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

using namespace quorvane;
using namespace quorvane::test;
namespace fs = std::filesystem;

namespace {

// Seconds, so ages are written as multiples of kHour and kDay.
constexpr std::time_t kHour = 3600;
constexpr std::time_t kDay = 24 * kHour;

// Local noon of a date: the calendar tests do not depend on the time zone.
std::time_t localTime(int year, int month, int day, int hour = 12, int minute = 0) {
    // mktime also normalizes out-of-range fields. For example, month 6 and day 15 - 20 = -5 give
    // 26 May, which the Smart test relies on.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // -1 lets mktime decide whether daylight saving applies at that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Reduces paths to file names, so results can be compared regardless of folder.
std::set<std::string> names(const std::vector<std::string>& paths) {
    std::set<std::string> out;
    for (auto& p : paths)
        out.insert(fs::path(p).filename().string());
    return out;
}

struct Retention : ::testing::Test {
    TempDir temp;
    // Points TEMP at a fresh folder per test. log() then reads only this test's backups.log.
    void SetUp() override { setenv("TEMP", temp.str().c_str(), 1); }
    void TearDown() override {
        unsetenv("TEMP");
        // Clears any fake free-space function, so one test's disk size does not reach the next.
        SetFreeBytesForTesting({});
    }
    std::string log() const { return ReadFile(temp.str() + "/backups.log"); }
};

} // namespace

// An empty kind means "all". A count that is zero, negative, missing or followed by other
// characters is refused, as is an unknown kind.
TEST(KeepPolicy, ParsesWhatTheCommandLineAndSettingsSay) {
    struct Case {
        const char *kind, *number;
        bool valid;
        KeepPolicy::Kind is;
        int count;
    } cases[] = {
        {"all", "", true, KeepPolicy::Kind::All, 0},
        {"", "", true, KeepPolicy::Kind::All, 0},
        {"smart", "", true, KeepPolicy::Kind::Smart, 0},
        {"last", "10", true, KeepPolicy::Kind::Last, 10},
        {"days", "7", true, KeepPolicy::Kind::Days, 7},
        {"last", "0", false, KeepPolicy::Kind::All, 0},
        {"last", "-3", false, KeepPolicy::Kind::All, 0},
        {"days", "", false, KeepPolicy::Kind::All, 0},
        {"days", "7x", false, KeepPolicy::Kind::All, 0},
        {"newest", "", false, KeepPolicy::Kind::All, 0},
    };
    for (auto& c : cases) {
        auto p = ParseKeepPolicy(c.kind, c.number);
        ASSERT_EQ(p.has_value(), c.valid) << c.kind << " " << c.number;
        if (!p) continue;
        EXPECT_EQ(p->kind, c.is);
        EXPECT_EQ(p->count, c.count);
        // A kind given as empty comes back named "all".
        EXPECT_STREQ(KeepPolicyName(p->kind), c.kind[0] ? c.kind : "all");
    }
}

TEST(KeepPolicy, LastAndDaysKeepWhatTheySayAndAlwaysTheNewest) {
    const std::time_t now = localTime(2026, 6, 15);
    std::vector<BackupFile> files;
    // File bi is i days and a minute old. So Days 7 keeps b0 to b6, and Last 10 keeps b0 to b9.
    for (int i = 0; i < 30; ++i)
        files.push_back({"b" + std::to_string(i), now - i * kDay - 60, 1});
    // Survivors are the list size minus the names Expired returns.
    auto kept = [&](const KeepPolicy& p, const std::vector<BackupFile>& list) {
        auto gone = Expired(list, p, now);
        return list.size() - gone.size();
    };
    EXPECT_EQ(kept({KeepPolicy::Kind::All, 0}, files), 30u);
    EXPECT_EQ(kept({KeepPolicy::Kind::Last, 10}, files), 10u);
    EXPECT_EQ(kept({KeepPolicy::Kind::Last, 50}, files), 30u);
    EXPECT_EQ(kept({KeepPolicy::Kind::Days, 7}, files), 7u); // 0 to 6 days and a minute old
    auto gone = Expired(files, {KeepPolicy::Kind::Last, 10}, now);
    EXPECT_EQ(std::count(gone.begin(), gone.end(), "b9"), 0);
    EXPECT_EQ(std::count(gone.begin(), gone.end(), "b10"), 1);
    // All of them too old: the newest still stays.
    std::vector<BackupFile> old = {{"x", now - 400 * kDay, 1}, {"y", now - 390 * kDay, 1}};
    // Both files are over a year old. Days, Smart and Last 1 each let x go and keep y, the newest.
    EXPECT_EQ(Expired(old, {KeepPolicy::Kind::Days, 7}, now), std::vector<std::string>{"x"});
    EXPECT_EQ(Expired(old, {KeepPolicy::Kind::Smart, 0}, now), std::vector<std::string>{"x"});
    EXPECT_EQ(Expired(old, {KeepPolicy::Kind::Last, 1}, now), std::vector<std::string>{"x"});
}

// Five plain backups a minute apart, then two "before restore" backups five and six days old. With
// Last 2, the newest safety backup stays on top of the two it keeps. The older one goes, so 3
// plain + 1 = 4 are deleted.
TEST(KeepPolicy, TheNewestSafetyBackupStaysAnOlderOneGoes) {
    const std::time_t now = localTime(2026, 6, 15);
    std::vector<BackupFile> files;
    for (int i = 0; i < 5; ++i)
        files.push_back({"/b/srv " + std::to_string(i) + ".sql", now - i * 60, 1});
    files.push_back({"/b/srv 2026-06-10 101AM before restore.sql.zst", now - 5 * kDay, 1});
    files.push_back({"/b/srv 2026-06-09 101AM before restore (2).sql", now - 6 * kDay, 1});
    const auto gone = Expired(files, {KeepPolicy::Kind::Last, 2}, now);
    EXPECT_EQ(std::count(gone.begin(), gone.end(), files[5].path), 0);
    EXPECT_EQ(std::count(gone.begin(), gone.end(), files[6].path), 1);
    EXPECT_EQ(gone.size(), 4u); // three plain ones and the older safety backup
    EXPECT_TRUE(IsSafetyBackupName(files[6].path));
    // A "before restore" folder name does not make the file a safety backup.
    EXPECT_FALSE(IsSafetyBackupName("/before restore/srv 2026-06-09 101AM.sql"));
}

// With now at 12:05, the 18:00 slot of day 0 lies in the future and is skipped. Names are
// "day-hour".
TEST(KeepPolicy, SmartKeepsTheLastDayEachDayForAMonthEachWeekForAYear) {
    // A backup every 6 hours for 400 days, up to a Monday noon.
    const std::time_t now = localTime(2026, 6, 15, 12, 5);
    std::vector<BackupFile> files;
    std::map<std::string, std::time_t> when;
    for (int day = 0; day < 400; ++day)
        for (int hour : {0, 6, 12, 18}) {
            // 15 - day goes negative from day 15 on. localTime leaves mktime to carry it back into
            // earlier months.
            std::time_t noon = localTime(2026, 6, 15 - day, hour);
            if (noon > now) continue;
            const std::string name = std::to_string(day) + "-" + std::to_string(hour);
            files.push_back({name, noon, 1});
            when[name] = noon;
        }
    const auto gone = Expired(files, {KeepPolicy::Kind::Smart, 0}, now);
    std::set<std::string> goneSet(gone.begin(), gone.end());
    auto kept = [&](const std::string& n) { return !goneSet.count(n); };

    // Every one of the last 24 hours.
    for (const char* n : {"0-12", "0-6", "0-0", "1-18"})
        EXPECT_TRUE(kept(n)) << n;
    // 1-12 is 24 hours and 5 minutes old, just outside the hourly span, and not the newest of its
    // day.
    EXPECT_FALSE(kept("1-12")); // a day and five minutes old, and not its day's newest
    EXPECT_FALSE(kept("1-6"));
    // One a day, the day's newest, for 30 days.
    for (int day = 2; day < 29; ++day) {
        EXPECT_TRUE(kept(std::to_string(day) + "-18")) << day;
        for (int hour : {0, 6, 12})
            EXPECT_FALSE(kept(std::to_string(day) + "-" + std::to_string(hour))) << day;
    }
    // Further back, one a week: the Sunday evening's (weeks start on Monday), for a year.
    int weekly = 0;
    for (auto& [name, t] : when) {
        // Past 31 days, every survivor must be a Sunday 18:00 within 365 days. About 334 days of
        // weeks leave 47 to 49 of them, depending on where the edges fall.
        if (now - t < 31 * kDay || !kept(name)) continue;
        ++weekly;
        const std::tm tm = platform::LocalTime(t);
        EXPECT_TRUE(tm.tm_wday == 0 && tm.tm_hour == 18) << name;
        EXPECT_LT(now - t, 365 * kDay) << name;
    }
    EXPECT_GE(weekly, 47);
    EXPECT_LE(weekly, 49);
    // Both are over a year old, so neither stays, even as its week's newest.
    EXPECT_FALSE(kept("399-18"));
    EXPECT_FALSE(kept("370-18"));
}

TEST_F(Retention, KeepLastDeletesOnlyThisDatabasesBackups) {
    RecreateDatabase("rt_keep");
    Admin()->execute("CREATE TABLE rt_keep.t (id int PRIMARY KEY)");
    const std::string server = ServerDetails().server;
    TempDir dir;
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> ours;
    // Thirty of our backups an hour apart, with every third zstd-compressed and other fifths
    // gzip-compressed.
    for (int i = 1; i <= 30; ++i) {
        // Compressed ones among them: their header is read decompressed.
        const char* ext = i % 3 == 0 ? ".sql.zst" : i % 5 == 0 ? ".sql.gz" : ".sql";
        ours.push_back(MakeBackupFile(dir.str(), server, "rt_keep", now - i * kHour, ext));
    }
    // Decoys that must stay: another database on this server, the same database on another server,
    // a .sql that is not a backup, and a backup header in a .txt file.
    MakeBackupFile(dir.str(), server, "rt_other", now - 40 * kHour, ".sql", 100,
                   ServerDetails().port, " (rt_other)");
    MakeBackupFile(dir.str(), "db.example.com", "rt_keep", now - 40 * kHour);
    WriteFile(dir.str() + "/my notes.sql", "-- not a backup\r\n");
    WriteFile(dir.str() + "/report.txt", BackupHeader(server, "rt_keep"));
    const auto before = dir.files();

    BackupRequest r = BackupRequestFor("rt_keep", dir.str());
    r.keep = {KeepPolicy::Kind::Last, 10};
    RecordingUi ui;
    auto out = SaveAll(r, ui);
    ASSERT_TRUE(out.ok) << out.error;

    EXPECT_EQ(BackupsOf(dir.str(), server, ServerDetails().port, "rt_keep").size(), 10u);
    std::set<std::string> expected;
    for (auto& n : before)
        expected.insert(n);
    // With Last 10, the new backup and ours for i = 1..9 stay. The 21 backups for i = 10..30 go,
    // and each deletion is logged.
    for (int i = 10; i <= 30; ++i)
        expected.erase(fs::path(ours[i - 1]).filename().string());
    expected.insert(fs::path(out.path).filename().string());
    const auto after = dir.files();
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), expected);
    for (int i = 10; i <= 30; ++i)
        EXPECT_NE(log().find(ours[i - 1] + " was deleted by the keep policy at "),
                  std::string::npos)
            << i;
    EXPECT_EQ(ReadFile(dir.str() + "/my notes.sql"), "-- not a backup\r\n");
    DropDatabase("rt_keep");
}

TEST_F(Retention, NothingIsDeletedAfterAFailedBackup) {
    TempDir dir;
    const std::string server = ServerDetails().server;
    for (int i = 1; i <= 5; ++i)
        MakeBackupFile(dir.str(), server, "rt_missing_db", std::time(nullptr) - i * kHour);
    BackupRequest r = BackupRequestFor("rt_missing_db", dir.str());
    r.keep = {KeepPolicy::Kind::Last, 1};
    RecordingUi ui;
    // The database does not exist, so the backup fails. The five old ones survive even with Last
    // 1.
    auto out = SaveAll(r, ui); // the database does not exist
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(dir.files().size(), 5u);
}

TEST_F(Retention, ABackupThatCannotFitFailsAtOnceAndDeletesNothingToMakeRoom) {
    RecreateDatabase("rt_room");
    Admin()->execute("CREATE TABLE rt_room.t (id int PRIMARY KEY)");
    const std::string server = ServerDetails().server;
    TempDir dir;
    // A disk of 5 MB holding the folder's files.
    SetFreeBytesForTesting([&](const std::string&) {
        long long used = 0;
        for (auto& e : fs::directory_iterator(dir.path()))
            used += static_cast<long long>(e.file_size());
        return (5ll << 20) - used;
    });
    for (int i = 1; i <= 3; ++i)
        MakeBackupFile(dir.str(), server, "rt_room", std::time(nullptr) - i * kDay, ".sql",
                       1'500'000);
    const auto before = dir.files();

    // Whatever the keep policy: deleting before the new backup is whole could leave nothing.
    for (auto keep : {KeepPolicy{}, KeepPolicy{KeepPolicy::Kind::Last, 1}}) {
        BackupRequest r = BackupRequestFor("rt_room", dir.str());
        r.keep = keep;
        RecordingUi ui;
        auto out = SaveAll(r, ui);
        EXPECT_FALSE(out.ok);
        ASSERT_EQ(ui.reports.size(), 1u);
        EXPECT_NE(ui.reports[0].find("Not enough free space in \"" + dir.str() + "\""),
                  std::string::npos)
            << ui.reports[0];
        EXPECT_EQ(dir.files(), before);
        // No yields means the backup was refused before any work started.
        EXPECT_EQ(ui.yields, 0); // refused before it began
    }
    DropDatabase("rt_room");
}

TEST_F(Retention, AFolderOnADiskThatCannotHoldTheBackupKeepsNothingOfIt) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine cannot mount a small file system to fill";
#else
    TempDir mountPoint;
    // Mounting needs privileges, so the test is skipped where it is refused.
    if (::mount("tmpfs", mountPoint.str().c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Detaches the mount when the scope ends, even after a failed assertion.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint.str()};
    ASSERT_EQ(LoadSample("world", "rt_full"), 0);
    const std::string server = ServerDetails().server;

    // Nothing known about the size yet, so only the margin is asked for.
    RecordingUi ui;
    // The first attempt has no earlier backup to size against. It fails, and the folder is left
    // empty, with no partial file.
    auto out = SaveAll(BackupRequestFor("rt_full", mountPoint.str()), ui);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(mountPoint.files().empty());

    // A last backup larger than the room left: refused at once, with a clear message.
    const std::string last = MakeBackupFile(mountPoint.str(), server, "rt_full",
                                            std::time(nullptr) - kHour, ".sql", 300'000);
    RecordingUi ui2;
    out = SaveAll(BackupRequestFor("rt_full", mountPoint.str()), ui2);
    EXPECT_FALSE(out.ok);
    ASSERT_EQ(ui2.reports.size(), 1u);
    EXPECT_NE(ui2.reports[0].find("Not enough free space"), std::string::npos) << ui2.reports[0];
    EXPECT_EQ(mountPoint.files(), std::vector<std::string>{fs::path(last).filename().string()});
    DropDatabase("rt_full");
#endif
}

TEST_F(Retention, SmartThinningOfAFolderKeepsTheExpectedFiles) {
    const std::string server = "db.example.com";
    TempDir dir;
    // Calls ApplyKeepPolicy directly with a fixed Monday noon, so the Smart buckets do not depend
    // on today's date.
    const std::time_t now = localTime(2026, 6, 15, 12, 0); // a Monday
    struct File {
        const char* name;
        std::time_t when;
        bool kept;
    } files[] = {
        {"a.sql", localTime(2026, 6, 15, 11), true},     // the last 24 hours
        {"b.sql.zst", localTime(2026, 6, 14, 13), true}, // the last 24 hours
        {"c.sql", localTime(2026, 6, 14, 9), false},     // b is its day's and week's newest
        {"d.sql.gz", localTime(2026, 6, 13, 20), true},  // its day's newest
        {"e.sql", localTime(2026, 6, 13, 8), false},     //
        {"f.sql", localTime(2026, 5, 20, 18), true},     // its day's newest, 26 days old
        {"g.sql", localTime(2026, 5, 20, 7), false},     //
        {"h.sql", localTime(2026, 4, 26, 18), true},     // a Sunday: its week's newest
        {"i.sql", localTime(2026, 4, 22, 10), false},    // the same week
        {"j.sql.zst", localTime(2025, 9, 1, 12), true},  // its week's newest, within a year
        {"k.sql", localTime(2025, 5, 1, 12), false},     // older than a year
    };
    // Maps each label above to the file name MakeBackupFile generated for it.
    std::map<std::string, std::string> nameOf; // the test's name -> the file's
    for (auto& f : files) {
        const std::string n = f.name;
        const char* ext = n.ends_with(".zst")  ? ".sql.zst"
                          : n.ends_with(".gz") ? ".sql.gz"
                                               : ".sql";
        nameOf[n] =
            fs::path(MakeBackupFile(dir.str(), server, "rt_smart", f.when, ext, 100, "3306"))
                .filename()
                .string();
    }
    // Another database's old backup and a notes file sit in the same folder and must both remain.
    const std::string other =
        fs::path(MakeBackupFile(dir.str(), server, "rt_other", localTime(2025, 1, 1), ".sql", 100,
                                "3306", " (rt_other)"))
            .filename()
            .string();
    WriteFile(dir.str() + "/old notes.sql", "-- mine\r\n");

    RecordingUi ui;
    // Returns the deleted paths. The test compares them, the files left and the log against the
    // kept flags.
    auto deleted = ApplyKeepPolicy(dir.str(), server, "3306", "rt_smart",
                                   {KeepPolicy::Kind::Smart, 0}, now, "", ui);
    std::set<std::string> expected = {other, "old notes.sql"};
    std::set<std::string> gone;
    for (auto& f : files)
        (f.kept ? expected : gone).insert(nameOf[f.name]);
    const auto left = dir.files();
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), expected);
    EXPECT_EQ(names(deleted), gone);
    for (auto& name : gone)
        EXPECT_NE(log().find(JoinPath(dir.str(), name) + " was deleted by the keep policy at "),
                  std::string::npos)
            << name;
}

TEST_F(Retention, OnlyOurWholeOlderBackupsOfThisServerPortAndDatabaseAreEverDeleted) {
    RecreateDatabase("rt_proof");
    Admin()->execute("CREATE TABLE rt_proof.t (id int PRIMARY KEY)");
    const std::string server = ServerDetails().server;
    const std::time_t now = std::time(nullptr);
    TempDir dir;
    const std::string older = MakeBackupFile(dir.str(), server, "rt_proof", now - 2 * kDay);
    const std::string touched = MakeBackupFile(dir.str(), server, "rt_proof", now - 5 * kDay);
    // Its modification time is set two hours ahead, yet it is still deleted. With Last 1, only
    // older and touched go beside the new backup.
    fs::last_write_time(touched, fs::file_time_type::clock::now() + std::chrono::hours(2));
    // Kept whatever the policy: a copy the user renamed, a forged header under our name,
    // another port's backup, a file dated a year ahead, a cut backup.
    fs::copy_file(older, dir.str() + "/my archive - do not delete.sql");
    // A file with our name pattern whose content is only a header must not be deleted.
    std::string forged = FormatFile(server, platform::LocalTime(now - 3 * kDay));
    WriteFile(JoinPath(dir.str(), forged), BackupHeader(server, "rt_proof"));
    MakeBackupFile(dir.str(), server, "rt_proof", now - 4 * kDay, ".sql", 100, "3399");
    const std::string ahead = MakeBackupFile(dir.str(), server, "rt_proof", now + 365 * kDay);
    const std::string cut = MakeBackupFile(dir.str(), server, "rt_proof", now - kDay, ".sql", 5000);
    // Cut from 5000 to 3000 bytes, so it is no longer whole. It must keep its 3000 bytes.
    fs::resize_file(cut, 3000);
    auto before = dir.files();

    BackupRequest r = BackupRequestFor("rt_proof", dir.str());
    r.keep = {KeepPolicy::Kind::Last, 1};
    RecordingUi ui;
    auto out = SaveAll(r, ui);
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_TRUE(fs::exists(out.path));
    std::set<std::string> expected(before.begin(), before.end());
    expected.erase(fs::path(older).filename().string());
    expected.erase(fs::path(touched).filename().string());
    expected.insert(fs::path(out.path).filename().string());
    const auto after = dir.files();
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), expected);
    EXPECT_TRUE(fs::exists(ahead));
    EXPECT_EQ(fs::file_size(cut), 3000u);
    DropDatabase("rt_proof");
}

TEST_F(Retention, TwoBackupsInOneMinuteLeaveTwoFiles) {
    RecreateDatabase("rt_minute");
    Admin()->execute("CREATE TABLE rt_minute.t (id int PRIMARY KEY)");
    TempDir dir;
    // Both saves get the same name. The second must choose another path instead of overwriting the
    // first.
    const std::string name = FormatFile(ServerDetails().server);
    RecordingUi ui;
    auto first = SaveAllAs(BackupRequestFor("rt_minute", dir.str()), name, ui);
    ASSERT_TRUE(first.ok) << first.error;
    // Dropping the table makes the second backup differ. The first file must still hold CREATE
    // TABLE `t`.
    Admin()->execute("DROP TABLE rt_minute.t");
    auto second = SaveAllAs(BackupRequestFor("rt_minute", dir.str()), name, ui);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_NE(first.path, second.path);
    EXPECT_NE(ReadFile(first.path).find("CREATE TABLE `t`"), std::string::npos);
    EXPECT_EQ(dir.files().size(), 2u);
    EXPECT_NE(log().find(second.path + " was backup saved at "), std::string::npos);
    // The log records that the first path was already there.
    EXPECT_NE(log().find("\"" + first.path + "\" is there"), std::string::npos) << log();
    DropDatabase("rt_minute");
}
