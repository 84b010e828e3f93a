#pragma once
// A backup that cannot fit is refused before it starts rather than filling the disk.
#include "engine/core/UserInterface.h"
#include "engine/retention/Retention.h"

#include <ctime>
#include <functional>
#include <string>

namespace quorvane {

// Bytes an ordinary user may still write in the folder; -1 when the system cannot tell.
long long FreeBytes(const std::string& folder);

// The room a new backup is expected to need: the last one's size and a margin.
long long RoomNeeded(long long lastBackupSize);

// Before a backup: throws std::runtime_error with a clear message when the folder has less room
// than the last backup of the server, port and database needed (and a margin). Nothing is
// deleted to make room: the keep policy runs only once the new backup is complete.
void EnsureRoomForBackup(const std::string& folder, const std::string& server,
                         const std::string& port, const std::string& database);

// Test seam: answers the free space instead of the file system (an empty function restores it).
void SetFreeBytesForTesting(std::function<long long(const std::string& folder)> freeBytes);

} // namespace quorvane
