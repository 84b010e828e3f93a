/*
 * Writes and reads the parts of a backup file that prove it whole: the format mark near the top
 * and the closing end block. WriteFormatMark goes first; WriteEndBlock takes the writer's digest
 * before appending the block, so the hash excludes the block itself. ParseEndBlock reads back
 * exactly the lines WriteEndBlock writes, and NameText and ParseName are each other's inverse for
 * table names. FormatOf finds the mark among the comment lines before the first statement.
 */
#include "engine/verify/EndBlock.h"

#include "engine/files/Files.h"

#include <charconv>

namespace quorvane {

namespace {

// ParseEndBlock tells the block's lines apart by these prefixes, leading spaces included.
constexpr std::string_view kTableLine = "   Rows in ";
constexpr std::string_view kTablesLine = "   Tables: ";
constexpr std::string_view kRowsLine = "   Rows: ";
constexpr std::string_view kHashLine = "   XXH3-64 of the text before this block: ";
constexpr std::string_view kEndLine = "*/";

// A name in backticks, or as hex where it holds what a comment line cannot (a line break, "*/").
std::string NameText(const std::string& name) {
    bool plain = name.find("*/") == std::string::npos;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32) plain = false;
    if (plain) {
        std::string out = "`";
        for (char c : name)
            out += c == '`' ? std::string("``") : std::string(1, c);
        return out + "`";
    }
    static const char* const kDigits = "0123456789abcdef";
    std::string out = "0x";
    for (char c : name) {
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// On success, s is advanced past the name. Hex form: pairs of lowercase digits are read until a
// pair fails, and at least one pair is needed. Backtick form: a doubled backtick is one backtick,
// and false means the closing backtick is missing.
bool ParseName(std::string_view& s, std::string& name) {
    name.clear();
    if (s.substr(0, 2) == "0x") {
        std::size_t i = 2;
        auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        while (i + 1 < s.size() && hex(s[i]) >= 0 && hex(s[i + 1]) >= 0) {
            name += static_cast<char>(hex(s[i]) * 16 + hex(s[i + 1]));
            i += 2;
        }
        s.remove_prefix(i);
        return i > 2;
    }
    if (s.empty() || s[0] != '`') return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] != '`') {
            name += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '`') {
            name += '`';
            ++i;
        } else {
            s.remove_prefix(i + 1);
            return true;
        }
    }
    return false;
}

bool ParseCount(std::string_view s, long long& n) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be the number: trailing text, a sign, overflow or a negative value all
    // fail.
    return ec == std::errc() && end == s.data() + s.size() && n >= 0;
}

// Cuts the next line (without its CR LF) off the text.
bool NextLine(std::string_view& text, std::string_view& line) {
    if (text.empty()) return false;
    std::size_t nl = text.find('\n');
    line = text.substr(0, nl);
    // A last line without '\n' is still returned, and it empties the text.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

} // namespace

long long TableRows::total() const {
    long long n = 0;
    for (auto& t : tables)
        n += t.second;
    return n;
}

std::string HashText(std::uint64_t hash) {
    char text[17];
    static const char* const kDigits = "0123456789abcdef";
    for (int i = 15; i >= 0; --i, hash >>= 4)
        text[i] = kDigits[hash & 15];
    return std::string(text, 16);
}

void WriteFormatMark(AtomicFile& out) {
    // FormatOf relies on kFormatMarkEnd beginning with ':' right after the number.
    out.line(std::string(kFormatMarkStart) + std::to_string(kBackupFormat) +
             std::string(kFormatMarkEnd));
    out.line("");
}

void WriteEndBlock(AtomicFile& out, const TableRows& rows) {
    // This blank line is hashed; the block line then follows a '\n', which is the seam the scanner
    // searches for.
    out.line("");
    const std::uint64_t hash = out.digest();
    out.line(std::string(kEndBlockStart) + ": the backup is complete.");
    for (auto& [table, n] : rows.tables)
        out.line(std::string(kTableLine) + NameText(table) + ": " + std::to_string(n));
    out.line(std::string(kTablesLine) + std::to_string(rows.tables.size()));
    out.line(std::string(kRowsLine) + std::to_string(rows.total()));
    out.line(std::string(kHashLine) + HashText(hash));
    out.line(std::string(kEndLine));
}

bool ParseEndBlock(std::string_view text, EndBlock& block, std::string& why) {
    // Clearing first means a failed parse never leaves half a block behind.
    block = EndBlock{};
    std::string_view line;
    if (!NextLine(text, line) || line.substr(0, kEndBlockStart.size()) != kEndBlockStart) {
        why = "it does not begin where expected";
        return false;
    }
    bool sawTables = false, sawRows = false, sawHash = false;
    // Duplicate table lines add separate entries; a repeated Tables or Rows line overwrites the
    // earlier one.
    while (NextLine(text, line)) {
        if (line == kEndLine) {
            for (char c : text)
                if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
                    why = "text follows it";
                    return false;
                }
            if (!sawTables || !sawRows || !sawHash) {
                why = "it lacks its totals or its hash";
                return false;
            }
            // The listed totals must agree with the table lines; for example, two tables with 3
            // and 4 rows need "Tables: 2" and "Rows: 7".
            if (block.tables != static_cast<long long>(block.rows.tables.size()) ||
                block.totalRows != block.rows.total()) {
                why = "its totals do not add up";
                return false;
            }
            return true;
        }
        long long n = 0;
        if (line.substr(0, kTableLine.size()) == kTableLine) {
            line.remove_prefix(kTableLine.size());
            std::string name;
            if (!ParseName(line, name) || line.substr(0, 2) != ": " ||
                !ParseCount(line.substr(2), n)) {
                why = "a table line cannot be read";
                return false;
            }
            block.rows.add(name, n);
        } else if (line.substr(0, kTablesLine.size()) == kTablesLine &&
                   ParseCount(line.substr(kTablesLine.size()), n)) {
            block.tables = n;
            sawTables = true;
        } else if (line.substr(0, kRowsLine.size()) == kRowsLine &&
                   ParseCount(line.substr(kRowsLine.size()), n)) {
            block.totalRows = n;
            sawRows = true;
        } else if (line.substr(0, kHashLine.size()) == kHashLine &&
                   line.size() == kHashLine.size() + 16) {
            auto hex = line.substr(kHashLine.size());
            auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), block.hash, 16);
            if (ec != std::errc() || end != hex.data() + hex.size()) {
                why = "its hash cannot be read";
                return false;
            }
            sawHash = true;
        } else {
            why = "a line of it cannot be read";
            return false;
        }
    }
    why = "it is cut short";
    return false;
}

int FormatOf(std::string_view head) {
    // The mark follows the 14 header lines; only the lines before the first statement count.
    std::string_view line;
    int lines = 0;
    while (NextLine(head, line) && ++lines <= 40) {
        if (line.substr(0, kFormatMarkStart.size()) == kFormatMarkStart) {
            line.remove_prefix(kFormatMarkStart.size());
            int n = 0;
            auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
            // A later format may say something else after its number.
            return ec == std::errc() && end < line.data() + line.size() && *end == ':' ? n : 0;
        }
        if (line.substr(0, 15) == "CREATE DATABASE" || line.substr(0, 4) == "USE ") continue;
        if (!line.empty() && line[0] != ' ' && line[0] != '/' && line[0] != '*') return 0;
    }
    return 0;
}

} // namespace quorvane
