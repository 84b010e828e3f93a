/*
 * Wraps MariaDB Connector/C for the engine. It parses and builds key=value connection strings,
 * opens TCP connections with a non-blocking connect loop, and runs statements and small queries.
 * ConnectionCanceller links connections to a cancel from another thread. A Scope stores the
 * canceller in a thread-local slot, open picks it up and registers its socket, and cancel signals
 * the wake pipe and shuts those sockets down. fail() and connect then report Cancelled instead of
 * a server error. The timeouts are process-wide, kept in a mutex-guarded static and read by each
 * open.
 */
#include "engine/core/Connection.h"

#include "engine/core/Yielder.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace quorvane {

namespace {

const char* const kDriver = "DRIVER={MySQL ODBC 5.1 Driver};";

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

struct MysqlLibrary {
    MysqlLibrary() { mysql_library_init(0, nullptr, nullptr); }
};

// A function-local static, so mysql_library_init runs once, on the first Connection, even with
// several threads.
void ensureLibrary() {
    static MysqlLibrary init;
    (void)init;
}

// Set by Scope and read by open; each thread has its own, so a Scope on one thread never affects
// connections opened on another.
thread_local ConnectionCanceller* tCanceller = nullptr;

std::mutex& timeoutsMutex() {
    static std::mutex m;
    return m;
}
ConnectionTimeouts& timeoutsSlot() {
    static ConnectionTimeouts t;
    return t;
}

} // namespace

// --- ConnectionCanceller

ConnectionCanceller::ConnectionCanceller() = default;
ConnectionCanceller::~ConnectionCanceller() = default;

// Only the first call signals and shuts down, thanks to exchange. Holding the mutex keeps watch
// from adding a socket between the flag and the shutdown loop, so a socket either gets shut down
// here or watch refuses it.
void ConnectionCanceller::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_.exchange(true)) return;
    // Wakes a connect in progress; the pipe stays readable from now on.
    wake_.signal();
    // A read or write blocked on the server returns at once.
    for (auto socket : sockets_)
        platform::ShutdownSocket(socket);
}

bool ConnectionCanceller::watch(platform::SocketHandle socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return false;
    sockets_.push_back(socket);
    return true;
}

void ConnectionCanceller::unwatch(platform::SocketHandle socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
}

// Scopes nest: each remembers the canceller it replaced and restores it on destruction, so they
// must end in reverse order.
ConnectionCanceller::Scope::Scope(ConnectionCanceller& canceller) : previous_(tCanceller) {
    tCanceller = &canceller;
}

ConnectionCanceller::Scope::~Scope() {
    tCanceller = previous_;
}

ConnectionCanceller* ConnectionCanceller::current() {
    return tCanceller;
}

// Values pass unchanged unless they hold ";" or begin with "{". Then they are braced with each "}"
// doubled: "a;b" gives "{a;b}", "x}y;" gives "{x}}y;}", "{abc" gives "{{abc}". An empty value
// stays empty.
std::string QuoteConnectionValue(const std::string& value) {
    if (value.find(';') == std::string::npos && (value.empty() || value.front() != '{'))
        return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

std::string BuildConnectionString(const ConnectionDetails& d) {
    return std::string(kDriver) + "SERVER=" + QuoteConnectionValue(d.server) + ";" +
           "USER=" + QuoteConnectionValue(d.user) + ";" +
           "PASSWORD=" + QuoteConnectionValue(d.password) + ";" +
           "DATABASE=" + QuoteConnectionValue(d.database) + ";" +
           "PORT=" + QuoteConnectionValue(d.port) + ";";
}

std::string BuildConnectionStringDatabaseFirst(const ConnectionDetails& d) {
    return std::string(kDriver) + "SERVER=" + QuoteConnectionValue(d.server) + ";" +
           "USER=" + QuoteConnectionValue(d.user) + ";" +
           "DATABASE=" + QuoteConnectionValue(d.database) + ";" +
           "PASSWORD=" + QuoteConnectionValue(d.password) +
           ";PORT=" + QuoteConnectionValue(d.port) + ";";
}

ConnectionDetails ParseConnectionString(const std::string& text) {
    ConnectionDetails d;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t eq = text.find('=', i);
        std::size_t semi = text.find(';', i);
        // A piece before the next ";" that holds no "=" is dropped, and so is a trailing piece
        // with no "=".
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            // A piece without "=" carries no key; skip it.
            if (semi == std::string::npos) break;
            i = semi + 1;
            continue;
        }
        // Keys are upper-cased but not trimmed, so " SERVER" matches no known key.
        std::string key = upper(text.substr(i, eq - i));
        std::size_t v = eq + 1;
        std::string value;
        // In "PWD={a;}}b};PORT=1", the braced value reads as "a;}b" and parsing resumes after the
        // next ";". Text between the closing brace and that ";" is dropped.
        if (v < n && text[v] == '{') {
            std::size_t j = v + 1;
            bool closed = false;
            while (j < n) {
                if (text[j] == '}') {
                    if (j + 1 < n && text[j + 1] == '}') {
                        value += '}';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                value += text[j++];
            }
            // With no closing brace the value runs to the end of the text, ";" included, and keeps
            // its opening brace: "PWD={ab;PORT=1" gives a password of "{ab;PORT=1".
            if (!closed) value.insert(value.begin(), '{');
            std::size_t end = text.find(';', j);
            i = end == std::string::npos ? n : end + 1;
        } else {
            std::size_t end = text.find(';', v);
            value = text.substr(v, (end == std::string::npos ? n : end) - v);
            i = end == std::string::npos ? n : end + 1;
        }
        // A key given twice keeps its last value; keys not listed here are skipped.
        if (key == "SERVER")
            d.server = value;
        else if (key == "USER" || key == "UID")
            d.user = value;
        else if (key == "PASSWORD" || key == "PWD")
            d.password = value;
        else if (key == "DATABASE")
            d.database = value;
        else if (key == "PORT")
            d.port = value;
    }
    return d;
}

// Backticks inside are doubled: a`b becomes `a``b`.
std::string QuoteIdentifier(const std::string& name) {
    std::string out = "`";
    for (char c : name) {
        out += c;
        if (c == '`') out += '`';
    }
    out += '`';
    return out;
}

// --- Result

Result::~Result() {
    if (res_) mysql_free_result(res_);
}

// The row's pointers belong to the result and change with the next fetch; NULL fields have null
// values.
bool Result::next(Row& row) {
    MYSQL_ROW r = mysql_fetch_row(res_);
    if (!r) return false;
    row.values = r;
    row.lengths = mysql_fetch_lengths(res_);
    row.count = mysql_num_fields(res_);
    return true;
}

unsigned Result::fieldCount() const {
    return mysql_num_fields(res_);
}

// --- Connection

Connection::Connection() {
    ensureLibrary();
}

Connection::~Connection() {
    close();
}

ConnectionTimeouts Connection::timeouts() {
    std::lock_guard<std::mutex> lock(timeoutsMutex());
    return timeoutsSlot();
}

void Connection::setTimeoutsForTesting(const ConnectionTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(timeoutsMutex());
    timeoutsSlot() = timeouts;
}

// Checks the cancel first, because a socket shut down by cancel makes the library report a lost
// connection.
void Connection::fail() const {
    // The server did not fail: the socket was shut down under the read.
    if (canceller_ && canceller_->cancelled()) throw Cancelled{};
    throw DbError(mysql_error(mysql_), mysql_errno(mysql_));
}

void Connection::open(const std::string& connectionString, bool selectDatabase) {
    open(ParseConnectionString(connectionString), selectDatabase);
}

void Connection::open(const ConnectionDetails& d, bool selectDatabase) {
    // Releases any earlier connection, so open can be called again on the same object.
    close();
    unsigned port = 0;
    if (!d.port.empty()) {
        // The whole text must be digits no greater than 65535: "3306x" and "70000" are refused. An
        // empty port leaves 0, which the library takes as its default.
        auto [p, ec] = std::from_chars(d.port.data(), d.port.data() + d.port.size(), port);
        if (ec != std::errc() || p != d.port.data() + d.port.size() || port > 65535)
            throw DbError("Invalid port number: \"" + d.port + "\"");
    }
    mysql_ = mysql_init(nullptr);
    if (!mysql_) throw DbError("Out of memory");
    const ConnectionTimeouts t = timeouts();
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    unsigned connectTimeout = t.connectSeconds;
    // The read timeout depends on expectLongStatements having been called before this open.
    unsigned readTimeout = longStatements_ ? t.statementReadSeconds : t.rowReadSeconds;
    unsigned writeTimeout = t.writeSeconds;
    mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(mysql_, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_optionsv(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Connects without blocking, so that a cancel can end the wait for a silent server.
    mysql_optionsv(mysql_, MYSQL_OPT_NONBLOCK, 0);
    unsigned localFiles = localRows_ ? 1 : 0;
    mysql_optionsv(mysql_, MYSQL_OPT_LOCAL_INFILE, &localFiles);
    // Installs the refusing handlers before connecting, so a server's request for a file from disk
    // is refused even when local rows are allowed.
    refuseLocalFiles();
    // A canceller is only picked up when a Scope is alive on this thread at open.
    canceller_ = ConnectionCanceller::current();
    // The protocol is forced to TCP above, so an empty server connects over TCP to localhost.
    const char* host = d.server.empty() ? "localhost" : d.server.c_str();
    const char* db = selectDatabase && !d.database.empty() ? d.database.c_str() : nullptr;
    try {
        connect(host, d, db, port);
    } catch (...) {
        // A failed connect leaves no handle behind, and isOpen stays false.
        mysql_close(mysql_);
        mysql_ = nullptr;
        throw;
    }
    const auto socket = static_cast<platform::SocketHandle>(mysql_get_socket(mysql_));
    platform::KeepAlive(socket);
    if (canceller_) {
        // A cancel that arrived after the connect finished refuses the socket; the connection is
        // closed and Cancelled thrown, so no connection escapes a cancel.
        if (!canceller_->watch(socket)) {
            close();
            throw Cancelled{};
        }
        watched_ = socket;
    }
}

void Connection::connect(const char* host, const ConnectionDetails& d, const char* db,
                         unsigned port) {
    if (canceller_ && canceller_->cancelled()) throw Cancelled{};
    MYSQL* ret = nullptr;
    int status =
        mysql_real_connect_start(&ret, mysql_, host, d.user.c_str(), d.password.c_str(), db, port,
                                 nullptr, CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS);
    // The library returns the events it waits for. This loop waits on the socket, and on the
    // canceller's wake pipe too, then hands back which events occurred until the status is 0. A
    // wait of -1 means no time limit; it is used when the library asks for no timeout.
    while (status) {
        int events = 0;
        if (status & MYSQL_WAIT_READ) events |= platform::kReadable;
        if (status & MYSQL_WAIT_WRITE) events |= platform::kWritable;
        if (status & MYSQL_WAIT_EXCEPT) events |= platform::kUrgent;
        const int wait = (status & MYSQL_WAIT_TIMEOUT)
                             ? static_cast<int>(mysql_get_timeout_value_ms(mysql_))
                             : -1;
        const int ready =
            platform::WaitSocket(static_cast<platform::SocketHandle>(mysql_get_socket(mysql_)),
                                 events, wait, canceller_ ? &canceller_->wake_ : nullptr);
        // Checked after every wait, so a cancel during a silent connect ends it at the next
        // wake-up.
        if (canceller_ && canceller_->cancelled()) throw Cancelled{};
        int event = 0;
        // Nothing ready within the wait is passed back as a timeout, which lets the library apply
        // its connect timeout.
        if (ready == 0) {
            event = MYSQL_WAIT_TIMEOUT;
        } else if (ready > 0) {
            if (ready & platform::kReadable) event |= MYSQL_WAIT_READ;
            if (ready & platform::kWritable) event |= MYSQL_WAIT_WRITE;
            if (ready & platform::kUrgent) event |= MYSQL_WAIT_EXCEPT;
        }
        status = mysql_real_connect_cont(&ret, mysql_, event);
    }
    if (!ret) throw DbError(mysql_error(mysql_), mysql_errno(mysql_));
}

void Connection::close() {
    // Unregisters before closing, so cancel never shuts down a socket number that may be reused; a
    // second call does nothing.
    if (watched_ >= 0 && canceller_) canceller_->unwatch(watched_);
    watched_ = -1;
    if (mysql_) {
        mysql_close(mysql_);
        mysql_ = nullptr;
    }
}

namespace {
// A nonzero return from init reports failure, so the library asks RefuseError for the message sent
// back instead of reading a file.
int RefuseInit(void** ptr, const char*, void*) {
    *ptr = nullptr;
    return 1;
}
int RefuseRead(void*, char*, unsigned int) {
    return -1;
}
void RefuseEnd(void*) {}
int RefuseError(void*, char* message, unsigned int size) {
    std::snprintf(message, size, "This program sends no local files");
    return CR_UNKNOWN_ERROR;
}
} // namespace

bool TransactionLost(const DbError& e) {
    constexpr unsigned kDeadlock = 1213;
    constexpr unsigned kLockWaitTimeout = 1205;
    constexpr unsigned kConnectionKilled = 1927;
    constexpr unsigned kServerShutdown = 1053;
    switch (e.code()) {
    case kDeadlock:
    case kLockWaitTimeout:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case kConnectionKilled:
    case kServerShutdown:
        return true;
    default:
        return false;
    }
}

void Connection::refuseLocalFiles() {
    if (mysql_)
        mysql_set_local_infile_handler(mysql_, RefuseInit, RefuseRead, RefuseEnd, RefuseError,
                                       nullptr);
}

// The count of statements that ran is discarded.
void Connection::execute(const std::string& sql) {
    // Drains whatever the statements returned, so the connection stays usable.
    std::size_t ran = 0;
    executeMulti(sql, ran);
}

std::vector<std::vector<std::string>> Connection::query(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) fail();
    MYSQL_RES* res = mysql_store_result(mysql_);
    // No result with a field count of 0 means the statement returns no rows, such as an UPDATE,
    // and gives an empty list. A nonzero count means fetching the rows failed.
    if (!res) {
        if (mysql_field_count(mysql_) != 0) fail();
        return {};
    }
    Result holder(res);
    std::vector<std::vector<std::string>> rows;
    Row row;
    while (holder.next(row)) {
        std::vector<std::string> r;
        r.reserve(row.count);
        for (unsigned i = 0; i < row.count; ++i)
            r.push_back(row.text(i));
        rows.push_back(std::move(r));
    }
    return rows;
}

void Connection::executeMulti(const std::string& sql, std::size_t& okCount) {
    okCount = 0;
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) fail();
    // Each statement's result is stored and freed before moving on, because the connection cannot
    // run anything else until every result is read. mysql_next_result returns 0 for another
    // result, -1 when there are no more and >0 on an error. For "A;B;C" with B failing, okCount is
    // 1 when fail throws.
    for (;;) {
        if (MYSQL_RES* r = mysql_store_result(mysql_))
            mysql_free_result(r);
        else if (mysql_field_count(mysql_) != 0)
            fail();
        ++okCount;
        int status = mysql_next_result(mysql_);
        if (status > 0) fail();
        if (status < 0) break;
    }
}

std::string Connection::escape(const std::string& s) const {
    // Escaping can at most double each byte, plus the terminating NUL.
    std::string out(s.size() * 2 + 1, '\0');
    unsigned long n = mysql_real_escape_string(mysql_, out.data(), s.data(), s.size());
    out.resize(n);
    return out;
}

unsigned long Connection::serverVersion() const {
    return mysql_get_server_version(mysql_);
}

bool TestConnection(const ConnectionDetails& d) {
    return ConnectionFailure(d).empty();
}

std::string ConnectionFailure(const ConnectionDetails& d) {
    try {
        Connection c;
        c.open(d);
        return {};
    } catch (const std::exception& e) {
        // An empty message is replaced so that a failure never reads as success; anything not
        // derived from std::exception gives the same text.
        return *e.what() ? e.what() : "unknown failure";
    } catch (...) {
        return "unknown failure";
    }
}

bool TestConnection(const std::string& connectionString) {
    return TestConnection(ParseConnectionString(connectionString));
}

} // namespace quorvane
