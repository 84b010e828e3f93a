// Connection strings, file names, file routines and the error report: no server needed.
#include "engine/files/Files.h"
#include "engine/core/Connection.h"
#include "engine/core/ErrorReport.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quorvane;
using namespace quorvane::test;

// Both builders keep the empty password as "PASSWORD=;", each in its own fixed key order, and a
// value holding "=" and a space is expected written as typed, with no braces around it.
TEST(ConnectionString, BothKeyOrdersAsTyped) {
    ConnectionDetails d{"localhost", "backup", "", "shop", "3306"};
    EXPECT_EQ(BuildConnectionString(d), "DRIVER={MySQL ODBC 5.1 Driver};SERVER=localhost;"
                                        "USER=backup;PASSWORD=;DATABASE=shop;PORT=3306;");
    EXPECT_EQ(BuildConnectionStringDatabaseFirst(d),
              "DRIVER={MySQL ODBC 5.1 Driver};SERVER=localhost;USER=backup;DATABASE=shop;"
              "PASSWORD=;PORT=3306;");
    d.password = "a=b c";
    EXPECT_NE(BuildConnectionString(d).find("PASSWORD=a=b c;"), std::string::npos);
}

// Each value goes through both builders and back through the parser and must come out unchanged,
// so semicolons, lone or doubled braces and the empty string must all be written in a form the
// parser undoes. The "h", "u" and "d" prefixes keep those fields non-empty while they still carry
// the awkward characters.
TEST(ConnectionString, ValuesThatNeedBracesSurviveTheRoundTrip) {
    const std::string values[] = {"pa;ss", "{x", "{a}b;", "}", "", "plain", ";;", "x}}y;"};
    for (const auto& v : values) {
        ConnectionDetails d{"h" + v, "u" + v, v, "d" + v, "3306"};
        // Both builders take the same argument and return a string, so the braced list holds them
        // as plain function pointers.
        for (auto build : {BuildConnectionString, BuildConnectionStringDatabaseFirst}) {
            ConnectionDetails back = ParseConnectionString(build(d));
            EXPECT_EQ(back.server, d.server) << v;
            EXPECT_EQ(back.user, d.user) << v;
            EXPECT_EQ(back.password, d.password) << v;
            EXPECT_EQ(back.database, d.database) << v;
            EXPECT_EQ(back.port, d.port) << v;
        }
    }
}

// The cases cover lowercase or mixed-case keys in reverse order, an unbraced value cut at its
// first ";" with the rest ignored, a final key with no closing ";", all-empty values, and the UID
// and PWD spellings with a braced password. Keys absent from the text come back empty.
TEST(ConnectionString, ParserReadsKeysInAnyOrderAndCase) {
    struct Case {
        const char* text;
        ConnectionDetails want;
    } cases[] = {
        {"port=1;database=d;Password=p;user=u;Server=s;", {"s", "u", "p", "d", "1"}},
        {"DRIVER={MySQL ODBC 5.1 Driver};SERVER=s;USER=u;PASSWORD=a;b;DATABASE=d;PORT=2",
         {"s", "u", "a", "d", "2"}}, // an unquoted ";" ends the value
        {"SERVER=;USER=;PASSWORD=;DATABASE=;PORT=;", {"", "", "", "", ""}},
        {"UID=u;PWD={p;w};", {"", "u", "p;w", "", ""}},
    };
    for (const auto& c : cases) {
        ConnectionDetails got = ParseConnectionString(c.text);
        EXPECT_EQ(got.server, c.want.server) << c.text;
        EXPECT_EQ(got.user, c.want.user) << c.text;
        EXPECT_EQ(got.password, c.want.password) << c.text;
        EXPECT_EQ(got.database, c.want.database) << c.text;
        EXPECT_EQ(got.port, c.want.port) << c.text;
    }
}

// Names are host, date, then a 12-hour time with the hour unpadded and the minutes two digits. For
// example, hour 14 and minute 7 give "2", "07" and "PM", so "207PM", and hour 0 shows as 12 with
// "AM".
TEST(FormatFile, HourWithoutLeadingZeroMinutesWithOne) {
    struct Case {
        int hour, minute;
        const char* want;
    } cases[] = {
        {14, 7, "localhost 2024-03-05 207PM.sql"},  {9, 5, "localhost 2024-03-05 905AM.sql"},
        {12, 0, "localhost 2024-03-05 1200PM.sql"}, {0, 0, "localhost 2024-03-05 1200AM.sql"},
        {0, 30, "localhost 2024-03-05 1230AM.sql"}, {23, 59, "localhost 2024-03-05 1159PM.sql"},
    };
    for (const auto& c : cases) {
        std::tm tm{};
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 give the year and the third
        // month seen in the expected names.
        tm.tm_year = 124;
        tm.tm_mon = 2;
        tm.tm_mday = 5;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        EXPECT_EQ(FormatFile("localhost", tm), c.want);
    }
    // The fields left at zero here mean the first month and midnight, shown as "1200AM".
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mday = 1;
    EXPECT_EQ(FormatFile("192.168.1.5", tm), "192.168.1.5 2024-01-01 1200AM.sql");
    // A "/" becomes "_" on every platform, so a host name cannot turn the file name into a path.
    EXPECT_EQ(FormatFile("a/b", tm), "a_b 2024-01-01 1200AM.sql");
#ifdef _WIN32
    // An IPv6 literal and the other characters Windows refuses in a name.
    EXPECT_EQ(FormatFile("::1", tm), "__1 2024-01-01 1200AM.sql");
    // Each forbidden character, including the escaped quote and backslash, becomes exactly one
    // underscore. The name keeps its length, and ":" followed by a quote gives "__".
    EXPECT_EQ(FormatFile("a<b>c:\"d|e?f*g\\h", tm), "a_b_c__d_e_f_g_h 2024-01-01 1200AM.sql");
#endif
}

TEST(Files, JoinPathPutsExactlyOneSeparator) {
#ifdef _WIN32
    EXPECT_EQ(JoinPath("C:\\b", "x.sql"), "C:\\b\\x.sql");
    // A folder that already ends in a separator gets no second one.
    EXPECT_EQ(JoinPath("C:\\b\\", "x.sql"), "C:\\b\\x.sql");
#else
    EXPECT_EQ(JoinPath("/tmp/b", "x.sql"), "/tmp/b/x.sql");
#endif
    // A trailing "/" counts as a separator on both platforms.
    EXPECT_EQ(JoinPath("/tmp/b/", "x.sql"), "/tmp/b/x.sql");
    // An empty folder gives the bare name with no leading separator.
    EXPECT_EQ(JoinPath("", "x.sql"), "x.sql");
}

// Mode 3 appends the text plus CRLF, mode 1 reads the whole file into the string, and other modes
// do nothing. Every failed step adds one report to the UI rather than throwing.
TEST(Files, FileContReportsAFailedOpenAndWriteAndLeavesNoFile) {
    TempDir dir;
    RecordingUi ui;
    std::string path = dir.str() + "/missing/x.sql";
    std::string text = "line";
    // The missing subfolder makes the open fail. The write step still runs and is reported too, so
    // two reports arise, each with its own location number, and no file is made.
    FileCont(ui, path, text, 3);
    ASSERT_EQ(ui.reports.size(), 2u);
    EXPECT_NE(ui.reports[0].find(std::string(kLocFileCont) + "at line 124"), std::string::npos);
    EXPECT_NE(ui.reports[1].find("at line 128"), std::string::npos);
    EXPECT_FALSE(FileExists(path));

    std::string ok = dir.str() + "/x.sql";
    FileCont(ui, ok, text, 3);
    FileCont(ui, ok, text, 3);
    std::string back = "unchanged";
    // Reading replaces the string's old content with the file, two appends of "line" each ending
    // in CRLF.
    FileCont(ui, ok, back, 1);
    EXPECT_EQ(back, "line\r\nline\r\n");
    FileCont(ui, ok, back, 2); // other modes do nothing
    EXPECT_EQ(ui.reports.size(), 2u);

    std::string kept = "kept";
    // A missing file leaves the string untouched and, as with the failed append, adds two reports.
    FileCont(ui, dir.str() + "/nothing.sql", kept, 1);
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(ui.reports.size(), 4u);
}

TEST(Files, ExistenceAndQuietDeletion) {
    TempDir dir;
    std::string f = dir.str() + "/a.txt";
    EXPECT_FALSE(FileExists(f));
    WriteFile(f, "x");
    EXPECT_TRUE(FileExists(f));
    EXPECT_TRUE(IsRegularFile(f));
    // IsRegularFile is false for a folder and for an empty path.
    EXPECT_FALSE(IsRegularFile(dir.str()));
    EXPECT_FALSE(IsRegularFile(""));
    DeleteQuietly(f);
    EXPECT_FALSE(FileExists(f));
    // A second deletion of a file already gone must neither throw nor report.
    DeleteQuietly(f); // nothing there: still no error
}

// While TEMP is set, each LogBackup call appends its text plus CRLF to backups.log in that folder.
// Elsewhere than Windows, with TEMP unset, the log path moves under XDG_STATE_HOME in a "Quorvane"
// folder that BackupLogPath creates.
TEST(Files, BackupLogGoesToTempOrTheUsersOwnStateFolder) {
    TempDir dir;
    const char* old = std::getenv("TEMP");
    std::string saved = old ? old : "";
    setenv("TEMP", dir.str().c_str(), 1);
    LogBackup("first");
    LogBackup("second");
    EXPECT_EQ(ReadFile(dir.str() + "/backups.log"), "first\r\nsecond\r\n");
#ifndef _WIN32
    // Readable by its user only (on Windows %TEMP% is the user's own).
    EXPECT_EQ(std::filesystem::status(dir.str() + "/backups.log").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // TEMP is removed first, because the expected state-folder path is only chosen without it.
    unsetenv("TEMP");
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const std::string savedState = oldState ? oldState : "";
    setenv("XDG_STATE_HOME", dir.str().c_str(), 1);
    EXPECT_EQ(BackupLogPath(), dir.str() + "/Quorvane/backups.log");
    EXPECT_TRUE(std::filesystem::is_directory(dir.str() + "/Quorvane"));
    // XDG_STATE_HOME goes back to its value before the test, or stays unset if it had none, so
    // later tests see the same environment.
    if (oldState)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
#endif
    // TEMP is put back only when it had a value before the test.
    if (old) setenv("TEMP", saved.c_str(), 1);
}

// The file appears under its name only after commit(). The 16-byte buffer is smaller than the
// first line, so data leaves the buffer before the end, yet the path must still not exist.
TEST(Files, AtomicFileAppearsOnlyWhenCommitted) {
    TempDir dir;
    std::string path = dir.str() + "/b.sql";
    {
        AtomicFile f(path, 16);
        f.line("0123456789abcdefghij"); // larger than the buffer
        EXPECT_FALSE(FileExists(path));
    }
    // With no commit, destruction leaves the folder empty: no final name and no temporary left
    // behind.
    EXPECT_TRUE(dir.files().empty());
    {
        AtomicFile f(path, 16);
        f.line("abc");
        f.commit();
    }
    EXPECT_EQ(ReadFile(path), "abc\r\n");
    // After commit only the final name remains, so the temporary was moved into place rather than
    // copied.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"b.sql"});
}

// The report layout is: message, CRLF, location, "at line" and the number, then two bare CRs
// before the closing note. A Trap catches a throwing callable, reports it with the number passed
// to run, and lets later runs go on.
TEST(ErrorReport, TextLayout) {
    EXPECT_EQ(FormatErrorReport("Boom", "in Quorvane11/7/2013.Form2.Timer1 ", 104),
              std::string("Boom\r\nin Quorvane11/7/2013.Form2.Timer1 at line 104\r\r") +
                  "Please email screenshot of this message to " + kSupportAddress);
    RecordingUi ui;
    Trap trap(ui, "in X.Y ");
    int ran = 0;
    trap.run(100, [&] { ++ran; });
    // The exception's what() text becomes the report's first line, and the third run still
    // executes, so ran ends at 2.
    trap.run(102, [&] { throw std::runtime_error("bad"); });
    trap.run(104, [&] { ++ran; });
    EXPECT_EQ(ran, 2);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_EQ(ui.reports[0].substr(0, 24), "bad\r\nin X.Y at line 102\r");
}
