#pragma once
// Backups, restores and safety backups of one database exclude each other, also across
// processes and machines: each holds a named lock on the server for the database while it runs,
// on the job's own connection, so that the server frees it when the job's connection goes.
#include <string>

namespace quorvane {

class Connection;

// How long a second job waits for the first before it gives up.
inline constexpr int kJobLockWaitSeconds = 10;

// The lock's name on the server for the database (at most 64 characters).
std::string JobLockName(const std::string& database);

// Takes the database's lock on conn. Throws std::runtime_error ("another backup or restore of
// `db` is running ...") when another job keeps it for longer than the wait.
void TakeJobLock(Connection& conn, const std::string& database);

// Test seam: the wait in seconds (a negative value restores the default).
void SetJobLockWaitForTesting(int seconds);

} // namespace quorvane
