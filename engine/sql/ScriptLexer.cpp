/*
 * Splits an SQL script into statements while reading it in chunks, and offers text checks on
 * single statements. ScriptLexer pulls bytes from its Source into buf_ through refill. scan
 * consumes them with a mode (normal, quoted, line comment or block comment) and flags that persist
 * between refills, so a quote, comment, delimiter or DELIMITER command cut by a chunk edge is
 * resumed or waited for. Statement text gathers in stmt_ until the current delimiter; next answers
 * each non-empty statement, and finish handles the end of input. Comments are dropped except
 * inside program definitions, while executable comments stay as SQL.
 */
#include "engine/sql/ScriptLexer.h"

#include "engine/sql/SqlScan.h"

#include <cstring>

namespace quorvane {

namespace {

using namespace scan;

inline unsigned char uc(char c) {
    return static_cast<unsigned char>(c);
}

// Backticks never take backslash escapes, and neither does " when ANSI quotes make it a name
// quote; other quotes follow backslashEscapes.
bool backslashIn(char quote, QuoteRules r) {
    return r.backslashEscapes && quote != '`' && !(r.ansiQuotes && quote == '"');
}

// Index just past the quoted text that opens at i, or npos when it never closes.
std::size_t skipQuoted(std::string_view s, std::size_t i, QuoteRules r) {
    const char q = s[i++];
    const bool backslash = backslashIn(q, r);
    while (i < s.size()) {
        const char c = s[i++];
        if (c == q) return i; // a doubled quote simply opens the next quoted text
        // A backslash skips the next byte. One at the very end pushes i past the size, so the text
        // counts as unclosed.
        if (c == '\\' && backslash) ++i;
    }
    return std::string_view::npos;
}

bool startsComment(std::string_view s, std::size_t i) {
    return s[i] == '#' || (i + 1 < s.size() &&
                           ((s[i] == '/' && s[i + 1] == '*') || (s[i] == '-' && s[i + 1] == '-')));
}

} // namespace

ScriptLexer::ScriptLexer(Source source, std::size_t chunkSize)
    : source_(std::move(source)), chunk_(chunkSize ? chunkSize : 1) {
    setDelimiter(";");
}

void ScriptLexer::setDelimiter(std::string d) {
    delimiter_ = std::move(d);
    // special_ marks the bytes that stop the fast copy in Normal mode. Only the delimiter's first
    // byte is marked; the rest of a longer delimiter is matched with memcmp in scan. d must not be
    // empty.
    special_.fill(false);
    for (char c : {'\'', '"', '`', '\n', '-', '#', '/', '*'})
        special_[uc(c)] = true;
    special_[uc(delimiter_[0])] = true;
}

void ScriptLexer::refill() {
    // Drops the bytes already consumed, so buf_ holds only the unread tail, including any part
    // scan waited on, ahead of the new chunk.
    buf_.erase(0, pos_);
    pos_ = 0;
    const std::size_t have = buf_.size();
    buf_.resize(have + chunk_);
    std::size_t got = 0;
    try {
        got = source_(buf_.data() + have, chunk_);
    } catch (...) {
        buf_.resize(have);
        throw;
    }
    buf_.resize(have + got);
    // A read of zero bytes marks the end, after which scan stops waiting for more input.
    if (got == 0) eof_ = true;
}

bool ScriptLexer::next() {
    // 64u << 20 is 64 MiB; a buffer grown past that is released rather than kept for every later
    // statement.
    if (stmt_.capacity() > (64u << 20)) std::string().swap(stmt_); // after one huge statement
    stmt_.clear();
    stmtLine_ = 0;
    endsInVersioned_ = false;
    program_ = false;
    keptComments_ = false;
    // Scans what is buffered, reads more when scan needs it, and at the end lets finish answer the
    // last statement. After that, each call answers false.
    for (;;) {
        if (scan()) return true;
        if (eof_) return finish();
        refill();
    }
}

bool ScriptLexer::finish() {
    // Input that ends inside a quote or block comment is an error naming the line where it opened,
    // not a statement.
    if (mode_ == Mode::Quote) {
        const char* what = quote_ == '`'   ? "a name quoted with `"
                           : quote_ == '"' ? "a text quoted with \""
                                           : "a text quoted with '";
        throw ScriptError("The file ends inside " + std::string(what) + " that begins at line " +
                              std::to_string(openedAt_) + ".",
                          openedAt_);
    }
    if (mode_ == Mode::BlockComment)
        throw ScriptError("The file ends inside a comment that begins at line " +
                              std::to_string(openedAt_) + ".",
                          openedAt_);
    mode_ = Mode::Normal;
    return endStatement();
}

bool ScriptLexer::endStatement() {
    while (!stmt_.empty() && isBlank(stmt_.back()))
        stmt_.pop_back();
    // endsInVersioned_ tells the caller the delimiter came inside an open executable comment;
    // versioned_ is cleared for the next statement.
    endsInVersioned_ = versioned_;
    versioned_ = false;
    // A bare delimiter, as in ;;, makes an empty statement that is skipped while scanning goes on.
    if (!stmt_.empty()) return true;
    stmtLine_ = 0;
    endsInVersioned_ = false;
    return false;
}

bool ScriptLexer::keepComment() {
    keep_ = false;
    // A comment before any statement text is always dropped.
    if (stmt_.empty()) return false;
    // The keywords come first, so the start of the text tells.
    if (!program_) program_ = IsProgramDefinition(std::string_view(stmt_).substr(0, 512), rules_);
    keep_ = program_;
    keptComments_ = keptComments_ || keep_;
    return keep_;
}

void ScriptLexer::separate() {
    // A dropped comment still separates the words on either side of it.
    if (!stmt_.empty() && !isBlank(stmt_.back())) append(' ');
}

void ScriptLexer::tooLong() const {
    throw ScriptError("The statement at line " + std::to_string(stmtLine_) + " is longer than " +
                          std::to_string(limit_) +
                          " bytes, the most the server takes: raise max_allowed_packet on the "
                          "server to restore it.",
                      stmtLine_);
}

int ScriptLexer::delimiterCommand(std::size_t& i) {
    const char* p = buf_.data();
    const std::size_t n = buf_.size();
    // Answers -1 to wait for more input, 0 for no command and 1 once the command is read. Ten
    // bytes are needed to see the nine letters and what follows, unless the input has ended.
    if (n - i < 10 && !eof_) return -1;
    if (n - i < 9 || !sameWord(std::string_view(p + i, 9), "delimiter")) return 0;
    if (n - i > 9 && !isBlank(p[i + 9])) return 0;
    const void* nl = std::memchr(p + i, '\n', n - i);
    // The whole line must be buffered, since the argument runs to the line end.
    if (!nl && !eof_) return -1;
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : n;
    std::string_view arg(p + i + 9, end - i - 9);
    std::size_t a = skipBlanks(arg, 0);
    arg.remove_prefix(a);
    std::string d;
    // A quoted argument runs to its closing quote, or to the line end if none; a bare one stops at
    // the first blank. DELIMITER $$ sets "$$".
    if (!arg.empty() && (arg[0] == '\'' || arg[0] == '"' || arg[0] == '`')) {
        std::size_t close = arg.find(arg[0], 1);
        d.assign(
            arg.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    } else {
        std::size_t k = 0;
        while (k < arg.size() && !isBlank(arg[k]))
            ++k;
        d.assign(arg.substr(0, k));
    }
    if (d.empty())
        throw ScriptError("DELIMITER at line " + std::to_string(line_) +
                              " must be followed by a delimiter character or string.",
                          line_);
    if (d.find('\\') != std::string::npos)
        throw ScriptError("The DELIMITER at line " + std::to_string(line_) +
                              " cannot contain a backslash character.",
                          line_);
    setDelimiter(std::move(d));
    i = end; // the line break is read as a blank
    return 1;
}

bool ScriptLexer::scan() {
    if (!started_) {
        // The byte order mark is checked once, at the very start, and needs three bytes unless the
        // input is shorter.
        if (buf_.size() - pos_ < 3 && !eof_) return false;
        if (buf_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) pos_ += 3; // a UTF-8 byte order mark
        started_ = true;
    }
    const char* p = buf_.data();
    const std::size_t n = buf_.size();
    std::size_t i = pos_;
    // Leaves the rest for the next call, once more input has arrived.
    auto wait = [&](std::size_t at) {
        pos_ = at;
        return false;
    };
    while (i < n) {
        switch (mode_) {
        case Mode::Quote: {
            // escape_ survives a refill, so a backslash ending one chunk still escapes the first
            // byte of the next.
            if (escape_) {
                escape_ = false;
                if (p[i] == '\n') ++line_;
                append(p[i++]);
                break;
            }
            const bool backslash = backslashIn(quote_, rules_);
            std::size_t j = i;
            // Copies a run up to the quote, a line break or an escaping backslash in one step;
            // line breaks inside quotes still count lines.
            while (j < n && p[j] != quote_ && p[j] != '\n' && !(backslash && p[j] == '\\'))
                ++j;
            append(p + i, j - i);
            i = j;
            if (i == n) break;
            const char c = p[i++];
            append(c);
            // A doubled quote closes the text here, and its second byte opens a new quoted text
            // from Normal mode.
            if (c == '\n')
                ++line_;
            else if (c == quote_)
                mode_ = Mode::Normal;
            else
                escape_ = true;
            break;
        }
        case Mode::LineComment: {
            const void* nl = std::memchr(p + i, '\n', n - i);
            const std::size_t end =
                nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : n;
            // Without keep_ the comment's text is skipped.
            if (keep_) append(p + i, end - i);
            i = end;
            if (nl) mode_ = Mode::Normal; // the line break itself still counts
            break;
        }
        case Mode::BlockComment: {
            std::size_t j = i;
            while (j < n && p[j] != '*' && p[j] != '\n')
                ++j;
            if (keep_) append(p + i, j - i);
            if (j == n) {
                i = n;
                break;
            }
            if (p[j] == '\n') {
                ++line_;
                if (keep_) append('\n');
                i = j + 1;
                break;
            }
            // A '*' as the last buffered byte waits for the next one, to see whether it closes the
            // comment.
            if (j + 1 == n && !eof_) return wait(j);
            if (j + 1 < n && p[j + 1] == '/') {
                mode_ = Mode::Normal;
                i = j + 2;
                if (keep_)
                    append("*/", 2);
                else
                    separate();
            } else {
                if (keep_) append('*');
                i = j + 1;
            }
            break;
        }
        case Mode::Normal: {
            // Blanks and line breaks before a statement are not stored, so stmt_ starts at its
            // first word, and a DELIMITER command is recognised only there.
            if (stmt_.empty()) {
                const char c = p[i];
                if (c == '\n') {
                    ++line_;
                    ++i;
                    break;
                }
                if (isBlank(c)) {
                    ++i;
                    break;
                }
                if (c == 'd' || c == 'D') {
                    int r = delimiterCommand(i);
                    if (r < 0) return wait(i);
                    if (r > 0) break;
                }
            }
            std::size_t j = i;
            // Copies a run of ordinary bytes at once.
            while (j < n && !special_[uc(p[j])])
                ++j;
            if (j > i) {
                append(p + i, j - i);
                i = j;
                break;
            }
            const char c = p[i];
            if (c == delimiter_[0]) {
                const std::size_t d = delimiter_.size();
                // A possible delimiter cut by the chunk edge waits for the rest. A first byte that
                // does not begin the full delimiter falls through and is handled as an ordinary
                // byte below.
                if (n - i < d && !eof_) return wait(i);
                if (n - i >= d && std::memcmp(p + i, delimiter_.data(), d) == 0) {
                    i += d;
                    if (endStatement()) {
                        pos_ = i;
                        return true;
                    }
                    break;
                }
            }
            switch (c) {
            case '\n':
                ++line_;
                append(c);
                ++i;
                break;
            case '\'':
            case '"':
            case '`':
                mode_ = Mode::Quote;
                quote_ = c;
                // openedAt_ lets finish name the line of an unclosed quote.
                openedAt_ = line_;
                append(c);
                ++i;
                break;
            case '#':
                if (keepComment()) append(c);
                mode_ = Mode::LineComment;
                ++i;
                break;
            case '-':
                // "--" starts a comment only when a blank, a control character or the end follows.
                if (n - i < 3 && !eof_) return wait(i);
                if (i + 1 < n && p[i + 1] == '-' && (i + 2 == n || uc(p[i + 2]) <= ' ')) {
                    if (keepComment()) append("--", 2);
                    mode_ = Mode::LineComment;
                    i += 2;
                } else {
                    append(c);
                    ++i;
                }
                break;
            case '/':
                if (n - i < 4 && !eof_) return wait(i);
                if (i + 1 < n && p[i + 1] == '*') {
                    std::size_t k = 0;
                    if (i + 2 < n && p[i + 2] == '!')
                        k = 3;
                    else if (i + 3 < n && p[i + 2] == 'M' && p[i + 3] == '!')
                        k = 4;
                    if (k) {
                        // Executable comments are SQL for the server to judge.
                        append(p + i, k);
                        versioned_ = true;
                        i += k;
                    } else {
                        if (keepComment()) append("/*", 2);
                        mode_ = Mode::BlockComment;
                        openedAt_ = line_;
                        i += 2;
                    }
                } else {
                    append(c);
                    ++i;
                }
                break;
            case '*':
                // A '*' outside an executable comment is ordinary SQL, such as multiplication.
                if (versioned_) {
                    if (n - i < 2 && !eof_) return wait(i);
                    if (i + 1 < n && p[i + 1] == '/') {
                        append("*/", 2);
                        versioned_ = false;
                        i += 2;
                        break;
                    }
                }
                append(c);
                ++i;
                break;
            default:
                append(c);
                ++i;
                break;
            }
            break;
        }
        }
    }
    pos_ = i;
    return false;
}

bool SplitSingleRowInsert(std::string_view s, SingleRowInsert& out, QuoteRules rules) {
    // The text must start with the word insert itself, not a longer word such as inserted.
    if (s.size() < 6 || !sameWord(s.substr(0, 6), "insert") || (s.size() > 6 && isWordChar(s[6])))
        return false;
    std::size_t i = 6;
    std::size_t valuesEnd = std::string_view::npos;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '`') {
            i = skipQuoted(s, i, rules);
            if (i == std::string_view::npos) return false;
        } else if (startsComment(s, i)) {
            return false;
        } else if (isWordChar(c)) {
            std::size_t j = wordEnd(s, i);
            std::string_view word = s.substr(i, j - i);
            // Stops at the first VALUE or VALUES outside quotes. INSERT ... SELECT, INSERT ...
            // SET, a comment or a semicolon before it gives up.
            if (sameWord(word, "values") || sameWord(word, "value")) {
                valuesEnd = j;
                break;
            }
            if (sameWord(word, "select") || sameWord(word, "set")) return false;
            i = j;
        } else if (c == ';') {
            return false;
        } else {
            ++i;
        }
    }
    if (valuesEnd == std::string_view::npos) return false;
    const std::size_t open = skipBlanks(s, valuesEnd);
    if (open >= s.size() || s[open] != '(') return false;
    std::size_t k = open + 1;
    while (k < s.size()) {
        const char c = s[k];
        if (c == '\'' || c == '"' || c == '`') {
            k = skipQuoted(s, k, rules);
            if (k == std::string_view::npos) return false;
            continue;
        }
        // A nested parenthesis, as in VALUES (NOW()), rejects the statement, as does a semicolon
        // or comment inside the row.
        if (c == '(' || c == ';' || startsComment(s, k)) return false;
        if (c == ')') break;
        ++k;
    }
    // The closing parenthesis must end the statement apart from blanks, so VALUES (1),(2) is
    // rejected. For INSERT INTO t VALUES (1,'a'), prefix is INSERT INTO t VALUES and tuple is
    // (1,'a').
    if (k >= s.size() || skipBlanks(s, k + 1) != s.size()) return false;
    out.prefix = s.substr(0, valuesEnd);
    out.tuple = s.substr(open, k + 1 - open);
    return true;
}

bool InsertTarget(std::string_view s, std::string& schema, std::string& table) {
    std::size_t i = skipBlanks(s, 0);
    std::size_t end = wordEnd(s, i);
    if (!sameWord(s.substr(i, end - i), "insert")) return false;
    i = skipBlanks(s, end);
    // Skips any number of priority and IGNORE modifiers.
    for (;;) {
        end = wordEnd(s, i);
        std::string_view w = s.substr(i, end - i);
        if (!(sameWord(w, "low_priority") || sameWord(w, "delayed") ||
              sameWord(w, "high_priority") || sameWord(w, "ignore")))
            break;
        i = skipBlanks(s, end);
    }
    if (sameWord(s.substr(i, end - i), "into")) i = skipBlanks(s, end);
    std::string first = identifier(s, i);
    if (first.empty()) return false;
    // Blanks may surround the dot, so INSERT IGNORE INTO db . t gives schema db and table t; an
    // unqualified name leaves schema empty.
    std::size_t dot = skipBlanks(s, i);
    if (dot < s.size() && s[dot] == '.') {
        i = skipBlanks(s, dot + 1);
        std::string second = identifier(s, i);
        if (second.empty()) return false;
        schema = std::move(first);
        table = std::move(second);
    } else {
        schema.clear();
        table = std::move(first);
    }
    return true;
}

std::string FirstKeyword(std::string_view s) {
    const std::size_t i = statementStart(s);
    std::size_t end = wordEnd(s, i);
    std::string word(s.substr(i, end - i));
    // Upper-cases ASCII letters only; an empty string comes back when no word starts there.
    for (char& c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return word;
}

bool HasInnerSemicolon(std::string_view s, QuoteRules rules) {
    std::size_t i = 0;
    // Looks for ';' outside quoted text; a quote that never closes answers false.
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '`') {
            i = skipQuoted(s, i, rules);
            if (i == std::string_view::npos) return false;
        } else if (c == ';') {
            return true;
        } else {
            ++i;
        }
    }
    return false;
}

bool IsProgramDefinition(std::string_view s, QuoteRules rules) {
    if (FirstKeyword(s) != "CREATE") return false;
    std::size_t i = 0;
    // Any word procedure, function, trigger, event or package outside quotes counts wherever it
    // comes, as in CREATE DEFINER=`u` PROCEDURE p; words inside quotes are skipped.
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '`') {
            i = skipQuoted(s, i, rules);
            if (i == std::string_view::npos) return false;
        } else if (isWordChar(c)) {
            std::size_t j = wordEnd(s, i);
            std::string_view w = s.substr(i, j - i);
            for (const char* kind : {"procedure", "function", "trigger", "event", "package"})
                if (sameWord(w, kind)) return true;
            i = j;
        } else {
            ++i;
        }
    }
    return false;
}

} // namespace quorvane
