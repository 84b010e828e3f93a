#pragma once
// What the pieces of the dump writer share: the context of one backup and its warnings
// (implemented in Backup.cpp, as is the section of one table).
#include "engine/core/Connection.h"
#include "engine/verify/EndBlock.h"
#include "engine/files/Files.h"
#include "engine/core/ProgressMeter.h"
#include "engine/core/UserInterface.h"
#include "engine/core/Yielder.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::dump {

struct Context {
    Connection& conn;
    AtomicFile& out;
    Yielder& yielder;
    int& step; // the statement number quoted if something fails
    UserInterface& ui;
    std::vector<std::string>& warnings;
    unsigned long long maxPacket = 0; // the server's max_allowed_packet; 0: unknown
    std::string database;             // the one backed up, as the server names it
    // Names that another database's references are told apart from (see DumpReferences.h).
    std::vector<std::string> databases;  // every database the account sees
    std::vector<std::string> localNames; // the tables and views of this one
    TableRows* rows = nullptr;           // rows written per table, for the end block
    ProgressMeter* progress = nullptr;
};

// Something left out or doubtful: told to the host at once and kept for the log line.
void Warn(Context& ctx, const std::string& text);

// A failure of one object (refused, hidden, broken) rather than of the connection: the backup
// leaves that object out and goes on.
bool IsObjectError(const DbError& e);

// "/*", the title line, "*/", an empty line.
void WriteSectionComment(AtomicFile& out, const std::string& title);

// False when the table cannot be read and was left out (with a warning).
bool WriteTableSection(Context& ctx, const std::string& table);
} // namespace quorvane::dump
