#pragma once
// Cuts a MySQL script into statements the way the `mariadb` command-line client does, reading
// it piece by piece so that a file of any size needs little memory.
#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane {

// Fills buffer with up to size bytes of the file and answers how many; 0 at its end. Throws
// std::runtime_error when the file cannot be read.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// A script that cannot be cut into statements: it ends inside a quoted text or a comment, or a
// DELIMITER line has no usable delimiter.
class ScriptError : public std::runtime_error {
public:
    ScriptError(const std::string& what, long long line) : std::runtime_error(what), line_(line) {}
    long long line() const { return line_; }

private:
    long long line_;
};

// How quoted text is read; the server's sql_mode decides (NO_BACKSLASH_ESCAPES, ANSI_QUOTES).
struct QuoteRules {
    bool backslashEscapes = true;
    bool ansiQuotes = false; // "..." holds a name, read like `...`
};

class ScriptLexer {
public:
    // Fills buffer with up to size bytes of the script and answers how many; 0 at its end.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    explicit ScriptLexer(Source source, std::size_t chunkSize = 1 << 20);

    // Moves to the next statement; false at the end of the script. Statements never include
    // their delimiter, dropped comments or surrounding blanks, and are never empty.
    bool next();

    const std::string& text() const { return stmt_; }
    // 1-based line of the statement's first character.
    long long line() const { return stmtLine_; }
    // The statement stopped inside an executable comment ("/*!" without its "*/"), so nothing
    // may follow it in the same request to the server.
    bool endsInsideComment() const { return endsInVersioned_; }
    // The statement keeps comments: those inside the definition of a stored program, which the
    // server stores as part of it. Such text must end its request to the server.
    bool keptComments() const { return keptComments_; }
    const std::string& delimiter() const { return delimiter_; }
    // For the statements still to come.
    void setQuoteRules(QuoteRules rules) { rules_ = rules; }
    // A statement longer than this many bytes throws a ScriptError as soon as it passes it
    // (0: no limit), so that a crafted file cannot take all the memory.
    void setStatementLimit(std::size_t bytes) {
        limit_ = bytes;
        truncate_ = false;
    }
    // Keeps at most this many bytes of each statement's text and reads on: for readers that need
    // only a statement's start.
    void keepAtMost(std::size_t bytes) {
        limit_ = bytes;
        truncate_ = true;
    }

private:
    enum class Mode { Normal, Quote, LineComment, BlockComment };

    void refill();
    // Scans the buffered input; true when a statement is complete.
    bool scan();
    bool endStatement();
    bool finish();
    // At the start of a statement: handles a DELIMITER line. -1 needs more input, 0 is not such a
    // line, 1 consumed it.
    int delimiterCommand(std::size_t& i);
    void setDelimiter(std::string d);
    void append(const char* p, std::size_t n) {
        if (stmt_.empty()) stmtLine_ = line_;
        if (limit_) {
            if (stmt_.size() + n > limit_) {
                if (!truncate_) tooLong();
                n = std::min(n, limit_ - std::min(limit_, stmt_.size()));
            }
            // Growing by doubling would hold the old text and the new at once, up to twice
            // the limit: a long statement gets room for the limit at once (pages that are never
            // written cost nothing).
            if (stmt_.size() + n > stmt_.capacity() && stmt_.size() + n > (1u << 20))
                stmt_.reserve(limit_);
        }
        stmt_.append(p, n);
    }
    [[noreturn]] void tooLong() const;
    void append(char c) { append(&c, 1); }
    void separate();
    // Whether a comment that starts now belongs to the statement's text.
    bool keepComment();

    Source source_;
    std::size_t chunk_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool started_ = false;

    std::string stmt_;
    long long stmtLine_ = 0;
    long long line_ = 1;
    Mode mode_ = Mode::Normal;
    char quote_ = 0;
    bool escape_ = false;
    long long openedAt_ = 0; // line where the open quote or comment began
    bool versioned_ = false;
    bool endsInVersioned_ = false;
    bool keep_ = false; // the current comment goes into the statement
    bool program_ = false;
    bool keptComments_ = false;
    QuoteRules rules_;
    std::size_t limit_ = 0;
    bool truncate_ = false;
    std::string delimiter_;
    std::array<bool, 256> special_{};
};

// A single-row INSERT: the text up to and including VALUES, and the one parenthesised tuple that
// is the whole rest of the statement. Tuples that call functions are not taken (their results
// could depend on the rows before them in the same statement).
struct SingleRowInsert {
    std::string_view prefix;
    std::string_view tuple;
};
// Statements holding comments are not taken.
bool SplitSingleRowInsert(std::string_view statement, SingleRowInsert& out, QuoteRules rules = {});

// The table of an INSERT statement's prefix: optional schema and name, unquoted. False when the
// prefix is not a plain "INSERT [options] [INTO] name".
bool InsertTarget(std::string_view prefix, std::string& schema, std::string& table);

// The first word of a statement in upper case, looking inside a leading executable comment.
std::string FirstKeyword(std::string_view statement);

// True when the statement holds a ";" outside quotes: several statements or a compound body.
bool HasInnerSemicolon(std::string_view statement, QuoteRules rules = {});

// True for the CREATE of a procedure, function, trigger, event or package.
bool IsProgramDefinition(std::string_view statement, QuoteRules rules = {});

} // namespace quorvane
