#pragma once
// The copy of every backup in a second place (a folder or an rclone remote): brought up to date
// after each successful backup, checked, thinned by a keep policy of its own, listed, and
// fetched back for a restore. The windows and the command-line tool both call these.
#include "engine/core/UserInterface.h"
#include "engine/retention/Retention.h"

#include <string>
#include <vector>

namespace quorvane {

struct CopyRequest {
    std::string destination; // a folder given in full, or "remote:path" for rclone
    std::string rclone;      // the rclone program (empty: "rclone" on the PATH)
    std::string folder;      // the local backup folder
    std::string server, port, database;
    KeepPolicy keep{};       // at the destination
    std::string justWritten; // the local backup just written: copied first, never deleted there
};

struct CopyOutcome {
    bool ok = true;
    bool cancelled = false;
    std::vector<std::string> copied;  // names that arrived and were checked
    std::vector<std::string> deleted; // names the keep policy deleted there
    std::string error;                // the first failure, one line, naming the file
};

// Copies every whole local backup of the server, port and database that is not at the
// destination yet (the one just written first), each through a temporary name, read back and
// checked before it gets its final name; removes half copies of earlier runs; then applies the
// keep policy there. Every copy and deletion goes into the backup log. Stops at the first
// failure (the next run tries again) and never throws; reports nothing itself.
CopyOutcome SyncCopies(const CopyRequest& request, UserInterface& ui);

struct CopyState {
    std::string name;
    bool local = false, there = false;
    long long localSize = 0, size = 0;
    bool damaged = false; // only when checked: the copy is not whole or not the local file
};
// Our backups locally and at the destination, newest first (at the destination, by name only
// unless check reads each one back). Throws std::runtime_error when the destination cannot
// be listed.
std::vector<CopyState> ListCopies(const CopyRequest& request, bool check, UserInterface& ui);

// Whether a restore file names a file at the destination rather than a local one: a bare name
// of ours, or "<destination>/<name>". Answers the name there, else empty.
std::string CopyNameOf(const CopyRequest& request, const std::string& file);
// Fetches the copy into a new temporary file and checks that it is whole; answers the
// temporary file's path, which the caller deletes. Throws std::runtime_error.
std::string FetchCopy(const CopyRequest& request, const std::string& name, UserInterface& ui);

// Writes a small file there, reads it back and deletes it; empty when all went well, else why.
std::string TestDestination(const std::string& destination, const std::string& rclone,
                            UserInterface& ui);

// The file's own proof of its content: a plain file's end-block hash (checked against the
// text) or a compressed file's seal (checked against its bytes); empty when it has none or the
// proof does not hold.
std::string OwnHash(const std::string& path);

inline constexpr const char* kCopyFailedCaption = "Copy failed at ";

} // namespace quorvane
