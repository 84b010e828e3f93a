#include "engine/verify/Verify.h"

#include "engine/compress/CompressedInput.h"

#include "engine/sql/DatabaseRename.h"
#include "engine/sql/ScriptLexer.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quorvane {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kHeadBytes = 64 << 10;
// A block this long is no end block (some text that merely looks like its first line).
constexpr std::size_t kMaxBlockBytes = 64 << 20;
// A line break and the start of an end block.
const std::string kSeamText = "\n" + std::string(kEndBlockStart);
const std::string_view kSeam = kSeamText;

// memmem skips through the text far faster than a search that stops at every line break.
std::size_t Find(std::string_view w, std::size_t from) {
    if (from >= w.size()) return std::string_view::npos;
#ifdef _WIN32
    return w.find(kSeam, from); // the Windows C library has no memmem
#else
    const void* hit = ::memmem(w.data() + from, w.size() - from, kSeam.data(), kSeam.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - w.data())
               : std::string_view::npos;
#endif
}

// Follows the bytes as they pass: hashes them, counts lines, keeps the head of the file, and
// keeps the last text that begins like an end block together with the hash of what precedes it.
class Scanner {
public:
    Scanner() : state_(XXH3_createState()) {
        if (!state_) throw std::bad_alloc();
        XXH3_64bits_reset(state_.get());
    }

    // The bytes are searched for a line that begins like an end block; only the last few bytes of
    // each piece wait for the next one, in case such a line starts across the seam.
    void feed(const char* p, std::size_t n) {
        if (head_.size() < kHeadBytes) head_.append(p, std::min(n, kHeadBytes - head_.size()));
        for (std::size_t k = 0; blank_ && k < n; ++k)
            if (p[k] != ' ' && p[k] != '\r' && p[k] != '\n' && p[k] != '\t') blank_ = false;
        lines_ += static_cast<long long>(std::count(p, p + n, '\n'));
        if (n > 0) lastByte_ = p[n - 1];
        work_.assign(pending_);
        work_.append(p, n);
        const long long start = bytes_ - static_cast<long long>(pending_.size());
        bytes_ += static_cast<long long>(n);
        const std::string_view w = work_;
        std::size_t hashed = 0;
        for (std::size_t at = Find(w, 0); at != std::string_view::npos; at = Find(w, at + 1)) {
            XXH3_64bits_update(state_.get(), w.data() + hashed, at + 1 - hashed);
            hashed = at + 1;
            candidate_ = true;
            block_.clear();
            blockHash_ = XXH3_64bits_digest(state_.get());
            blockStart_ = start + static_cast<long long>(hashed);
        }
        // What may be the start of such a line waits; the rest is hashed.
        const std::size_t keep = std::min(w.size() - hashed, kSeam.size() - 1);
        XXH3_64bits_update(state_.get(), w.data() + hashed, w.size() - keep - hashed);
        pending_.assign(w.substr(w.size() - keep));
        if (candidate_) {
            const long long from =
                std::max(blockStart_ + static_cast<long long>(block_.size()), start);
            const long long end = start + static_cast<long long>(w.size() - keep);
            if (end > from) {
                if (block_.size() + static_cast<std::size_t>(end - from) > kMaxBlockBytes) {
                    candidate_ = false;
                    std::string().swap(block_);
                } else {
                    block_.append(w.substr(static_cast<std::size_t>(from - start),
                                           static_cast<std::size_t>(end - from)));
                }
            }
        }
    }

    void finish(BackupCheck& c) {
        XXH3_64bits_update(state_.get(), pending_.data(), pending_.size());
        if (candidate_) block_ += pending_;
        c.bytes = bytes_;
        c.endsMidLine = bytes_ > 0 && lastByte_ != '\n';
        c.lines = lines_ + (c.endsMidLine ? 1 : 0);
        c.blank = blank_;
        c.hash = XXH3_64bits_digest(state_.get());
        c.format = FormatOf(head_);
        readHeader(c);
        c.markDamaged = c.format == 0 && c.headerOk &&
                        (head_.find("\n/* Quorvane") != std::string::npos ||
                         head_.find("\n/* Server port: ") != std::string::npos);
        if (!candidate_) return;
        // Its line: the lines of the file less those of the block.
        const long long blockLine =
            lines_ - static_cast<long long>(std::count(block_.begin(), block_.end(), '\n')) + 1;
        std::string why;
        if (ParseEndBlock(block_, c.block, why)) {
            c.hasEndBlock = true;
            c.endBlockLine = blockLine;
            c.hash = blockHash_;
        } else if (c.format > 0) {
            c.problems.push_back("The end block at line " + std::to_string(blockLine) +
                                 " cannot be read: " + why + ".");
        }
    }

    // Enough has been read to tell that the file carries no format mark, and it is not blank.
    bool unmarked() const { return head_.size() >= kHeadBytes && !blank_ && FormatOf(head_) == 0; }

private:
    void readHeader(BackupCheck& c) const {
        static const std::string kHyphens(54, '-');
        std::vector<std::string_view> l;
        std::string_view rest = head_;
        while (l.size() < 14 && !rest.empty()) {
            std::size_t nl = rest.find("\r\n");
            if (nl == std::string_view::npos) break;
            l.push_back(rest.substr(0, nl));
            rest.remove_prefix(nl + 2);
        }
        if (l.size() < 14) return;
        auto starts = [](std::string_view s, std::string_view p) {
            return s.substr(0, p.size()) == p;
        };
        auto ends = [](std::string_view s, std::string_view p) {
            return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
        };
        c.headerOk = l[0] == "/* MySQL Administrator dump 1.4" && l[1] == "  " &&
                     starts(l[2], "   Host: ") &&
                     l[2].find("    Database: ") != std::string::npos && l[3] == "   " + kHyphens &&
                     starts(l[4], "   Generated By: ") && l[5] == "   " + kHyphens + " */" &&
                     l[6].empty() && l[7] == "/*" && starts(l[8], "   Create schema ") &&
                     l[9] == "*/" && l[10].empty() &&
                     starts(l[11], "CREATE DATABASE IF NOT EXISTS ") && ends(l[11], ";") &&
                     starts(l[12], "USE ") && ends(l[12], ";") && l[13].empty();
        if (!c.headerOk) return;
        std::string_view name = l[12].substr(4, l[12].size() - 5);
        if (name.size() >= 2 && name.front() == '`' && name.back() == '`') {
            std::string out;
            for (std::size_t i = 1; i + 1 < name.size(); ++i) {
                out += name[i];
                if (name[i] == '`') ++i;
            }
            c.database = out;
        } else {
            c.database = std::string(name);
        }
    }

    struct FreeState {
        void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
    };
    std::unique_ptr<XXH3_state_t, FreeState> state_;
    std::string head_;
    std::string pending_; // the last bytes, not hashed yet
    std::string work_;
    long long bytes_ = 0;
    long long lines_ = 0;
    char lastByte_ = '\n';
    bool blank_ = true;
    bool candidate_ = false;
    std::string block_; // from the start of the last line that begins like an end block
    long long blockStart_ = 0;
    std::uint64_t blockHash_ = 0;
};

std::string Quoted(const std::string& table) {
    std::string out = "`";
    for (char c : table)
        out += c == '`' ? std::string("``") : std::string(1, c);
    return out + "`";
}

void Judge(BackupCheck& c) {
    if (c.blank) {
        c.problems.push_back("The file is empty: it holds no statement.");
        return;
    }
    if (c.markDamaged) {
        c.problems.push_back("The format mark is damaged: the file begins as a Quorvane backup, "
                             "but its mark cannot be read.");
        return;
    }
    if (c.format == 0) {
        c.problems.push_back("The file carries no format mark: it is an older backup or another "
                             "tool's script, which cannot prove that it is whole.");
        return;
    }
    if (!c.headerOk) c.problems.push_back("The header is not the one Quorvane writes.");
    if (!c.hasEndBlock) {
        if (c.problems.empty() || c.problems.back().find("end block") == std::string::npos)
            c.problems.push_back(
                "The file is incomplete: it ends at line " + std::to_string(c.lines) +
                (c.endsMidLine ? ", in the middle of that line," : "") + " without its end block.");
        return;
    }
    if (c.hash != c.block.hash)
        c.problems.push_back("The hash differs: the text before the end block is not what was "
                             "written (XXH3-64 " +
                             HashText(c.hash) + ", the end block says " + HashText(c.block.hash) +
                             ").");
    if (!c.counted) return;
    std::map<std::string, long long> listed;
    for (auto& [table, n] : c.block.rows.tables) {
        listed[table] += n;
        auto found = c.inserts.find(table);
        const long long has = found == c.inserts.end() ? 0 : found->second;
        if (has != n)
            c.problems.push_back("Table " + Quoted(table) + " has " + std::to_string(has) +
                                 " rows where " + std::to_string(n) + " were written.");
    }
    for (auto& [table, n] : c.inserts)
        if (!listed.count(table))
            c.problems.push_back("Table " + Quoted(table) + " has " + std::to_string(n) +
                                 " rows that the end block does not list.");
}

} // namespace

ByteSource OpenBackupFile(const std::string& path) {
    return OpenScriptSource(path);
}

BackupCheck CheckBackup(ByteSource source, bool countRows, Yielder* yielder) {
    BackupCheck c;
    Scanner scanner;
    auto read = [&](char* buffer, std::size_t size) {
        if (yielder) yielder->now();
        const std::size_t got = source(buffer, size);
        scanner.feed(buffer, got);
        return got;
    };
    if (countRows) {
        c.counted = true;
        ScriptLexer lexer(read, kChunk);
        // Counting needs only a statement's start: a value of any size never sits in memory.
        lexer.keepAtMost(64 << 10);
        std::string schema, table;
        QuoteRules rules;
        try {
            while (lexer.next()) {
                ++c.statements;
                const std::string& s = lexer.text();
                if (FirstKeyword(s) == "INSERT" && InsertTarget(s, schema, table))
                    ++c.inserts[table];
                rules = QuoteRulesAfter(s, rules);
                lexer.setQuoteRules(rules);
                if (yielder) yielder->maybe();
            }
        } catch (const ScriptError&) {
            // A cut file may end inside a quoted value; what follows says where it ends.
            std::vector<char> rest(kChunk);
            while (read(rest.data(), rest.size()) > 0) {
            }
        }
    } else {
        // An older backup or another tool's script has nothing to check beyond its start.
        std::vector<char> buffer(kChunk);
        while (read(buffer.data(), buffer.size()) > 0 && !scanner.unmarked()) {
        }
    }
    scanner.finish(c);
    Judge(c);
    return c;
}

BackupCheck CheckBackup(const std::string& path, bool countRows, Yielder* yielder) {
    return CheckBackup(OpenBackupFile(path), countRows, yielder);
}

BackupCheck CheckBackupStart(const std::string& path) {
    BackupCheck c;
    Scanner scanner;
    const std::string head = ReadTextStart(path, kHeadBytes);
    scanner.feed(head.data(), head.size());
    scanner.finish(c);
    // The end block is not read: the seal has vouched for everything.
    c.problems.clear();
    return c;
}

std::string RestoreRefusal(const BackupCheck& c) {
    if (c.blank) return "The file is empty: it holds no statement.";
    if ((c.format == 0 && !c.markDamaged) || c.whole()) return {};
    std::string text = c.problems.front();
    for (std::size_t i = 1; i < c.problems.size(); ++i)
        text += " " + c.problems[i];
    return text + " Nothing was restored.";
}

} // namespace quorvane
