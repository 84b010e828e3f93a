#pragma once
// The backups of one server and database in a folder. A file is ours only when both its name is
// one this program gives (server, date, time, one of our suffixes and extensions) and its header
// names the same server, port and database; a file the user renamed is the user's.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// What follows the time in the name of a backup taken before a restore.
inline constexpr const char* kSafetyBackupMarker = "before restore";

struct BackupFile {
    std::string path;
    std::time_t time = 0;    // when it was written, as its name says (to the minute)
    std::time_t written = 0; // last written on the disk: orders the files of one minute
    long long size = 0;      // on the disk
    bool whole = true;       // ends in its end block (or seal); a cut file never counts as kept
};

// Newest first by the name's time, then within one minute by the time last written.
bool NewerBackupFirst(const BackupFile& a, const BackupFile& b);

// The line after the format mark that names the server's port: two servers on one host are
// told apart by it.
std::string PortLine(const std::string& port);
// "3306" for an empty port, as the connection takes it.
std::string PortOrDefault(const std::string& port);

// Whether the text starts with the header this program writes for the server and database and,
// when port is given, carries the format mark and the port line of that port.
bool HeaderIsBackupOf(const std::string& text, const std::string& server,
                      const std::string& database, const std::string& port = {});
// The same for a file, plain or compressed.
bool IsBackupOf(const std::string& path, const std::string& server, const std::string& database,
                const std::string& port = {});

// The time a file name of ours gives ("<server> 2024-03-05 207PM[ suffix].sql[.gz|.zst]"), or
// nothing when the name is not exactly one this program gives for the server.
std::optional<std::time_t> TimeOfBackupName(const std::string& name, const std::string& server);

// Whether the file ends as a whole backup of ours does: its end block, or a compressed file's
// seal. Reads only the file's end.
bool EndsWhole(const std::string& path);

// Our backups of the server, port and database directly in the folder, newest first.
std::vector<BackupFile> BackupsOf(const std::string& folder, const std::string& server,
                                  const std::string& port, const std::string& database);

// The n-th other name for a backup file whose name is taken by another database's backup or by
// a file of the user's: "localhost 2024-03-05 207PM (shop).sql", "... (shop 2).sql"...
std::string DistinctBackupName(const std::string& path, const std::string& database, int n);

} // namespace quorvane
