#pragma once
// Which backups to keep: all of them (the default), the last N, those of the last D days, or a
// thinning that keeps every backup of the last day, the newest of each day for a month and the
// newest of each week for a year. Only our own backups of the same server and database are ever
// deleted, never the newest one, and each deletion goes into the backup log.
#include "engine/core/UserInterface.h"
#include "engine/files/BackupFolder.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct KeepPolicy {
    enum class Kind { All, Last, Days, Smart } kind = Kind::All;
    int count = 0; // Last: backups; Days: days

    bool keepsAll() const { return kind == Kind::All; }
};

// kind: "all", "last", "days" or "smart"; number: N or D for "last" and "days" (at least 1).
std::optional<KeepPolicy> ParseKeepPolicy(std::string_view kind, std::string_view number = {});
// The word ParseKeepPolicy takes back.
const char* KeepPolicyName(KeepPolicy::Kind kind);

// A backup written before a restore, to undo it ("... before restore.sql").
bool IsSafetyBackupName(const std::string& path);

// The backups of the list that the policy lets go. Never the backup just written (justWritten),
// the newest whole one, nor the newest safety backup; a file that is not whole or is dated after
// now is never let go and never counts toward what is kept. Calendar days and weeks (from
// Monday) are local time.
std::vector<std::string> Expired(const std::vector<BackupFile>& backups, const KeepPolicy& policy,
                                 std::time_t now, const std::string& justWritten = {});

// Deletes the expired backups of the server, port and database in the folder and logs each
// deletion. A file that cannot be deleted is a warning. Answers the paths deleted.
std::vector<std::string> ApplyKeepPolicy(const std::string& folder, const std::string& server,
                                         const std::string& port, const std::string& database,
                                         const KeepPolicy& policy, std::time_t now,
                                         const std::string& justWritten, UserInterface& ui);

} // namespace quorvane
