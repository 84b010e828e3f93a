// Values and tables at the edges of what the server keeps, backed up and restored with our own
// restorer: every byte must come back.
#include "engine/backup/Backup.h"
#include "engine/restore/Restore.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

using namespace quorvane;
using namespace quorvane::test;

namespace {

std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    return Admin()->query(sql);
}

// Backs `db` up, drops it, restores the file and checks that `probe` (and every table's
// checksum) gives what it gave before.
void ExpectRoundTrip(const std::string& db, const std::string& probe, bool checksums = true) {
    const auto before = Rows(probe);
    const auto sums = checksums ? Checksums(db) : std::map<std::string, std::string>();
    TempDir dir;
    RecordingUi ui;
    auto out = SaveAll(BackupRequestFor(db, dir.str()), ui);
    ASSERT_TRUE(out.ok) << out.error;
    DropDatabase(db);
    auto back = RestoreAll(ConnectionStringFor(db), out.path, ui);
    ASSERT_TRUE(back.ok) << back.error;
    ASSERT_TRUE(ui.reports.empty()) << ui.reports[0];
    EXPECT_EQ(Rows(probe), before);
    if (checksums) {
        EXPECT_EQ(Checksums(db), sums);
    }
}

} // namespace

// Converted to utf8mb4 on the way out, a byte that has no Unicode counterpart in its column's
// character set (or a lone surrogate) would come back as "?".
TEST(DumpTableText, TextInAnyCharacterSetKeepsItsBytes) {
    struct Case {
        const char* charset;
        const char* bytes; // hex
    };
    const Case cases[] = {
        {"ascii", "41FF80"},     {"cp1250", "8183889098"}, {"cp1251", "98"},
        {"greek", "AEFF"},       {"hebrew", "A1FF"},       {"tis620", "DBFF"},
        {"sjis", "F040"},        {"gbk", "A1A0"},          {"big5", "F9FE"},
        {"euckr", "C9A1"},       {"ucs2", "D800"},         {"latin1", "818D8F909D"},
        {"utf8mb4", "F09F9880"}, {"utf16", "D83DDE00"},    {"utf32", "0001F600"},
    };
    RecreateDatabase("rv_charsets");
    auto c = Admin();
    c->execute("USE rv_charsets");
    c->execute("SET SESSION sql_mode = ''");
    std::string columns, values, probe;
    for (const Case& k : cases) {
        const std::string name = std::string("`c_") + k.charset + "`";
        columns += ", " + name + " varchar(20) CHARACTER SET " + k.charset;
        values += std::string(", _") + k.charset + " 0x" + k.bytes;
        probe += ", HEX(" + name + ")";
    }
    c->execute("CREATE TABLE t (id int PRIMARY KEY" + columns + ")");
    c->execute("INSERT INTO t VALUES (1" + values + ")");
    c->execute("CREATE TABLE choice (e enum('x','ą') CHARACTER SET cp1250, "
               "s set('x','ş') CHARACTER SET latin5, l text CHARACTER SET koi8r)");
    c->execute("INSERT INTO choice VALUES (_cp1250 0xB9, _latin5 0x782CFE, REPEAT('ы', 40000)), "
               "('x', '', ''), (NULL, NULL, NULL)");
    for (const Case& k : cases)
        ASSERT_EQ(Rows("SELECT HEX(`c_" + std::string(k.charset) + "`) FROM rv_charsets.t")[0][0],
                  k.bytes)
            << k.charset;
    ExpectRoundTrip("rv_charsets", "SELECT id" + probe + " FROM rv_charsets.t");
    ExpectRoundTrip("rv_charsets",
                    "SELECT HEX(e), HEX(s), MD5(l) FROM rv_charsets.choice ORDER BY 1, 2");
    DropDatabase("rv_charsets");
}

// The history of a system-versioned table is part of its data; so are the times of its rows.
TEST(DumpTableText, SystemVersionedTablesKeepTheirHistory) {
    RecreateDatabase("rv_history");
    auto c = Admin();
    c->execute("USE rv_history");
    c->execute("CREATE TABLE implicit_times (id int PRIMARY KEY, v varchar(10)) "
               "WITH SYSTEM VERSIONING");
    c->execute("CREATE TABLE explicit_times (id int PRIMARY KEY, v int, "
               "rs timestamp(6) GENERATED ALWAYS AS ROW START INVISIBLE, "
               "re timestamp(6) GENERATED ALWAYS AS ROW END INVISIBLE, "
               "PERIOD FOR SYSTEM_TIME (rs, re)) WITH SYSTEM VERSIONING");
    c->execute("CREATE TABLE visible_times (id int PRIMARY KEY, "
               "s timestamp(6) GENERATED ALWAYS AS ROW START, "
               "e timestamp(6) GENERATED ALWAYS AS ROW END, v int, "
               "PERIOD FOR SYSTEM_TIME (s, e)) WITH SYSTEM VERSIONING");
    for (const char* t : {"implicit_times", "explicit_times", "visible_times"}) {
        const std::string q = std::string("rv_history.") + t;
        c->execute("INSERT INTO " + q + " (id, v) VALUES (1, '1'), (2, '2')");
        c->execute("UPDATE " + q + " SET v = '3' WHERE id = 1");
        c->execute("DELETE FROM " + q + " WHERE id = 2");
    }
    ExpectRoundTrip("rv_history",
                    "SELECT 'i', id, v, ROW_START, ROW_END FROM rv_history.implicit_times "
                    "FOR SYSTEM_TIME ALL UNION ALL "
                    "SELECT 'e', id, v, rs, re FROM rv_history.explicit_times "
                    "FOR SYSTEM_TIME ALL UNION ALL "
                    "SELECT 'v', id, v, s, e FROM rv_history.visible_times "
                    "FOR SYSTEM_TIME ALL ORDER BY 1, 2, 4");
    // Transaction ids mean nothing on another server, so such a history cannot be written back:
    // the current rows must come back as they are, and only they.
    c->execute("CREATE TABLE transaction_ids (id int, v int, "
               "s bigint unsigned GENERATED ALWAYS AS ROW START, "
               "e bigint unsigned GENERATED ALWAYS AS ROW END, "
               "PERIOD FOR SYSTEM_TIME (s, e)) ENGINE=InnoDB WITH SYSTEM VERSIONING");
    c->execute("INSERT INTO rv_history.transaction_ids (id, v) VALUES (1, 1), (2, 2)");
    c->execute("UPDATE rv_history.transaction_ids SET v = 3 WHERE id = 1");
    ExpectRoundTrip("rv_history", "SELECT id, v FROM rv_history.transaction_ids ORDER BY 1, 2",
                    false);
    DropDatabase("rv_history");
}

// An error while rows stream in must fail the backup with the server's own words.
TEST(DumpTableText, AnUnreadableTableFailsTheBackupSayingWhy) {
    RecreateDatabase("rv_unreadable");
    auto c = Admin();
    c->execute("CREATE TABLE rv_unreadable.t (id int) ENGINE=InnoDB");
    c->execute("INSERT INTO rv_unreadable.t VALUES (1)");
    c->execute("ALTER TABLE rv_unreadable.t DISCARD TABLESPACE");
    TempDir dir;
    RecordingUi ui;
    auto out = SaveAll(BackupRequestFor("rv_unreadable", dir.str()), ui);
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error.find("discarded"), std::string::npos) << "error: " << out.error;
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].find("discarded"), std::string::npos) << ui.reports[0];
    EXPECT_TRUE(dir.files().empty());
    DropDatabase("rv_unreadable");
}
