#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct st_mysql;
struct st_mysql_res;

namespace quorvane {

// The five connection details, always as typed.
struct ConnectionDetails {
    std::string server;
    std::string user;
    std::string password;
    std::string database;
    std::string port;
};

// DRIVER, SERVER, USER, PASSWORD, DATABASE, PORT: the connection window's order.
std::string BuildConnectionString(const ConnectionDetails& d);
// DRIVER, SERVER, USER, DATABASE, PASSWORD, PORT: the main window's order.
std::string BuildConnectionStringDatabaseFirst(const ConnectionDetails& d);
// Keys in any order and case; a value in braces may hold ";" ("}}" is a literal "}").
// Unknown keys are ignored.
ConnectionDetails ParseConnectionString(const std::string& text);
// A value is put in braces only when it holds ";" or begins with "{".
std::string QuoteConnectionValue(const std::string& value);

class DbError : public std::runtime_error {
public:
    DbError(const std::string& what, unsigned code = 0) : std::runtime_error(what), code_(code) {}
    unsigned code() const { return code_; }

private:
    unsigned code_;
};

// One row of a result: pointers stay valid until the next fetch.
struct Row {
    char** values = nullptr;
    unsigned long* lengths = nullptr;
    unsigned count = 0;
    bool isNull(unsigned i) const { return values[i] == nullptr; }
    std::string text(unsigned i) const {
        return values[i] ? std::string(values[i], lengths[i]) : std::string();
    }
};

class Result {
public:
    explicit Result(st_mysql_res* res) : res_(res) {}
    Result(Result&& o) noexcept : res_(o.res_) { o.res_ = nullptr; }
    Result& operator=(Result&&) = delete;
    ~Result();
    bool next(Row& row);
    unsigned fieldCount() const;
    st_mysql_res* raw() const { return res_; }

private:
    st_mysql_res* res_;
};

// A client connection over MariaDB Connector/C. Always TCP to SERVER:PORT, utf8mb4,
// a bounded connect time and no limit on long reads.
class Connection {
public:
    static constexpr unsigned kConnectTimeoutSeconds = 10;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens with the given connection string; selectDatabase=false connects without a default
    // database (a restore must work when the database is gone).
    void open(const std::string& connectionString, bool selectDatabase = true);
    void open(const ConnectionDetails& d, bool selectDatabase = true);
    void close();
    bool isOpen() const { return mysql_ != nullptr; }

    void execute(const std::string& sql);
    // All rows fetched at once; for small listings.
    std::vector<std::vector<std::string>> query(const std::string& sql);
    // Runs several statements at once and drains all their results; throws on the first error
    // after okCount statements have succeeded.
    void executeMulti(const std::string& sql, std::size_t& okCount);
    std::string escape(const std::string& s) const;
    unsigned long serverVersion() const;
    st_mysql* raw() const { return mysql_; }

    [[noreturn]] void fail() const;

private:
    st_mysql* mysql_ = nullptr;
};

// Opens a connection from the five details and answers whether that worked. No message,
// no retry, no statement; nothing is left open.
bool TestConnection(const ConnectionDetails& d);
bool TestConnection(const std::string& connectionString);

std::string QuoteIdentifier(const std::string& name);

} // namespace quorvane
