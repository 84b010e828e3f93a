#pragma once
#include "engine/compress/Compression.h"
#include "engine/core/UserInterface.h"
#include "engine/retention/Retention.h"

#include <string>
#include <vector>

namespace quorvane {

struct BackupRequest {
    std::string connectionString;
    std::string folder;       // the backup folder as the user gave it
    std::string serverName;   // for the file name and the header, as typed
    std::string databaseName; // for the header and CREATE DATABASE / USE, as typed
    bool strict = false;      // a warning fails the backup: no file is kept
    Compression compression = Compression::None;
    KeepPolicy keep{}; // applied after a successful backup
    // The caller (a restore taking its safety backup) holds the database's job lock already.
    bool jobLockHeld = false;
    // Restoring the file gives back the database exactly: it drops what is there first (an
    // undo must also take away what the restore added).
    bool replacesWholeDatabase = false;
};

struct BackupOutcome {
    bool ok = false;
    bool cancelled = false;
    std::string path;  // the final path (exists only when ok); another database's backup of
                       // the same name is never replaced, so it may carry a suffix
    std::string error; // one line, when !ok
    // Objects left out or doubtful, each one line naming the object and the reason; they were
    // told to the host through UserInterface::warn as they came up.
    std::vector<std::string> warnings;
};

// Writes the whole database into a new script file in the folder. Reports one error at most
// through ui; the file appears under its final name only when complete.
BackupOutcome SaveAll(const BackupRequest& request, UserInterface& ui);
// The same under a file name of the caller's (empty: the usual one).
BackupOutcome SaveAllAs(const BackupRequest& request, const std::string& fileName,
                        UserInterface& ui);

inline constexpr const char* kCompleteCaption = "Auto Backup Complete at ";
inline constexpr const char* kFailedCaption = "Backup failed at ";

} // namespace quorvane
