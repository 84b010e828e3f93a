/*
 * Reads the rows of one SELECT through a prepared statement and turns each value into an SQL
 * literal for an INSERT line. The constructor prepares the query, sorts every result column into a
 * Kind, binds a buffer to each and executes the statement. After that, next() fetches one row at a
 * time, growing any text buffer that was too small. isZero() and appendLiteral() then read that
 * row's buffers. The connection, not the statement, must be closed if the reader is dropped before
 * the last row.
 */
#include "engine/backup/BinaryRows.h"

#include "engine/sql/SqlText.h"

#include <mysql.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace quorvane {

namespace {

// This is the starting size of a Text or Hex buffer; next() enlarges it for a longer value and
// keeps the larger size for later rows.
constexpr std::size_t kInitialTextBuffer = 256;

bool isBinaryString(const MYSQL_FIELD& f) {
    return f.charsetnr == 63;
}

// Writes v in decimal, padded with leading zeros to at least width digits: 7 at width 2 gives
// "07", and 12345 at width 4 stays "12345". 24 bytes hold any unsigned long long, so to_chars
// cannot run out of room.
void appendDigits(std::string& out, unsigned long long v, int width) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad)
        out += '0';
    out.append(buf, end);
}

// A zero fraction is left out, so whole seconds read "12:00:00". Any other value always gets six
// digits: 5000 microseconds gives ".005000".
void appendFraction(std::string& out, unsigned long microseconds) {
    if (microseconds == 0) return;
    out += '.';
    appendDigits(out, microseconds, 6);
}

} // namespace

// A throwing constructor never runs the destructor, so a failed prepare must close the statement
// itself before passing the error on.
BinaryRows::BinaryRows(Connection& conn, const std::string& sql) : conn_(conn) {
    stmt_ = mysql_stmt_init(conn.raw());
    if (!stmt_) conn.fail();
    try {
        prepare(sql);
    } catch (...) {
        mysql_stmt_close(stmt_);
        stmt_ = nullptr;
        throw;
    }
}

// Each column's type chooses both the C type it is fetched into and how its literal is written.
// Executing at the end leaves the statement ready for next().
void BinaryRows::prepare(const std::string& sql) {
    if (mysql_stmt_prepare(stmt_, sql.data(), sql.size()) != 0) fail();
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
    if (!meta) fail();
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    columns_.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        Column& c = columns_[i];
        // The unsigned flag matters only for the integer kinds; it decides whether the 64-bit
        // value prints as signed or unsigned.
        const bool isUnsigned = f.flags & UNSIGNED_FLAG;
        switch (f.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
            c.kind = isUnsigned ? Kind::Unsigned : Kind::Signed;
            break;
        case MYSQL_TYPE_YEAR:
            c.kind = Kind::Year;
            break;
        case MYSQL_TYPE_FLOAT:
            c.kind = Kind::Float;
            break;
        case MYSQL_TYPE_DOUBLE:
            c.kind = Kind::Double;
            break;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            c.kind = Kind::Date;
            break;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP2:
            c.kind = Kind::DateTime;
            break;
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TIME2:
            c.kind = Kind::Time;
            break;
        case MYSQL_TYPE_BIT:
        case MYSQL_TYPE_GEOMETRY:
            c.kind = Kind::Hex;
            break;
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
            // Binary strings are written as hex so that their bytes survive any character set; all
            // other strings are quoted text.
            c.kind = isBinaryString(f) ? Kind::Hex : Kind::Text;
            break;
        default: // DECIMAL and anything newer arrive as text
            c.kind = Kind::Text;
            break;
        }
    }
    mysql_free_result(meta);
    bind();
    if (mysql_stmt_execute(stmt_) != 0) fail();
    // From here on the server may still be sending rows, which the destructor has to take into
    // account.
    executed_ = true;
}

BinaryRows::~BinaryRows() {
    if (!stmt_) return;
    // Left before the last row (a failure or a cancel): closing the statement would first read
    // every remaining row of the table, so the connection is closed instead; the server then
    // stops sending and lets go of the table at once.
    if (executed_ && !finished_) conn_.close();
    mysql_stmt_close(stmt_);
}

void BinaryRows::fail() const {
    // An error that arrives while rows stream in is left on the connection, not the statement.
    if (mysql_stmt_errno(stmt_) == 0) conn_.fail();
    throw DbError(mysql_stmt_error(stmt_), mysql_stmt_errno(stmt_));
}

// Every integer width and YEAR is fetched as a 64-bit integer, DATE and DATETIME as a MYSQL_TIME,
// and strings as raw bytes. The binds point into the column buffers, so they must be rebuilt
// whenever a buffer is resized.
void BinaryRows::bind() {
    binds_.assign(columns_.size(), MYSQL_BIND{});
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        Column& c = columns_[i];
        MYSQL_BIND& b = binds_[i];
        switch (c.kind) {
        case Kind::Signed:
        case Kind::Unsigned:
        case Kind::Year:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.is_unsigned = c.kind == Kind::Unsigned;
            c.buffer.resize(sizeof(long long));
            break;
        case Kind::Float:
            b.buffer_type = MYSQL_TYPE_FLOAT;
            c.buffer.resize(sizeof(float));
            break;
        case Kind::Double:
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            c.buffer.resize(sizeof(double));
            break;
        case Kind::Date:
        case Kind::DateTime:
        case Kind::Time:
            b.buffer_type = c.kind == Kind::Time ? MYSQL_TYPE_TIME : MYSQL_TYPE_DATETIME;
            c.buffer.resize(sizeof(MYSQL_TIME));
            break;
        case Kind::Text:
        case Kind::Hex:
            b.buffer_type = MYSQL_TYPE_BLOB; // the bytes as they are
            // Buffers only grow, so a rebind after next() has enlarged one keeps the larger size.
            if (c.buffer.size() < kInitialTextBuffer) c.buffer.resize(kInitialTextBuffer);
            break;
        }
        b.buffer = c.buffer.data();
        b.buffer_length = static_cast<unsigned long>(c.buffer.size());
        b.length = &c.length;
        b.is_null = reinterpret_cast<my_bool*>(&c.isNull);
        b.error = reinterpret_cast<my_bool*>(&c.error);
    }
    if (mysql_stmt_bind_result(stmt_, binds_.data()) != 0) fail();
}

// MYSQL_NO_DATA ends the rows and marks the reader finished; 1 is an error. Any other code,
// including a truncation report, counts as a row and goes on to the loop below.
bool BinaryRows::next() {
    int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) {
        finished_ = true;
        return false;
    }
    if (rc == 1) fail();
    // Values longer than their buffer: fetch them whole, and keep the bigger buffer for the
    // rows that follow.
    bool grown = false;
    for (unsigned i = 0; i < columns_.size(); ++i) {
        Column& c = columns_[i];
        // Only a non-null string longer than its buffer is fetched again. For example, a 300-byte
        // value with a 256-byte buffer reports length 300, so the buffer grows to 300 and the
        // column is read whole from offset 0.
        if (c.isNull || (c.kind != Kind::Text && c.kind != Kind::Hex) ||
            c.length <= c.buffer.size())
            continue;
        c.buffer.resize(c.length);
        // The bind is copied so that only the new buffer pointer is changed; the whole array is
        // rebuilt by bind() just after.
        MYSQL_BIND b = binds_[i];
        b.buffer = c.buffer.data();
        b.buffer_length = static_cast<unsigned long>(c.buffer.size());
        if (mysql_stmt_fetch_column(stmt_, &b, i, 0) != 0) fail();
        grown = true;
    }
    if (grown) {
        // Rebinding must not lose the lengths just fetched.
        std::vector<unsigned long> lengths;
        for (auto& c : columns_)
            lengths.push_back(c.length);
        bind();
        for (std::size_t i = 0; i < columns_.size(); ++i)
            columns_[i].length = lengths[i];
    }
    return true;
}

// True only for a non-null value equal to zero; text counts only when it is exactly "0", and the
// other kinds never count. WriteTableSection uses this on the extra "column + 0" values to tell an
// enum's error value from its '' member.
bool BinaryRows::isZero(unsigned column) const {
    const Column& c = columns_[column];
    if (c.isNull) return false;
    switch (c.kind) {
    case Kind::Signed:
    case Kind::Unsigned:
    case Kind::Year: {
        long long v;
        // Unsigned and signed zero have the same bits, so reading both as long long is enough.
        std::memcpy(&v, c.buffer.data(), sizeof v);
        return v == 0;
    }
    case Kind::Double: {
        double v;
        std::memcpy(&v, c.buffer.data(), sizeof v);
        return v == 0;
    }
    case Kind::Text:
        return c.length == 1 && c.buffer[0] == '0';
    default:
        return false;
    }
}

// The caller must check isNull first, because the buffer is read whatever it holds. Numbers are
// quoted too: -5 is written as '-5'.
void BinaryRows::appendLiteral(std::string& out, unsigned column) const {
    const Column& c = columns_[column];
    const char* p = c.buffer.data();
    char num[64];
    switch (c.kind) {
    case Kind::Signed:
    case Kind::Unsigned: {
        // The same 64 bits print according to the column's sign: all bits set gives
        // 18446744073709551615 for Unsigned and -1 for Signed.
        long long v;
        std::memcpy(&v, p, sizeof v);
        auto [end, ec] =
            c.kind == Kind::Unsigned
                ? std::to_chars(num, num + sizeof num, static_cast<unsigned long long>(v))
                : std::to_chars(num, num + sizeof num, v);
        (void)ec;
        out += '\'';
        out.append(num, end);
        out += '\'';
        return;
    }
    case Kind::Year: {
        long long v;
        std::memcpy(&v, p, sizeof v);
        // Four digits: a bare 0 would be read back as the year 2000.
        out += '\'';
        appendDigits(out, static_cast<unsigned long long>(v), 4);
        out += '\'';
        return;
    }
    case Kind::Float:
    case Kind::Double: {
        double v;
        if (c.kind == Kind::Float) {
            float f;
            std::memcpy(&f, p, sizeof f);
            v = f; // exact; the shortest text of the double reads back to the same float
        } else {
            std::memcpy(&v, p, sizeof v);
        }
        // to_chars with no format gives the shortest text that reads back to the same double.
        auto [end, ec] = std::to_chars(num, num + sizeof num, v);
        (void)ec;
        out += '\'';
        out.append(num, end);
        out += '\'';
        return;
    }
    case Kind::Date:
    case Kind::DateTime:
    case Kind::Time: {
        MYSQL_TIME t;
        std::memcpy(&t, p, sizeof t);
        out += '\'';
        // TIME folds days into hours, so day 1 hour 10 is written "34:…". Hours take at least two
        // digits and may take more, and a negative value gets a leading minus.
        if (c.kind == Kind::Time) {
            if (t.neg) out += '-';
            appendDigits(out, static_cast<unsigned long long>(t.day) * 24 + t.hour, 2);
            out += ':';
            appendDigits(out, t.minute, 2);
            out += ':';
            appendDigits(out, t.second, 2);
            appendFraction(out, t.second_part);
        } else {
            appendDigits(out, t.year, 4);
            out += '-';
            appendDigits(out, t.month, 2);
            out += '-';
            appendDigits(out, t.day, 2);
            if (c.kind == Kind::DateTime) {
                out += ' ';
                appendDigits(out, t.hour, 2);
                out += ':';
                appendDigits(out, t.minute, 2);
                out += ':';
                appendDigits(out, t.second, 2);
                appendFraction(out, t.second_part);
            }
        }
        out += '\'';
        return;
    }
    // Only c.length bytes are written, since the buffer may be larger than the current value.
    case Kind::Text:
        AppendQuoted(out, p, c.length);
        return;
    case Kind::Hex:
        AppendHex(out, p, c.length);
        return;
    }
}

} // namespace quorvane
