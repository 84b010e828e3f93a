#pragma once
#include "engine/core/Connection.h"

#include <string>
#include <vector>

struct st_mysql_stmt;
struct st_mysql_bind;

namespace quorvane {

// Streams a query's rows in the server's binary form and writes each value as SQL text.
// Numbers, dates and times arrive as values instead of text, which takes their formatting off
// the server (the usual bottleneck of a backup) and onto this client.
class BinaryRows {
public:
    BinaryRows(Connection& conn, const std::string& sql);
    ~BinaryRows();
    BinaryRows(const BinaryRows&) = delete;
    BinaryRows& operator=(const BinaryRows&) = delete;

    unsigned columnCount() const { return static_cast<unsigned>(columns_.size()); }
    // False at the end of the rows; throws on failure.
    bool next();
    bool isNull(unsigned column) const { return columns_[column].isNull; }
    // Whether the current row's value is the number 0 (not NULL).
    bool isZero(unsigned column) const;
    // Appends the current row's value of the column as an SQL literal (not NULL).
    void appendLiteral(std::string& out, unsigned column) const;

private:
    enum class Kind { Signed, Unsigned, Float, Double, Date, DateTime, Time, Year, Text, Hex };
    struct Column {
        Kind kind;
        std::vector<char> buffer;
        unsigned long length = 0;
        char isNull = 0;
        char error = 0;
    };
    [[noreturn]] void fail() const;
    void bind();
    void prepare(const std::string& sql);

    Connection& conn_;
    st_mysql_stmt* stmt_ = nullptr;
    std::vector<Column> columns_;
    std::vector<st_mysql_bind> binds_;
    bool executed_ = false;
    bool finished_ = false;
};

} // namespace quorvane
