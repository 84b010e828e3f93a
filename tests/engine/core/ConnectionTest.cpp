/*
 * Checks connection handling against the live test server. In the first test, each case changes
 * one field of a fresh copy of the server's details, and both connection-string forms must give
 * the same yes or no from TestConnection. A throwaway user's count in the process list shows that
 * TestConnection closes the session it opened. A plain Connection must report utf8mb4 for the
 * client, the results and the connection.
 */
#include "engine/core/Connection.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorvane;
using namespace quorvane::test;

TEST(TestConnection, AnswersOnlyWhetherTheDetailsConnect) {
    RecreateDatabase("cn_db");
    struct Case {
        const char* what;
        // Each case changes the details in place; the loop hands it a fresh copy every time, so no
        // change carries over into the next case.
        void (*change)(ConnectionDetails&);
        bool want;
    } cases[] = {
        {"as given", [](ConnectionDetails&) {}, true},
        {"localhost goes over TCP to the port",
         [](ConnectionDetails& d) { d.server = "localhost"; }, true},
        {"wrong password", [](ConnectionDetails& d) { d.password = "pa"; }, false},
        {"unknown database", [](ConnectionDetails& d) { d.database = "cn_nothing"; }, false},
        {"port not a number", [](ConnectionDetails& d) { d.port = "33o6"; }, false},
        {"nothing listens", [](ConnectionDetails& d) { d.port = "1"; }, false},
        {"unknown host", [](ConnectionDetails& d) { d.server = "no-such-host.invalid"; }, false},
    };
    for (const auto& c : cases) {
        // Details for the test database as the server gives them; only the case's one change is
        // applied on top.
        ConnectionDetails d = ServerDetails("cn_db");
        c.change(d);
        EXPECT_EQ(TestConnection(BuildConnectionString(d)), c.want) << c.what;
        // The same details written with the database named first must give the same answer, so the
        // order of fields in the string cannot matter.
        EXPECT_EQ(TestConnection(BuildConnectionStringDatabaseFirst(d)), c.want) << c.what;
    }
    DropDatabase("cn_db");
}

TEST(TestConnection, LeavesNoConnectionOpen) {
    // A user of its own: the other test programs connect as the usual one at the same time.
    auto admin = Admin();
    admin->execute("CREATE USER IF NOT EXISTS 'tc_probe'@'%' IDENTIFIED BY 'probe'");
    auto count = [&] {
        return admin->query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = "
                            "'tc_probe'")[0][0];
    };
    ConnectionDetails d = ServerDetails();
    d.user = "tc_probe";
    d.password = "probe";
    // The new user is given no grants here, so no database is named and the connection needs only
    // the login to succeed.
    d.database.clear();
    ASSERT_TRUE(TestConnection(d));
    // The server may take a moment to retire the closed session.
    std::string after = count();
    // Polls at most 50 times at 20 ms, about a second in all, and stops as soon as the count reads
    // "0".
    for (int i = 0; i < 50 && after != "0"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        after = count();
    }
    EXPECT_EQ(after, "0");
    admin->execute("DROP USER 'tc_probe'@'%'");
}

TEST(Connection, SessionIsUtf8mb4) {
    Connection c;
    c.open(ServerDetails(), false);
    auto r = c.query("SELECT @@character_set_client, @@character_set_results, "
                     "@@character_set_connection");
    // One row comes back, holding the three session variables in the order they were selected.
    EXPECT_EQ(r[0], (std::vector<std::string>{"utf8mb4", "utf8mb4", "utf8mb4"}));
}
