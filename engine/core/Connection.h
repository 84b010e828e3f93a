#pragma once
#include "engine/platform/Platform.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

// After a deadlock, a lock wait timeout or a lost connection the statements sent since the last
// commit may be gone with the transaction.
bool TransactionLost(const DbError& e);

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

// Lets another thread break off what the connections opened on one thread are waiting for: a
// connect or a read in progress ends at once, and the failure that causes is taken as a cancel
// (Cancelled, see Yielder.h), not as an error of the server.
class ConnectionCanceller {
public:
    ConnectionCanceller();
    ~ConnectionCanceller();
    ConnectionCanceller(const ConnectionCanceller&) = delete;
    ConnectionCanceller& operator=(const ConnectionCanceller&) = delete;

    // From any thread; stays cancelled.
    void cancel();
    bool cancelled() const { return cancelled_; }

    // Connections opened on the calling thread while a Scope lives answer to this canceller.
    class Scope {
    public:
        explicit Scope(ConnectionCanceller& canceller);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ConnectionCanceller* previous_;
    };
    static ConnectionCanceller* current();

private:
    friend class Connection;
    bool watch(platform::SocketHandle socket); // false when already cancelled
    void unwatch(platform::SocketHandle socket);

    std::mutex mutex_;
    std::vector<platform::SocketHandle> sockets_;
    std::atomic<bool> cancelled_{false};
    platform::Wakeup wake_;
};

// How long a connection waits for the server before it takes it for gone.
struct ConnectionTimeouts {
    unsigned connectSeconds = 10;
    // A backup reads metadata and streams rows: the server answers at once and keeps sending,
    // so two minutes of silence mean it has stopped.
    unsigned rowReadSeconds = 120;
    // A restore statement may build an index or commit a large transaction for many minutes
    // without a byte; an hour of silence means a stopped server. TCP keepalive finds a vanished
    // host or network within about two minutes, and the user can cancel at any moment.
    unsigned statementReadSeconds = 3600;
    unsigned writeSeconds = 120;
};

// A client connection over MariaDB Connector/C. Always TCP to SERVER:PORT, utf8mb4,
// TCP keepalive, bounded connect, read and write times.
class Connection {
public:
    static constexpr unsigned kConnectTimeoutSeconds = 10;

    static ConnectionTimeouts timeouts();
    // Shorter waits, so that a test of a silent server need not wait minutes.
    static void setTimeoutsForTesting(const ConnectionTimeouts& timeouts);

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens with the given connection string; selectDatabase=false connects without a default
    // database (a restore must work when the database is gone).
    void open(const std::string& connectionString, bool selectDatabase = true);
    void open(const ConnectionDetails& d, bool selectDatabase = true);
    // Before open: statements may run for a long time without a byte from the server (a
    // restore), rather than stream rows (a backup).
    void expectLongStatements() { longStatements_ = true; }
    // Before open: the connection may send rows as LOAD DATA LOCAL text (see RowLoad). It never
    // sends a file from disk: a server's request for one is refused.
    void allowLocalRows() { localRows_ = true; }
    bool localRowsAllowed() const { return localRows_ && mysql_ != nullptr; }
    // Refuses every request for a local file (after RowLoad has answered one).
    void refuseLocalFiles();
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
    void connect(const char* host, const ConnectionDetails& d, const char* db, unsigned port);

    st_mysql* mysql_ = nullptr;
    ConnectionCanceller* canceller_ = nullptr;
    platform::SocketHandle watched_ = -1;
    bool longStatements_ = false;
    bool localRows_ = false;
};

// Opens a connection from the five details and answers whether that worked. No message,
// no retry, no statement; nothing is left open.
bool TestConnection(const ConnectionDetails& d);
// Why a connection with these details fails, in the server's or the client library's words;
// empty when it succeeds.
std::string ConnectionFailure(const ConnectionDetails& d);
bool TestConnection(const std::string& connectionString);

std::string QuoteIdentifier(const std::string& name);

} // namespace quorvane
