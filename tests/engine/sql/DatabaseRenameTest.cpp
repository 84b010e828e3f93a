// Restoring under another name rewrites only what the server reads as the database: never a
// trigger's OLD./NEW., never a table of the same name; what cannot be told is refused first.
#include "engine/sql/DatabaseRename.h"
#include "engine/backup/Backup.h"
#include "engine/backup/DumpReferences.h"
#include "engine/restore/Restore.h"
#include "tests/support/Runs.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

using namespace quorvane;
using namespace quorvane::test;

TEST(DatabaseRename, MapsOnlyWhatNamesTheDatabase) {
    struct Case {
        const char *from, *statement, *mapped;
    } cases[] = {
        {"old", "CREATE TRIGGER tr BEFORE UPDATE ON t FOR EACH ROW SET NEW.v = old.v + 1",
         "CREATE TRIGGER tr BEFORE UPDATE ON t FOR EACH ROW SET NEW.v = old.v + 1"},
        {"new", "CREATE TRIGGER tr BEFORE INSERT ON `new`.t FOR EACH ROW SET NEW.v = 1",
         "CREATE TRIGGER tr BEFORE INSERT ON `x`.t FOR EACH ROW SET NEW.v = 1"},
        {"shop", "CREATE VIEW v AS select `shop`.`shop`.`id` AS `id` from `shop`.`shop`",
         "CREATE VIEW v AS select `x`.`shop`.`id` AS `id` from `x`.`shop`"},
        {"shop", "CREATE TABLE shop (id int)", "CREATE TABLE shop (id int)"},
        {"shop", "CREATE PROCEDURE p() SELECT shop.id FROM shop", // shop is a table by now
         "CREATE PROCEDURE p() SELECT shop.id FROM shop"},
        {"shop", "CREATE FUNCTION f() RETURNS int RETURN (SELECT COUNT(*) FROM shop.shop)",
         "CREATE FUNCTION f() RETURNS int RETURN (SELECT COUNT(*) FROM `x`.shop)"},
        {"shop", "SELECT shop.f(1.5)", "SELECT `x`.f(1.5)"},
        {"db", "USE db", "USE `x`"},
    };
    DatabaseRename rename("", "x");
    for (const auto& c : cases) {
        // A new object for each case keeps the problems and tables seen in earlier cases from
        // carrying over.
        DatabaseRename r(c.from, "x");
        r.apply("CREATE TABLE shop (id int)", 1); // the table comes before what reads it
        // The second argument is the statement's line, 2 here; problems quote it, as the check at
        // the end shows with 7.
        EXPECT_EQ(r.apply(c.statement, 2), c.mapped) << c.statement;
        EXPECT_TRUE(r.problems().empty()) << c.statement;
    }
    // With shop already a table, this view cannot be mapped with certainty. Exactly one problem is
    // expected, naming the view and the line passed to apply.
    DatabaseRename unsure("shop", "x");
    unsure.apply("CREATE TABLE shop (id int)", 1);
    unsure.apply("CREATE VIEW w AS SELECT a.id FROM a, shop.t", 7);
    ASSERT_EQ(unsure.problems().size(), 1u);
    EXPECT_NE(unsure.problems()[0].find("VIEW `w` at line 7"), std::string::npos);
}

TEST(DatabaseRename, TriggersRowsAreNoOtherDatabase) {
    const std::vector<std::string> databases = {"new", "old", "films"};
    // NEW.film_id and OLD.title are not reported although databases named new and old exist. They
    // are a trigger's rows, and only the tables film and log belong to films.
    EXPECT_TRUE(OtherDatabases("CREATE TRIGGER ins AFTER INSERT ON film FOR EACH ROW "
                               "INSERT INTO log VALUES (NEW.film_id, OLD.title)",
                               "films", databases, {"film", "log"})
                    .empty());
    // With log left out of the known tables, new.log is read as database new and reported.
    EXPECT_EQ(OtherDatabases("CREATE TRIGGER ins AFTER INSERT ON film FOR EACH ROW "
                             "INSERT INTO new.log VALUES (NEW.film_id)",
                             "films", databases, {"film"}),
              std::vector<std::string>{"new"});
}

TEST(DatabaseRename, UnderAnotherNameEveryObjectWorks) {
    TempDir dir;
    // A database named like a trigger's rows, and one named like its own table.
    RecreateDatabase("old");
    // Database old holds a trigger whose body reads old.v, the row before the update.
    Admin()->execute("CREATE TABLE old.t (id int PRIMARY KEY, v int)");
    Admin()->execute("INSERT INTO old.t VALUES (1, 10)");
    Admin()->execute("CREATE TRIGGER old.bump BEFORE UPDATE ON old.t FOR EACH ROW "
                     "SET NEW.v = old.v + 1");
    RecreateDatabase("shop");
    // Database shop holds a table shop, and a view, procedure and function that read it by bare or
    // qualified shop.
    Admin()->execute("CREATE TABLE shop.shop (id int PRIMARY KEY)");
    Admin()->execute("INSERT INTO shop.shop VALUES (1), (2)");
    Admin()->execute("CREATE VIEW shop.v AS SELECT shop.id FROM shop.shop");
    Admin()->execute("CREATE PROCEDURE shop.p() SELECT shop.id FROM shop ORDER BY 1");
    Admin()->execute("CREATE FUNCTION shop.f() RETURNS int RETURN (SELECT COUNT(*) FROM shop)");
    for (const char* db : {"old", "shop"}) {
        SCOPED_TRACE(db);
        const std::string file = TakeBackup(db, dir.str());
        const std::string copy = std::string(db) + "copy";
        // The copy is dropped first so each restore creates it from nothing.
        DropDatabase(copy);
        RestoreOptions options;
        options.asDatabase = copy;
        RecordingUi ui;
        // The connection names no database; the file and asDatabase decide where objects go.
        auto out = RestoreAll(ConnectionStringFor(""), file, options, ui);
        ASSERT_TRUE(out.ok) << out.error << FirstReport(ui);
    }
    auto admin = Admin();
    // The update keeps id 1 but fires the BEFORE UPDATE trigger: v becomes 10 + 1 = 11 only if
    // old.v still means the row.
    admin->execute("UPDATE oldcopy.t SET id = 1"); // the trigger fires
    EXPECT_EQ(admin->query("SELECT v FROM oldcopy.t")[0][0], "11");
    // Two rows from shopcopy.shop prove that the view reads the copy's table.
    EXPECT_EQ(admin->query("SELECT COUNT(*) FROM shopcopy.v")[0][0], "2");
    EXPECT_EQ(admin->query("SELECT shopcopy.f()")[0][0], "2");
    // The procedure only has to run without error under its new database.
    admin->execute("CALL shopcopy.p()");
    for (const char* db : {"old", "shop", "oldcopy", "shopcopy"})
        DropDatabase(db);
}
