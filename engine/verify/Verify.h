#pragma once
// Whether a backup file is whole: its header, its format mark, its end block, the rows per table
// and the hash. Shared by `quorvane-cli verify`, the restorer (before its first statement) and
// the restore drill.
#include "engine/core/Yielder.h"
#include "engine/sql/ScriptLexer.h"
#include "engine/verify/EndBlock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvane {

// The text of a backup file from its start. Throws std::runtime_error when it cannot be opened.
ByteSource OpenBackupFile(const std::string& path);

struct BackupCheck {
    long long bytes = 0;
    long long lines = 0;      // a last line without its line end counts
    bool endsMidLine = false; // the last line has no line end
    bool blank = true;        // nothing but blanks
    bool headerOk = false;    // the 14 header lines as written by the dump writer
    std::string database;     // named by the header's USE
    int format = 0;           // 0: no mark (an older backup, or another tool's script)
    // Our header with the remains of a mark that cannot be read: a damaged file of ours, never
    // taken for an older one.
    bool markDamaged = false;
    bool hasEndBlock = false;
    EndBlock block;
    long long endBlockLine = 0;
    std::uint64_t hash = 0; // of the text before the end block (or of the whole file)
    // Only when the rows were counted:
    bool counted = false;
    std::map<std::string, long long> inserts; // single-row INSERT statements per table
    long long statements = 0;

    std::vector<std::string> problems; // empty for a whole file
    bool whole() const { return problems.empty(); }
};

// Reads the whole file once. countRows also cuts it into statements and counts the rows per
// table; without it the file is only read and hashed (what a restore does first), and a file
// without a format mark only as far as it takes to tell.
BackupCheck CheckBackup(const std::string& path, bool countRows, Yielder* yielder = nullptr);
BackupCheck CheckBackup(ByteSource source, bool countRows, Yielder* yielder = nullptr);
// What the start of a file known to be whole says (its seal holds): its header and format.
BackupCheck CheckBackupStart(const std::string& path);

// Why a restore must not start on this file; empty when it may. A file of the current format must
// be whole; older files and other tools' scripts pass unless they are empty.
std::string RestoreRefusal(const BackupCheck& check);

} // namespace quorvane
