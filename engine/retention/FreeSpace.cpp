/*
 * Refuses a backup before it starts when the folder's free space is below the size of the front
 * listed backup of the same server, port and database plus a margin, throwing a readable message.
 * The free-space lookup goes to the platform unless a test function has been set.
 */
#include "engine/retention/FreeSpace.h"

#include "engine/files/BackupFolder.h"

#include "engine/platform/Platform.h"

#include <stdexcept>

namespace quorvane {

namespace {

// Empty by default, which sends FreeBytes to the platform; setting an empty function restores
// that.
std::function<long long(const std::string&)>& freeBytesOverride() {
    static std::function<long long(const std::string&)> f;
    return f;
}

// roundUp keeps the needed figure from being understated: 1500 bytes rounded up gives (1500 +
// 1023) / 1024 = 2 KB.
std::string sizeText(long long bytes, bool roundUp) {
    const long long unit = bytes < (10ll << 20) ? 1024 : 1ll << 20;
    return std::to_string((bytes + (roundUp ? unit - 1 : 0)) / unit) +
           (unit == 1024 ? " KB" : " MB");
}

} // namespace

long long FreeBytes(const std::string& folder) {
    if (freeBytesOverride()) return freeBytesOverride()(folder);
    return platform::FreeBytes(folder);
}

// Adds 5% and 1 MB: a 100 MB backup needs 100 + 5 + 1 = 106 MB.
long long RoomNeeded(long long lastBackupSize) {
    // A database grows between backups; the margin also leaves the disk some air.
    return lastBackupSize + lastBackupSize / 20 + (1 << 20);
}

void EnsureRoomForBackup(const std::string& folder, const std::string& server,
                         const std::string& port, const std::string& database) {
    const long long free = FreeBytes(folder);
    // -1 means the system cannot tell, so the backup goes ahead unchecked.
    if (free < 0) return;
    const auto backups = BackupsOf(folder, server, port, database);
    // With no earlier backup only the 1 MB margin is required.
    const long long needed = RoomNeeded(backups.empty() ? 0 : backups.front().size);
    if (free >= needed) return;
    throw std::runtime_error("Not enough free space in \"" + folder + "\" for the backup: " +
                             sizeText(free, false) + " free, about " + sizeText(needed, true) +
                             " needed. Free some space or choose another folder.");
}

void SetFreeBytesForTesting(std::function<long long(const std::string&)> freeBytes) {
    freeBytesOverride() = std::move(freeBytes);
}

} // namespace quorvane
