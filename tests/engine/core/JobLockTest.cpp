// Backups and restores of one database exclude each other through a lock on the server: the
// second job fails clearly and changes nothing.
#include "engine/core/JobLock.h"
#include "engine/backup/Backup.h"
#include "engine/core/Yielder.h"
#include "engine/restore/Restore.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Holds the first restore at its first statement until released.
struct HoldFirstStatement {
    // Set by the first "statement" checkpoint. Because exchange returns the old value, only that
    // first call goes on to wait, and every later checkpoint passes straight through.
    static inline std::atomic<bool> reached{false};
    // Set once by the test to let the held restore go on. get_future may be called only once on a
    // promise, and the exchange above makes sure of that.
    static inline std::promise<void> release;
    static void hook(const char* point, UserInterface&) {
        if (std::string(point) != "statement" || reached.exchange(true)) return;
        release.get_future().wait();
    }
};

// Uses EXPECT rather than ASSERT because ASSERT cannot return from a function that returns a
// value. On failure the path is still returned, possibly empty.
std::string backupOf(const std::string& db, const std::string& folder) {
    RecordingUi ui;
    auto out = SaveAll(BackupRequestFor(db, folder), ui);
    EXPECT_TRUE(out.ok) << out.error;
    return out.path;
}

struct JobLock : ::testing::Test {
    TempDir dir;
    // A wait of 0 makes a job fail at once when the lock is taken. TearDown sets it back with -1
    // and clears the hook so later tests run unheld.
    void SetUp() override { SetJobLockWaitForTesting(0); }
    void TearDown() override {
        SetJobLockWaitForTesting(-1);
        Yielder::setCheckpointHookForTesting(nullptr);
    }
};

} // namespace

TEST_F(JobLock, ALockHeldElsewhereFailsBackupAndRestoreAndChangesNothing) {
    RecreateDatabase("jl_one");
    Admin()->execute("CREATE TABLE jl_one.t (id int PRIMARY KEY)");
    Admin()->execute("INSERT INTO jl_one.t VALUES (1), (2)");
    const std::string file = backupOf("jl_one", dir.str());
    Admin()->execute("INSERT INTO jl_one.t VALUES (3)");
    const auto before = Checksums("jl_one");

    auto other = Admin(); // another machine's job, as the server sees it
    // GET_LOCK with a timeout of 0 on a separate session takes the job's named lock, as a job on
    // another machine would.
    other->query("SELECT GET_LOCK('" + JobLockName("jl_one") + "', 0)");
    RecordingUi ui;
    auto backup = SaveAll(BackupRequestFor("jl_one", dir.str()), ui);
    EXPECT_FALSE(backup.ok);
    EXPECT_NE(backup.error.find("Another backup or restore of `jl_one` is running"),
              std::string::npos)
        << backup.error;
    // Only the first backup's file is there, so the refused backup wrote nothing.
    EXPECT_EQ(dir.files().size(), 1u);
    auto restore = RestoreAll(ConnectionStringFor("jl_one"), file, {}, ui);
    EXPECT_FALSE(restore.ok);
    EXPECT_NE(restore.error.find("Another backup or restore of `jl_one`"), std::string::npos)
        << restore.error;
    // Row 3 was added after the backup and is still there, so the refused restore ran nothing.
    EXPECT_EQ(Checksums("jl_one"), before);

    other->query("SELECT RELEASE_LOCK('" + JobLockName("jl_one") + "')");
    // Once the other session releases the lock, a backup succeeds again.
    EXPECT_TRUE(SaveAll(BackupRequestFor("jl_one", dir.str()), ui).ok);
    DropDatabase("jl_one");
}

TEST_F(JobLock, OfTwoRestoresAtOnceOneRunsAndTheOtherFailsBeforeAnyStatement) {
    RecreateDatabase("jl_two");
    Admin()->execute("CREATE TABLE jl_two.t (id int PRIMARY KEY, v text)");
    Admin()->execute("INSERT INTO jl_two.t SELECT seq, 'first' FROM jl_two.seq_1_to_500");
    const std::string first = backupOf("jl_two", dir.str());
    const auto firstSums = Checksums("jl_two");
    Admin()->execute("UPDATE jl_two.t SET v = 'second' WHERE id < 300");
    TempDir other;
    const std::string second = backupOf("jl_two", other.str());

    Yielder::setCheckpointHookForTesting(&HoldFirstStatement::hook);
    RecordingUi uiA, uiB;
    auto a = std::async(std::launch::async,
                        [&] { return RestoreAll(ConnectionStringFor("jl_two"), first, {}, uiA); });
    // Spins until restore A is held at its first statement, which means it already holds the lock.
    while (!HoldFirstStatement::reached)
        std::this_thread::yield();
    auto b = RestoreAll(ConnectionStringFor("jl_two"), second, {}, uiB);
    // Released only after B has returned, so B's attempt always meets A's lock.
    HoldFirstStatement::release.set_value();
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.statements, 0);
    EXPECT_NE(b.error.find("is running"), std::string::npos) << b.error;
    auto ra = a.get();
    EXPECT_TRUE(ra.ok) << ra.error;
    // The data matches the first backup and none of the 'second' rows, so B changed nothing.
    EXPECT_EQ(Checksums("jl_two"), firstSums);
    DropDatabase("jl_two");
}
