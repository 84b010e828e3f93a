#pragma once
// A backup that cannot fit is refused before it starts rather than filling the disk.
#include "engine/retention/Retention.h"
#include "engine/core/UserInterface.h"

#include <ctime>
#include <functional>
#include <string>

namespace quorvane {

// Bytes an ordinary user may still write in the folder; -1 when the system cannot tell.
long long FreeBytes(const std::string& folder);

// The room a new backup is expected to need: the last one's size and a margin.
long long RoomNeeded(long long lastBackupSize);

// Before a backup: when the folder has less room than the last backup of the server and database
// needed (and a margin), applies the keep policy; throws std::runtime_error with a clear message
// when that is still not enough.
void EnsureRoomForBackup(const std::string& folder, const std::string& server,
                         const std::string& database, const KeepPolicy& policy, std::time_t now,
                         UserInterface& ui);

// Test seam: answers the free space instead of the file system (an empty function restores it).
void SetFreeBytesForTesting(std::function<long long(const std::string& folder)> freeBytes);

} // namespace quorvane
