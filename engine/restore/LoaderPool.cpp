#include "engine/restore/LoaderPool.h"

#include "engine/restore/StatementRoute.h"
#include "engine/sql/SqlScan.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quorvane {

namespace {

constexpr std::size_t kDefaultChunk = 1 << 20;
// Statements travel to a loader in batches of about this size.
constexpr std::size_t kBatchBytes = 256 << 10;
// A loader's queue holds about this many chunks before the reader waits for it.
constexpr std::size_t kQueuedChunks = 2;
constexpr auto kNoField = std::string_view::npos;
constexpr auto kCommitIdleAfter = std::chrono::milliseconds(200);

enum class TaskKind { Statements, Session, Flush, Finish, Rules, Forget };

struct Piece {
    std::size_t offset, length;
    long long line;
    bool last;
};

struct Task {
    TaskKind kind = TaskKind::Statements;
    std::string text;
    std::vector<Piece> pieces;
    QuoteRules rules;
};

struct Loader {
    std::unique_ptr<Connection> own; // every loader but the first opens its own
    Connection* conn = nullptr;
    SilentUserInterface quiet;
    Yielder yielder{quiet};
    long long accepted = 0;
    std::unique_ptr<StatementSink> sink;
    std::deque<Task> queue;
    std::size_t queued = 0; // bytes of statements in the queue
    bool busy = false;
    bool dirty = false; // has been given statements since it last committed
    std::thread thread;
};

// Whether the rows of a table may load on several connections at once, and which field of a
// row holds the table's AUTO_INCREMENT value.
struct Policy {
    bool parallel = false;
    std::size_t field = kNoField;
    // InnoDB takes the first rows of an empty table under a table lock for the whole
    // transaction, and two connections that start so at once deadlock: one chunk goes in and is
    // committed before the others join.
    bool started = false;
    std::size_t firstBytes = 0;
};

class LoaderPool final : public StatementSink {
public:
    LoaderPool(const std::string& connectionString, Connection& first, Yielder& yielder,
               long long& accepted, const LoaderPoolOptions& options, const SinkFactory& factory);
    ~LoaderPool() override;

    void add(std::string_view text, long long line, bool lastInRequest) override;
    void flush() override;
    void finish() override;
    void settle() override;
    void commitQuietly() noexcept override;
    void setQuoteRules(QuoteRules rules) override;

private:
    void run(Loader& l);
    void execute(Loader& l, Task& t);

    // Hands one statement to the batch of loader k.
    void append(std::size_t k, std::string_view text, long long line, bool last);
    void sendBatch();
    void push(std::size_t k, Task t);
    // Gives the loaders that had statements a task (Flush or Finish) and waits for all of them.
    void drain(TaskKind kind, bool onlyFirst = false);
    void waitIdle(bool onlyFirst);
    // The reader has waited long: a loader with nothing to do commits, so that its rows do not
    // hold up another loader that waits for their locks. Called under m_.
    void commitIdle(std::chrono::steady_clock::time_point since);
    // The reader's wait (lock held on m_): idle loaders commit after a while, and the host is let
    // in between checks.
    void waitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);
    void stop();
    void rethrowLocked();
    void count();

    void toSerial(std::string_view text, long long line, bool last);
    // A plain DROP or CREATE of tables none of whose rows are loading.
    bool definesOtherTables(std::string_view text) const;
    void toAnyLoader(std::string_view text, long long line, bool last);
    Policy& policyFor(std::string_view prefix, const InsertShape& shape);
    std::size_t leastLoaded() const;

    Yielder& yielder_;
    long long& accepted_;
    std::size_t chunk_;
    std::size_t queueLimit_;
    bool literalRows_;
    QuoteRules rules_;
    std::vector<std::unique_ptr<Loader>> loaders_;

    std::mutex m_;
    std::condition_variable work_, idle_;
    bool quit_ = false;
    std::atomic<bool> stopped_ = false; // written under m_
    std::exception_ptr failure_;
    std::vector<Task> spare_; // emptied batches for the reader to fill again

    // Reader's side only.
    enum class Mode { Serial, Parallel } mode_ = Mode::Serial;
    bool alone_ = false;
    Task batch_;
    std::size_t batchLoader_ = 0;
    std::size_t current_ = 0;
    std::size_t chunkFilled_ = 0;
    std::map<std::string, Policy, std::less<>> policies_;
    // Tables (in lower case) whose rows may still be loading since everything was last drained.
    std::set<std::string> loading_;
    std::string lastLoading_;
    InsertShape shape_;
    long long skipped_ = 0; // not run, but taken as done
};

LoaderPool::LoaderPool(const std::string& connectionString, Connection& first, Yielder& yielder,
                       long long& accepted, const LoaderPoolOptions& options,
                       const SinkFactory& factory)
    : yielder_(yielder), accepted_(accepted),
      chunk_(options.chunkBytes ? options.chunkBytes : kDefaultChunk),
      queueLimit_(std::max(kQueuedChunks * chunk_, kBatchBytes)),
      literalRows_(options.literalRows) {
    const int n = std::max(2, options.connections);
    for (int k = 0; k < n; ++k) {
        auto l = std::make_unique<Loader>();
        if (k == 0) {
            l->conn = &first;
        } else {
            l->own = std::make_unique<Connection>();
            // Like the first: a large commit may keep the server quiet for long, and rows may
            // travel as LOAD DATA text.
            l->own->expectLongStatements();
            if (first.localRowsAllowed()) l->own->allowLocalRows();
            l->own->open(connectionString, false);
            l->own->execute("SET SESSION autocommit=0");
            l->conn = l->own.get();
        }
        l->sink = factory(*l->conn, l->yielder, l->accepted);
        loaders_.push_back(std::move(l));
    }
    for (auto& l : loaders_)
        l->thread = std::thread([this, p = l.get()] { run(*p); });
}

LoaderPool::~LoaderPool() {
    {
        std::lock_guard lock(m_);
        quit_ = true;
        stopped_ = true;
    }
    work_.notify_all();
    for (auto& l : loaders_)
        if (l->thread.joinable()) l->thread.join();
    for (auto& l : loaders_)
        if (l->own) l->own->close();
}

void LoaderPool::run(Loader& l) {
    std::unique_lock lock(m_);
    for (;;) {
        work_.wait(lock, [&] { return quit_ || !l.queue.empty(); });
        if (l.queue.empty()) return;
        Task t = std::move(l.queue.front());
        l.queue.pop_front();
        const bool skip = stopped_;
        l.busy = true;
        lock.unlock();
        std::exception_ptr error;
        if (!skip) {
            try {
                execute(l, t);
            } catch (...) {
                error = std::current_exception();
            }
        }
        lock.lock();
        l.busy = false;
        l.queued -= t.text.size();
        if (t.text.capacity() >= kBatchBytes && spare_.size() < 2 * loaders_.size()) {
            // Fresh large buffers cost page faults each time: the reader fills this one again.
            t.text.clear();
            t.pieces.clear();
            spare_.push_back(std::move(t));
        }
        if (error && !stopped_) {
            // The first failure stops every loader; what the others meet afterwards is its echo.
            failure_ = error;
            stopped_ = true;
        }
        idle_.notify_all();
    }
}

void LoaderPool::execute(Loader& l, Task& t) {
    switch (t.kind) {
    case TaskKind::Statements:
        for (const Piece& p : t.pieces) {
            if (stopped_) return;
            l.sink->add(std::string_view(t.text).substr(p.offset, p.length), p.line, p.last);
        }
        break;
    case TaskKind::Session:
        // The first loader runs the statement as the file's own, counted and reported with its
        // line; the others only take the setting.
        l.sink->flush();
        try {
            l.conn->execute(t.text);
        } catch (const DbError&) {
            // The first loader meets the same refusal and reports it.
        }
        break;
    case TaskKind::Flush:
        l.sink->flush();
        break;
    case TaskKind::Finish:
        l.sink->finish();
        break;
    case TaskKind::Rules:
        l.sink->setQuoteRules(t.rules);
        break;
    case TaskKind::Forget:
        l.sink->forgetTables();
        break;
    }
}

void LoaderPool::rethrowLocked() {
    if (failure_) std::rethrow_exception(failure_);
}

void LoaderPool::append(std::size_t k, std::string_view text, long long line, bool last) {
    if (!batch_.pieces.empty() && batchLoader_ != k) sendBatch();
    batchLoader_ = k;
    if (batch_.pieces.empty()) batch_.text.reserve(kBatchBytes + text.size());
    batch_.pieces.push_back({batch_.text.size(), text.size(), line, last});
    batch_.text += text;
    if (batch_.text.size() >= kBatchBytes) sendBatch();
}

void LoaderPool::sendBatch() {
    if (batch_.pieces.empty()) return;
    Task t = std::move(batch_);
    batch_ = Task();
    {
        std::lock_guard lock(m_);
        if (!spare_.empty()) {
            batch_ = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    push(batchLoader_, std::move(t));
}

void LoaderPool::push(std::size_t k, Task t) {
    Loader& l = *loaders_[k];
    std::unique_lock lock(m_);
    // Backpressure: the reader waits while the loader has enough to do.
    waitUntil(lock,
              [&] { return stopped_ || l.queued == 0 || l.queued + t.text.size() <= queueLimit_; });
    rethrowLocked();
    if (stopped_) return;
    if (t.kind == TaskKind::Statements) l.dirty = true;
    l.queued += t.text.size();
    l.queue.push_back(std::move(t));
    lock.unlock();
    work_.notify_all();
}

void LoaderPool::commitIdle(std::chrono::steady_clock::time_point since) {
    if (std::chrono::steady_clock::now() - since < kCommitIdleAfter) return;
    bool any = false;
    for (auto& l : loaders_) {
        if (l->busy || !l->queue.empty() || !l->dirty) continue;
        Task t;
        t.kind = TaskKind::Finish;
        l->queue.push_back(std::move(t));
        l->dirty = false;
        any = true;
    }
    if (any) work_.notify_all();
}

void LoaderPool::waitIdle(bool onlyFirst) {
    std::unique_lock lock(m_);
    auto idle = [&] {
        for (std::size_t k = 0; k < (onlyFirst ? 1 : loaders_.size()); ++k)
            if (loaders_[k]->busy || !loaders_[k]->queue.empty()) return false;
        return true;
    };
    waitUntil(lock, idle);
    rethrowLocked();
}

void LoaderPool::waitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
    const auto since = std::chrono::steady_clock::now();
    while (!done()) {
        idle_.wait_for(lock, std::chrono::milliseconds(20));
        commitIdle(since);
        lock.unlock();
        yielder_.now();
        lock.lock();
    }
}

void LoaderPool::drain(TaskKind kind, bool onlyFirst) {
    sendBatch();
    for (std::size_t k = 0; k < (onlyFirst ? 1 : loaders_.size()); ++k) {
        Loader& l = *loaders_[k];
        bool dirty;
        {
            std::lock_guard lock(m_);
            dirty = l.dirty;
            if (kind == TaskKind::Finish) l.dirty = false;
        }
        if (!dirty) continue;
        Task t;
        t.kind = kind;
        push(k, std::move(t));
    }
    waitIdle(onlyFirst);
    if (kind == TaskKind::Finish && !onlyFirst) {
        loading_.clear();
        lastLoading_.clear();
    }
    count();
}

void LoaderPool::count() {
    long long sum = 0;
    std::lock_guard lock(m_);
    for (auto& l : loaders_)
        sum += l->accepted;
    accepted_ = sum + skipped_;
}

std::size_t LoaderPool::leastLoaded() const {
    std::size_t best = (current_ + 1) % loaders_.size();
    for (std::size_t n = 1; n < loaders_.size(); ++n) {
        const std::size_t k = (current_ + 1 + n) % loaders_.size();
        const Loader& a = *loaders_[k];
        const Loader& b = *loaders_[best];
        if (a.queued + (a.busy ? 1 : 0) < b.queued + (b.busy ? 1 : 0)) best = k;
    }
    return best;
}

bool LoaderPool::definesOtherTables(std::string_view text) const {
    const auto names = DefinedTables(text, rules_);
    if (!names) return false;
    for (const std::string& name : *names)
        if (loading_.count(name)) return false;
    return true;
}

void LoaderPool::toSerial(std::string_view text, long long line, bool last) {
    if (mode_ == Mode::Parallel) {
        // Everything before it is in and committed, and nothing after it starts before it ends.
        drain(TaskKind::Finish);
        mode_ = Mode::Serial;
    }
    append(0, text, line, last);
}

void LoaderPool::toAnyLoader(std::string_view text, long long line, bool last) {
    if (mode_ == Mode::Serial) {
        drain(TaskKind::Finish, true);
        for (std::size_t k = 1; k < loaders_.size(); ++k) {
            Task t;
            t.kind = TaskKind::Forget;
            push(k, std::move(t));
        }
        mode_ = Mode::Parallel;
        chunkFilled_ = 0;
    }
    if (shape_.table != lastLoading_) {
        lastLoading_ = shape_.table;
        std::string name = shape_.table;
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        loading_.insert(std::move(name));
    }
    if (chunkFilled_ >= chunk_) {
        sendBatch();
        {
            std::lock_guard lock(m_);
            current_ = leastLoaded();
        }
        chunkFilled_ = 0;
    }
    chunkFilled_ += text.size();
    append(current_, text, line, last);
}

Policy& LoaderPool::policyFor(std::string_view prefix, const InsertShape& shape) {
    auto known = policies_.find(prefix);
    if (known != policies_.end()) return known->second;
    // The first loader's session knows the default database and the table's CREATE has run.
    drain(TaskKind::Flush, true);
    Connection& c = *loaders_[0]->conn;
    Policy p;
    try {
        const std::string schema =
            shape.schema.empty() ? std::string("DATABASE()") : "'" + c.escape(shape.schema) + "'";
        const std::string where =
            "TABLE_SCHEMA = " + schema + " AND TABLE_NAME = '" + c.escape(shape.table) + "'";
        // Rows may load side by side only where their order cannot matter: a transactional
        // table without triggers, and without foreign keys that are being checked.
        auto table = c.query(
            "SELECT t.TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED') AND e.TRANSACTIONS = "
            "'YES', (SELECT COUNT(*) FROM information_schema.TRIGGERS g WHERE "
            "g.EVENT_OBJECT_SCHEMA = t.TABLE_SCHEMA AND g.EVENT_OBJECT_TABLE = t.TABLE_NAME), "
            "@@foreign_key_checks AND EXISTS (SELECT 1 FROM "
            "information_schema.REFERENTIAL_CONSTRAINTS r WHERE (r.CONSTRAINT_SCHEMA = "
            "t.TABLE_SCHEMA AND r.TABLE_NAME = t.TABLE_NAME) OR (r.UNIQUE_CONSTRAINT_SCHEMA = "
            "t.TABLE_SCHEMA AND r.REFERENCED_TABLE_NAME = t.TABLE_NAME)) FROM "
            "information_schema.TABLES t JOIN information_schema.ENGINES e ON e.ENGINE = "
            "t.ENGINE WHERE t." +
            where);
        p.parallel =
            table.size() == 1 && table[0][0] == "1" && table[0][1] == "0" && table[0][2] == "0";
        if (p.parallel) {
            // A row that leaves its AUTO_INCREMENT value to the server gets the next one, which
            // depends on the rows before it.
            auto columns = c.query("SELECT COLUMN_NAME, EXTRA LIKE '%auto_increment%', EXTRA "
                                   "LIKE '%INVISIBLE%' FROM information_schema.COLUMNS WHERE " +
                                   where + " ORDER BY ORDINAL_POSITION");
            std::size_t visible = 0;
            for (auto& col : columns) {
                const bool invisible = col[2] == "1";
                if (col[1] == "1") {
                    if (shape.columns.empty()) {
                        p.field = visible;
                        p.parallel = !invisible;
                    } else {
                        p.parallel = false;
                        for (std::size_t k = 0; k < shape.columns.size(); ++k) {
                            if (scan::sameName(shape.columns[k], col[0])) {
                                p.field = k;
                                p.parallel = true;
                            }
                        }
                    }
                    break;
                }
                if (!invisible) ++visible;
            }
        }
    } catch (const DbError&) {
        p.parallel = false; // the INSERTs themselves will tell what is wrong
    }
    return policies_.emplace(std::string(prefix), p).first->second;
}

void LoaderPool::add(std::string_view text, long long line, bool lastInRequest) {
    {
        std::lock_guard lock(m_);
        rethrowLocked();
    }
    if (alone_) {
        append(0, text, line, lastInRequest);
        return;
    }
    switch (RouteOf(text, rules_, shape_)) {
    case Route::Rows: {
        const std::string_view prefix = text.substr(0, shape_.rowsAt);
        Policy& p = policyFor(prefix, shape_);
        const bool literal = (literalRows_ && p.field == kNoField) ||
                             LiteralRows(text.substr(shape_.rowsAt), rules_, p.field);
        if (!p.parallel || !literal) {
            toSerial(text, line, lastInRequest);
        } else if (!p.started) {
            // The first loader takes the rows in whatever mode, as they need no order.
            append(0, text, line, lastInRequest);
            p.firstBytes += text.size();
            if (p.firstBytes >= chunk_) {
                drain(TaskKind::Finish, true);
                p.started = true;
            }
        } else {
            toAnyLoader(text, line, lastInRequest);
        }
        break;
    }
    case Route::Serial:
        policies_.clear();
        if (mode_ == Mode::Parallel && definesOtherTables(text)) {
            // The next table's structure goes in while the last chunks of the one before still
            // load on the other connections: nothing of theirs depends on it.
            append(0, text, line, lastInRequest);
            sendBatch();
            for (std::size_t k = 1; k < loaders_.size(); ++k) {
                Task t;
                t.kind = TaskKind::Forget;
                push(k, std::move(t));
            }
            break;
        }
        toSerial(text, line, lastInRequest);
        break;
    case Route::Session:
        // Each connection needs the session the file sets up, and a setting may read the data.
        policies_.clear();
        drain(TaskKind::Finish);
        mode_ = Mode::Serial;
        append(0, text, line, lastInRequest);
        sendBatch();
        for (std::size_t k = 1; k < loaders_.size(); ++k) {
            Task t;
            t.kind = TaskKind::Session;
            t.text.assign(text);
            push(k, std::move(t));
        }
        break;
    case Route::Skip:
        ++skipped_;
        drain(TaskKind::Finish);
        mode_ = Mode::Serial;
        break;
    case Route::Alone:
        policies_.clear();
        drain(TaskKind::Finish);
        mode_ = Mode::Serial;
        alone_ = true;
        append(0, text, line, lastInRequest);
        break;
    }
}

void LoaderPool::flush() {
    drain(TaskKind::Flush, alone_);
}

void LoaderPool::finish() {
    if (alone_) {
        drain(TaskKind::Finish, true);
        return;
    }
    drain(TaskKind::Finish);
}

void LoaderPool::stop() {
    {
        std::lock_guard lock(m_);
        stopped_ = true;
    }
    batch_ = Task();
    // Queued work is dropped; a task under way stops after its current statement.
    std::unique_lock lock(m_);
    auto idle = [&] {
        for (auto& l : loaders_)
            if (l->busy || !l->queue.empty()) return false;
        return true;
    };
    work_.notify_all();
    idle_.wait(lock, idle);
}

void LoaderPool::settle() {
    bool failed;
    {
        std::lock_guard lock(m_);
        failed = failure_ != nullptr;
    }
    if (failed) {
        stop();
    } else {
        // A cancel: what the loaders were handed runs, as what one connection had sent would.
        batch_ = Task();
        try {
            waitIdle(false);
        } catch (...) {
            stop();
        }
    }
    // Every loader is idle now: their answers in flight are read here.
    std::exception_ptr first;
    {
        std::lock_guard lock(m_);
        first = failure_;
    }
    for (auto& l : loaders_) {
        try {
            l->sink->settle();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    {
        std::lock_guard lock(m_);
        if (!failure_) failure_ = first;
    }
    count();
    if (first) std::rethrow_exception(first);
}

void LoaderPool::commitQuietly() noexcept {
    stop();
    for (auto& l : loaders_)
        l->sink->commitQuietly();
    try {
        count();
    } catch (...) {
        // Only a lock; nothing to report.
    }
}

void LoaderPool::setQuoteRules(QuoteRules rules) {
    rules_ = rules;
    for (std::size_t k = 0; k < loaders_.size(); ++k) {
        Task t;
        t.kind = TaskKind::Rules;
        t.rules = rules;
        push(k, std::move(t));
    }
}

} // namespace

std::unique_ptr<StatementSink> MakeLoaderPool(const std::string& connectionString,
                                              Connection& first, Yielder& yielder,
                                              long long& accepted, const LoaderPoolOptions& options,
                                              const SinkFactory& factory) {
    return std::make_unique<LoaderPool>(connectionString, first, yielder, accepted, options,
                                        factory);
}

} // namespace quorvane
