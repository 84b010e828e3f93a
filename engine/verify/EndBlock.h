#pragma once
// The closing comment of a backup file, which proves that the file is whole: the rows written per
// table, the totals, and an XXH3-64 hash of all the text before it. A mark near the top tells
// files that carry such a block from older ones and from other tools' scripts.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

class AtomicFile;

// The format of the files written now; files without a mark are format 0.
inline constexpr int kBackupFormat = 2;
// The mark line is this text, the format number, and kFormatMarkEnd.
inline constexpr std::string_view kFormatMarkStart = "/* Quorvane backup format ";
inline constexpr std::string_view kFormatMarkEnd =
    ": the file ends with a block of row counts and an XXH3-64 hash of the text before it */";
// The end block's first line begins with this, at the start of a line.
inline constexpr std::string_view kEndBlockStart = "/* Quorvane end block";

// Rows written per table, in the order the tables were written.
struct TableRows {
    std::vector<std::pair<std::string, long long>> tables;
    void add(const std::string& table, long long rows) { tables.emplace_back(table, rows); }
    long long total() const;
};

void WriteFormatMark(AtomicFile& out);
// Hashes everything written so far and appends the block.
void WriteEndBlock(AtomicFile& out, const TableRows& rows);

struct EndBlock {
    TableRows rows;
    long long tables = 0;
    long long totalRows = 0;
    std::uint64_t hash = 0;
};

// Reads a block from its first line to the end of the file. False, with the reason, when the
// text is not a whole block (or something follows it).
bool ParseEndBlock(std::string_view text, EndBlock& block, std::string& why);

// The format number of a file whose first bytes are given; 0 without a mark.
int FormatOf(std::string_view head);

std::string HashText(std::uint64_t hash);

} // namespace quorvane
