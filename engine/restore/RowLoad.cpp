#include "engine/restore/RowLoad.h"

#include "engine/restore/StatementRoute.h"
#include "engine/sql/SqlScan.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace quorvane {

namespace {

using namespace scan;

// The name of the rows' file in our LOAD DATA statements; the server asks for it by this name.
constexpr const char* kFeedName = "quorvane-rows";

// Character sets in which every byte below 0x80 is a character of its own, so that a quote or a
// backslash in a string is always one.
bool SingleByteAscii(std::string_view cs) {
    for (const char* ok : {"utf8mb4", "utf8mb3", "utf8", "latin1", "ascii", "binary"})
        if (cs == ok) return true;
    return false;
}

// Column types that keep bytes as they are: a hex literal and the same bytes as text store the
// same there.
bool BytesType(std::string_view type) {
    for (const char* t : {"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob",
                          "bit", "geometry", "point", "linestring", "polygon", "multipoint",
                          "multilinestring", "multipolygon", "geometrycollection"})
        if (type == t) return true;
    return false;
}

// Bytes that LOAD DATA's text needs escaped (tab, newline, backslash) or that end a quoted run.
struct Specials {
    std::array<bool, 256> plain{};
    explicit Specials(char quote) {
        plain.fill(true);
        plain[static_cast<unsigned char>(quote)] = false;
        plain['\t'] = plain['\n'] = plain['\\'] = false;
    }
};

void Emit(std::string& out, char c) {
    switch (c) {
    case '\\':
        out += "\\\\";
        break;
    case '\t':
        out += "\\t";
        break;
    case '\n':
        out += "\\n";
        break;
    default:
        out += c;
    }
}

// The quoted text opening at i, as LOAD DATA text; i moves past it.
bool QuotedValue(std::string_view s, std::size_t& i, QuoteRules r, std::string& out) {
    static const Specials single('\''), dbl('"');
    const char q = s[i++];
    const auto& plain = (q == '\'' ? single : dbl).plain;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t j = i;
        while (j < n && plain[static_cast<unsigned char>(s[j])])
            ++j;
        out.append(s.data() + i, j - i);
        if (j >= n) return false;
        const char c = s[j];
        if (c == q) {
            if (j + 1 < n && s[j + 1] == q) { // a doubled quote stands for itself
                Emit(out, q);
                i = j + 2;
                continue;
            }
            i = j + 1;
            return true;
        }
        if (c == '\\' && r.backslashEscapes) {
            if (j + 1 >= n) return false;
            const char e = s[j + 1];
            i = j + 2;
            switch (e) {
            case '0':
                out += '\0';
                break;
            case 'b':
                out += '\b';
                break;
            case 'n':
                out += "\\n";
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += "\\t";
                break;
            case 'Z':
                out += '\x1a';
                break;
            case '%':
            case '_':
                // The server keeps the backslash of these two (they are LIKE's wildcards).
                out += "\\\\";
                out += e;
                break;
            default:
                Emit(out, e);
            }
            continue;
        }
        Emit(out, c);
        i = j + 1;
    }
    return false;
}

struct HexDigits {
    std::array<signed char, 256> value{};
    HexDigits() {
        value.fill(-1);
        for (int d = 0; d < 10; ++d)
            value['0' + d] = static_cast<signed char>(d);
        for (int d = 0; d < 6; ++d)
            value['a' + d] = value['A' + d] = static_cast<signed char>(10 + d);
    }
};

// Hex digits as the bytes they stand for; an odd count gets a leading zero, as the server reads it.
bool HexValue(std::string_view digits, std::string& out) {
    static const HexDigits hex;
    auto digit = [&](std::size_t k) { return hex.value[static_cast<unsigned char>(digits[k])]; };
    const std::size_t start = out.size();
    // Two digits make one byte, which takes at most two characters.
    out.resize(start + digits.size() + 1);
    char* w = out.data() + start;
    auto put = [&](int byte) {
        const char c = static_cast<char>(byte);
        if (c == '\\' || c == '\t' || c == '\n') {
            *w++ = '\\';
            *w++ = c == '\\' ? '\\' : c == '\t' ? 't' : 'n';
        } else {
            *w++ = c;
        }
    };
    std::size_t k = 0;
    bool ok = true;
    if (digits.size() % 2 == 1) {
        const int d = digit(0);
        ok = d >= 0;
        put(d);
        k = 1;
    }
    for (; ok && k < digits.size(); k += 2) {
        const int hi = digit(k), lo = digit(k + 1);
        ok = hi >= 0 && lo >= 0;
        put(hi * 16 + lo);
    }
    out.resize(ok ? static_cast<std::size_t>(w - out.data()) : start);
    return ok;
}

// The rows' text, handed to the server as it asks for it.
struct Feed {
    std::string_view text;
    std::size_t at = 0;
    bool asked = false;
};

int FeedInit(void** ptr, const char* name, void* user) {
    *ptr = user;
    auto* feed = static_cast<Feed*>(user);
    if (!feed || std::strcmp(name, kFeedName) != 0) return 1;
    feed->at = 0;
    feed->asked = true;
    return 0;
}

int FeedRead(void* ptr, char* buffer, unsigned int size) {
    auto* feed = static_cast<Feed*>(ptr);
    const std::size_t n = std::min<std::size_t>(size, feed->text.size() - feed->at);
    std::memcpy(buffer, feed->text.data() + feed->at, n);
    feed->at += n;
    return static_cast<int>(n);
}

void FeedEnd(void*) {}

int FeedError(void*, char* message, unsigned int size) {
    std::snprintf(message, size, "The server asked for a file other than the rows being loaded");
    return CR_UNKNOWN_ERROR;
}

} // namespace

std::optional<LoadPlan> PlanLoad(Connection& conn, std::string_view insertPrefix,
                                 QuoteRules rules) {
    if (!conn.localRowsAllowed()) return std::nullopt;
    InsertShape shape;
    if (!ParseInsertShape(insertPrefix.substr(statementStart(insertPrefix)), rules, shape) ||
        skipBlanks(insertPrefix, statementStart(insertPrefix) + shape.rowsAt) !=
            insertPrefix.size())
        return std::nullopt;
    try {
        auto session = conn.query("SELECT @@local_infile, @@character_set_client, "
                                  "@@character_set_client = @@character_set_connection");
        if (session.size() != 1 || session[0][0] != "1" || session[0][2] != "1" ||
            !SingleByteAscii(session[0][1]))
            return std::nullopt;
        const std::string schema = shape.schema.empty() ? std::string("DATABASE()")
                                                        : "'" + conn.escape(shape.schema) + "'";
        auto columns = conn.query("SELECT COLUMN_NAME, DATA_TYPE, EXTRA LIKE '%INVISIBLE%' FROM "
                                  "information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                                  schema + " AND TABLE_NAME = '" + conn.escape(shape.table) +
                                  "' ORDER BY ORDINAL_POSITION");
        if (columns.empty()) return std::nullopt;
        LoadPlan plan;
        std::string list;
        if (shape.columns.empty()) {
            for (auto& c : columns)
                if (c[2] != "1") plan.hexField.push_back(BytesType(c[1]));
        } else {
            for (const std::string& name : shape.columns) {
                auto c = std::find_if(columns.begin(), columns.end(),
                                      [&](auto& col) { return sameName(col[0], name); });
                if (c == columns.end()) return std::nullopt;
                plan.hexField.push_back(BytesType((*c)[1]));
                list += (list.empty() ? " (" : ", ") + QuoteIdentifier(name);
            }
            list += ")";
        }
        const std::string table =
            (shape.schema.empty() ? "" : QuoteIdentifier(shape.schema) + ".") +
            QuoteIdentifier(shape.table);
        // Tab, newline and backslash spelled so that the statement reads the same whether or
        // not the session takes backslash escapes.
        plan.statement = std::string("LOAD DATA LOCAL INFILE '") + kFeedName + "' INTO TABLE " +
                         table + " CHARACTER SET " + session[0][1] +
                         " FIELDS TERMINATED BY '\t' ENCLOSED BY '' ESCAPED BY '" +
                         (rules.backslashEscapes ? "\\\\" : "\\") +
                         "' LINES STARTING BY '' TERMINATED BY '\n'" + list;
        return plan;
    } catch (const DbError&) {
        return std::nullopt; // the INSERTs will tell what is wrong
    }
}

bool AppendLoadLine(std::string& out, std::string_view s, QuoteRules rules,
                    const std::vector<bool>& hexField) {
    const std::size_t mark = out.size();
    auto fail = [&] {
        out.resize(mark);
        return false;
    };
    std::size_t i = skipBlanks(s, 0);
    if (i >= s.size() || s[i] != '(') return fail();
    std::size_t field = 0;
    for (;;) {
        i = skipBlanks(s, i + 1);
        if (i >= s.size() || field >= hexField.size()) return fail();
        const char c = s[i];
        if (c == '\'' || (c == '"' && !rules.ansiQuotes)) {
            if (!QuotedValue(s, i, rules, out)) return fail();
        } else if (isWordChar(c)) {
            const std::size_t end = wordEnd(s, i);
            const std::string_view word = s.substr(i, end - i);
            if (sameWord(word, "null")) {
                out += "\\N";
                i = end;
            } else if (hexField[field] && word.size() > 2 && word[0] == '0' && word[1] == 'x') {
                if (!HexValue(word.substr(2), out)) return fail();
                i = end;
            } else if (hexField[field] && word.size() == 1 && lower(c) == 'x' && end < s.size() &&
                       s[end] == '\'') {
                const std::size_t close = s.find('\'', end + 1);
                if (close == std::string_view::npos || (close - end - 1) % 2 != 0 ||
                    !HexValue(s.substr(end + 1, close - end - 1), out))
                    return fail();
                i = close + 1;
            } else {
                return fail();
            }
        } else {
            return fail();
        }
        ++field;
        i = skipBlanks(s, i);
        if (i < s.size() && s[i] == ',') {
            out += '\t';
            continue;
        }
        if (i < s.size() && s[i] == ')') break;
        return fail();
    }
    // A count the table does not have is left to the INSERT to report.
    if (field != hexField.size() || skipBlanks(s, i + 1) != s.size()) return fail();
    out += '\n';
    return true;
}

LoadResult LoadRows(Connection& conn, const LoadPlan& plan, std::string_view text) {
    conn.execute("SAVEPOINT quorvane_rows");
    MYSQL* m = conn.raw();
    Feed feed{text};
    mysql_set_local_infile_handler(m, FeedInit, FeedRead, FeedEnd, FeedError, &feed);
    const int rc = mysql_real_query(m, plan.statement.data(), plan.statement.size());
    conn.refuseLocalFiles();
    if (rc != 0) {
        const DbError e(mysql_error(m), mysql_errno(m));
        if (TransactionLost(e)) throw e;
        conn.execute("ROLLBACK TO SAVEPOINT quorvane_rows");
        return LoadResult::Failed;
    }
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    // The server takes LOCAL rows it cannot store as warnings and goes on (it cannot stop the
    // client sending): any warning means the INSERTs might have ended otherwise.
    if (!feed.asked || feed.at != text.size() || mysql_warning_count(m) != 0) {
        conn.execute("ROLLBACK TO SAVEPOINT quorvane_rows");
        return feed.asked ? LoadResult::Warned : LoadResult::Failed;
    }
    return LoadResult::Loaded;
}

} // namespace quorvane
