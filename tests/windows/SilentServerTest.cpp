// A server that stops answering, or is gone, in the middle of the main window's work: the
// window stays live, the work fails with one report within the read timeout or ends at once
// when the user closes the window, and the schedule goes on.
#include "engine/backup/Backup.h"
#include "engine/files/Files.h"
#include "tests/support/StallingProxy.h"
#include "tests/windows/DumpGate.h"
#include "tests/windows/Form2Fixture.h"

#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace quorvane;
using namespace quorvane::test;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class SilentServer : public Form2Fixture {
protected:
    void SetUp() override {
        Form2Fixture::SetUp();
        ConnectionTimeouts t;
        t.connectSeconds = 2;
        t.rowReadSeconds = 2;
        t.statementReadSeconds = 2;
        t.writeSeconds = 2;
        Connection::setTimeoutsForTesting(t);
    }
    void TearDown() override {
        Connection::setTimeoutsForTesting({});
        Form2Fixture::TearDown();
    }

    // The main window, with its connection going through the proxy.
    void openThrough(StallingProxy& proxy, const std::string& database) {
        open(database);
        details.port = std::to_string(proxy.port());
        backUpHere();
    }
};

TEST_F(SilentServer, ABackupWhoseServerStopsAnsweringFailsWithOneReport) {
    MakeDatabase("mw_silent", 20);
    StallingProxy proxy(std::stoi(ServerDetails().port));
    openThrough(proxy, "mw_silent");
    double now = 0;
    SetWaitClockForTesting([&] { return now += 10; });
    Clock::time_point stalled;
    DumpGate gate("table rows", [&] {
        proxy.set(StallingProxy::Mode::Stall);
        stalled = Clock::now();
    });
    button("PushButton6")->click();
    ASSERT_TRUE(gate.reached());
    const double took = secondsSince(stalled);
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 10.0) << "the read timeout is 2 s";
    const auto reports = texts(MessageKind::ErrorReport);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains("SaveAll")) << reports[0].toStdString();
    EXPECT_TRUE(backupFiles().empty());
    EXPECT_TRUE(button("PushButton6")->isEnabled());
    EXPECT_TRUE(form->trayIcon()->TrayTip().contains("Last backup failed at "));
    DropDatabase("mw_silent");
}

TEST_F(SilentServer, ARestoreWhoseServerStopsAnsweringFailsWithOneReport) {
    MakeDatabase("mw_silent_restore", 50);
    SilentUserInterface silent;
    const BackupOutcome made =
        SaveAll(BackupRequestFor("mw_silent_restore", backups.string()), silent);
    ASSERT_TRUE(made.ok) << made.error;
    StallingProxy proxy(std::stoi(ServerDetails().port));
    openThrough(proxy, "mw_silent_restore");
    text7()->setText(QString::fromStdString(made.path));
    Clock::time_point stalled;
    DumpGate gate(
        "statement",
        [&] {
            proxy.set(StallingProxy::Mode::Stall);
            stalled = Clock::now();
        },
        30);
    button("PushButton9")->click();
    ASSERT_TRUE(gate.reached());
    EXPECT_LT(secondsSince(stalled), 10.0) << "the read timeout is 2 s";
    // One report, which says in what state the database is and how to undo the restore.
    const auto reports = texts(MessageKind::ErrorReport);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains("is now partly restored. Restoring \""))
        << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains("undoes the restore."));
    EXPECT_TRUE(texts(MessageKind::Plain).empty());
    EXPECT_FALSE(form->dumpRunning());
    DropDatabase("mw_silent_restore");
}

TEST_F(SilentServer, ClosingTheWindowEndsTheWaitForASilentServerAtOnce) {
    Connection::setTimeoutsForTesting({}); // minutes, as in use
    MakeDatabase("mw_hung", 20);
    StallingProxy proxy(std::stoi(ServerDetails().port));
    openThrough(proxy, "mw_hung");
    form->show();
    QObject thisTest;
    Clock::time_point closed;
    DumpGate gate("table rows", [&] {
        proxy.set(StallingProxy::Mode::Stall);
        // The dump goes on into the silent server; the user closes the window meanwhile.
        QTimer::singleShot(200, &thisTest, [&] {
            closed = Clock::now();
            form->close();
        });
    });
    button("PushButton6")->click();
    ASSERT_TRUE(gate.reached());
    EXPECT_LT(secondsSince(closed), 3.0);
    EXPECT_TRUE(texts(MessageKind::ErrorReport).empty());
    EXPECT_TRUE(backupFiles().empty()) << "no file left";
    EXPECT_FALSE(form->dumpRunning());
    DropDatabase("mw_hung");
}

// A port that accepts connections and never says a word: the connect gives up after its
// timeout with one report, and closing the window ends the wait before that.
TEST_F(SilentServer, AConnectThatIsNeverAnsweredFailsOrIsCancelled) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    open("mw_none");
    details.port = std::to_string(ntohs(a.sin_port));
    backUpHere();
    double now = 0;
    SetWaitClockForTesting([&] { return now += 10; });

    Clock::time_point started = Clock::now();
    button("PushButton6")->click();
    EXPECT_LT(secondsSince(started), 10.0);
    EXPECT_EQ(texts(MessageKind::ErrorReport).size(), 1u);

    Connection::setTimeoutsForTesting({});
    form->show();
    QObject thisTest;
    QTimer::singleShot(300, &thisTest, [&] { form->close(); });
    started = Clock::now();
    button("PushButton6")->click();
    EXPECT_LT(secondsSince(started), 5.0) << "the connect waits 10 s unless cancelled";
    EXPECT_EQ(texts(MessageKind::ErrorReport).size(), 1u);
    EXPECT_TRUE(backupFiles().empty());
    ::close(listener);
}

// The server is down for three automatic backups: one report box stays open and takes in each
// failure; the schedule goes on, and the first backup after the server is back succeeds.
TEST_F(SilentServer, AutomaticBackupsGoOnWhileTheServerIsDownAndSucceedWhenItIsBack) {
    MakeDatabase("mw_down", 5);
    StallingProxy proxy(std::stoi(ServerDetails().port));
    store(keys::OftenIndex, "1");
    openThrough(proxy, "mw_down");
    proxy.set(StallingProxy::Mode::Drop);
    ticks(300);
    ASSERT_TRUE(form->autoBackupReport().isOpen());
    proxy.set(StallingProxy::Mode::Stall);
    ticks(300);
    proxy.set(StallingProxy::Mode::Drop);
    ticks(300);
    EXPECT_EQ(form->autoBackupReport().failures(), 3);
    EXPECT_TRUE(form->trayIcon()->TrayTip().contains("Last backup failed at "));
    EXPECT_TRUE(backupFiles().empty());

    proxy.set(StallingProxy::Mode::Forward);
    ticks(300);
    EXPECT_EQ(backupFiles().size(), 1u);
    EXPECT_TRUE(form->autoBackupReport().isOpen()) << "the report waits for the user";
    EXPECT_EQ(form->autoBackupReport().failures(), 3);
    EXPECT_TRUE(form->trayIcon()->TrayTip().contains("Last backup saved at "));
    EXPECT_TRUE(texts(MessageKind::ErrorReport).empty());
    DropDatabase("mw_down");
}

} // namespace
