/*
 * Keeps backups and restores of one database apart through a named lock on the database server.
 * JobLockName turns the database name into a lock name, and TakeJobLock asks the server for that
 * lock with GET_LOCK on the job's own connection. If the wait runs out, TakeJobLock throws. Tests
 * can change the wait through one process-wide value.
 */
#include "engine/core/JobLock.h"

#include "engine/core/Connection.h"

#include <xxhash.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace quorvane {

namespace {
// -1 means no override, and TakeJobLock then waits kJobLockWaitSeconds; any value of 0 or more
// replaces that wait.
std::atomic<int> gWait{-1};
} // namespace

std::string JobLockName(const std::string& database) {
    std::string name = "quorvane/" + database;
    // A longer name becomes "quorvane/#" plus the 16 hex digits of the name's XXH3 hash, 26
    // characters in all. Two long names with the same hash share one lock.
    if (name.size() <= 64) return name;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(database.data(), database.size())));
    return "quorvane/#" + std::string(hash);
}

void TakeJobLock(Connection& conn, const std::string& database) {
    const int wait = gWait >= 0 ? gWait.load() : kJobLockWaitSeconds;
    const auto rows = conn.query("SELECT GET_LOCK('" + conn.escape(JobLockName(database)) + "', " +
                                 std::to_string(wait) + ")");
    // GET_LOCK answers 1 only when it got the lock; a timeout (0), a NULL or no row all lead to
    // the throw.
    if (!rows.empty() && !rows[0].empty() && rows[0][0] == "1") return;
    throw std::runtime_error("Another backup or restore of `" + database + "` is running (waited " +
                             std::to_string(wait) +
                             " s); nothing was changed. Try again when it has finished.");
}

void SetJobLockWaitForTesting(int seconds) {
    gWait = seconds;
}

} // namespace quorvane
