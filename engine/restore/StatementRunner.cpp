#include "engine/restore/StatementRunner.h"

#include "engine/restore/RowLoad.h"
#include "engine/sql/SqlScan.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

namespace quorvane {

namespace {

// Statements go to the server in requests of about this size, and single-row INSERTs into one
// table are merged into multi-row INSERTs of at most this size.
constexpr std::size_t kRequestBytes = 1 << 20;
// Rows are committed in transactions of about this size.
constexpr std::size_t kCommitBytes = 6 << 20;
// Runs of at least this many rows into one table go as LOAD DATA text where they can.
constexpr std::size_t kLoadRows = 8;

enum class Kind { Statement, Rows, Commit };
struct Member {
    long long line;
    std::size_t offset, length; // of the row's tuple, from the start of its unit
};
struct Unit {
    Kind kind;
    std::size_t offset, length; // in the request's text
    std::size_t prefix;         // Rows: length of the "INSERT ... VALUES" part
    long long line;
    std::size_t first, count; // Rows: its members in the request's members
};
// Statements sent to the server together, separated by ";".
struct Request {
    std::string text;
    std::vector<Unit> units;
    std::vector<Member> members;

    void clear(std::size_t limit) {
        text.clear();
        units.clear();
        members.clear();
        if (text.capacity() > 4 * limit) std::string().swap(text); // after one huge statement
    }
    std::string statement(const Unit& u) const { return text.substr(u.offset, u.length); }
    std::string row(const Unit& u, const Member& m) const {
        return text.substr(u.offset, u.prefix) + text.substr(u.offset + m.offset, m.length);
    }
};

enum class Effect { None, Begins, Ends };

// What a statement of the file does to the transaction the file may have opened itself.
Effect TransactionEffect(const std::string& keyword, std::string_view text) {
    auto has = [&](std::string_view word) {
        return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == b;
               }) != text.end();
    };
    if (keyword == "START" || keyword == "BEGIN") return Effect::Begins;
    if (keyword == "XA") return has("COMMIT") || has("ROLLBACK") ? Effect::Ends : Effect::Begins;
    if (keyword == "ROLLBACK" && has(" TO ")) return Effect::None; // to a savepoint
    for (const char* ends : {"COMMIT", "ROLLBACK", "CREATE", "ALTER", "DROP", "RENAME", "TRUNCATE",
                             "LOCK", "UNLOCK", "GRANT", "REVOKE"})
        if (keyword == ends) return Effect::Ends;
    return Effect::None;
}

// Sends the file's statements to the server as fast as it takes them while keeping each one's
// effect: runs of single-row INSERTs into one table become multi-row INSERTs, statements travel
// several to a request, rows are committed every few megabytes, and the next request is prepared
// while the server works on the last one. A refusal is traced back to the one statement of the
// file that caused it.
class Runner final : public StatementSink {
public:
    // maxPacket: the largest request the server takes.
    Runner(Connection& conn, Yielder& yielder, long long& accepted, std::size_t maxPacket)
        : conn_(conn), yielder_(yielder), accepted_(accepted), maxPacket_(maxPacket),
          limit_(std::min(kRequestBytes, maxPacket_ - std::min<std::size_t>(maxPacket_, 4096))) {}

    // lastInRequest: nothing may follow the text in the same request (see ScriptLexer).
    void add(std::string_view text, long long line, bool lastInRequest) override;
    // Everything held back is sent and answered.
    void flush() override {
        closeGroup();
        send();
        settle();
    }
    void finish() override {
        closeGroup();
        queueCommit(lastLine_);
        flush();
    }
    // Waits for the server's answer to what was sent; throws Rejected.
    void settle() override;
    // After a failure or a cancel: what ran stays, nothing more is sent.
    void commitQuietly() noexcept override;
    void setQuoteRules(QuoteRules rules) override { rules_ = rules; }
    void forgetTables() override { tables_.clear(); }

private:
    // How rows go into the table behind an INSERT prefix.
    struct TableWay {
        bool merge = false;
        std::optional<LoadPlan> load;
    };

    void closeGroup();
    // Sends the group as LOAD DATA text; false when it must go as INSERTs.
    bool loadGroup();
    // Takes a row for a group that goes as LOAD DATA text; false: read it the usual way.
    bool addLoadRow(std::string_view text, long long line);
    // The group may go as LOAD DATA text: its rows so far become that text.
    void startLoad();
    void loadMember(const Member& m);
    void queue(Kind kind, std::string_view text, long long line, bool alone,
               const std::vector<Member>* members = nullptr, std::size_t prefix = 0);
    void queueCommit(long long line);
    void noteRows(std::size_t bytes, long long line);
    // Hands the request being built to the server once the one before has been answered.
    void send();
    // Reads the answers to the request in flight; throws DbError after `ok` statements.
    void readAnswers(std::size_t& ok);
    void done(const Unit& u) {
        if (u.kind == Kind::Statement) ++accepted_;
        if (u.kind == Kind::Rows) accepted_ += static_cast<long long>(u.count);
    }
    // Throws the statement behind a refused unit; returns when there is none.
    void trace(const Unit& u, const DbError& e);
    bool mayMerge(std::string_view prefix);

    Connection& conn_;
    Yielder& yielder_;
    long long& accepted_;
    std::size_t maxPacket_;
    std::size_t limit_;
    QuoteRules rules_;

    Request building_;
    Request flight_;
    bool inFlight_ = false;
    std::optional<DbError> sendError_;

    // The single-row INSERTs being merged: prefix, then the tuples separated by ",".
    std::string group_;
    std::size_t groupPrefix_ = 0;
    std::vector<Member> groupMembers_;
    enum class Merge { Unknown, Yes, No } groupMerge_ = Merge::Unknown;
    std::map<std::string, TableWay, std::less<>> tables_; // by INSERT prefix
    // The group's rows as LOAD DATA text, while they can all go that way.
    std::optional<LoadPlan> groupLoad_;
    std::string loadText_;
    bool loadFailed_ = false;

    bool rowsUncommitted_ = false;
    // The file opened a transaction of its own: it decides when to commit.
    bool fileTransaction_ = false;
    std::size_t uncommittedBytes_ = 0;
    long long lastLine_ = 0;
};

bool Runner::addLoadRow(std::string_view text, long long line) {
    // The group's own "INSERT ... VALUES", then one row that goes as LOAD DATA text: the
    // statement is a single-row INSERT into the group's table, read once.
    if (text.size() <= groupPrefix_ ||
        text.compare(0, groupPrefix_, group_, 0, groupPrefix_) != 0 ||
        scan::isWordChar(text[groupPrefix_]))
        return false;
    std::string_view row = text.substr(groupPrefix_);
    const std::size_t mark = loadText_.size();
    if (!AppendLoadLine(loadText_, row, rules_, groupLoad_->hexField)) return false;
    row.remove_prefix(scan::skipBlanks(row, 0));
    while (!row.empty() && scan::isBlank(row.back()))
        row.remove_suffix(1);
    if (group_.size() + 1 + row.size() > limit_) {
        loadText_.resize(mark);
        return false;
    }
    group_ += ',';
    groupMembers_.push_back({line, group_.size(), row.size()});
    group_ += row;
    return true;
}

void Runner::startLoad() {
    groupLoad_.reset();
    loadText_.clear();
    const auto way = tables_.find(std::string_view(group_).substr(0, groupPrefix_));
    if (way == tables_.end() || !way->second.load || loadFailed_) return;
    groupLoad_ = way->second.load;
    for (const Member& m : groupMembers_)
        loadMember(m);
}

void Runner::loadMember(const Member& m) {
    if (groupLoad_ &&
        !AppendLoadLine(loadText_, std::string_view(group_).substr(m.offset, m.length), rules_,
                        groupLoad_->hexField)) {
        groupLoad_.reset();
        loadText_.clear();
    }
}

void Runner::add(std::string_view text, long long line, bool lastInRequest) {
    lastLine_ = line;
    if (groupLoad_ && !lastInRequest && addLoadRow(text, line)) return;
    SingleRowInsert ins;
    if (!lastInRequest && SplitSingleRowInsert(text, ins, rules_) &&
        ins.prefix.size() + ins.tuple.size() < limit_) {
        const bool sameTable =
            !group_.empty() && std::string_view(group_).substr(0, groupPrefix_) == ins.prefix;
        if (sameTable && group_.size() + 1 + ins.tuple.size() <= limit_) {
            if (groupMerge_ == Merge::Unknown) {
                groupMerge_ = mayMerge(ins.prefix) ? Merge::Yes : Merge::No;
                if (groupMerge_ == Merge::Yes) startLoad();
            }
            if (groupMerge_ == Merge::Yes) {
                group_ += ',';
                groupMembers_.push_back({line, group_.size(), ins.tuple.size()});
                group_ += ins.tuple;
                loadMember(groupMembers_.back());
                return;
            }
        }
        const Merge known = sameTable ? groupMerge_ : Merge::Unknown;
        closeGroup();
        group_.assign(ins.prefix);
        groupPrefix_ = ins.prefix.size();
        groupMembers_.push_back({line, group_.size(), ins.tuple.size()});
        group_ += ins.tuple;
        groupMerge_ = known;
        if (known == Merge::Yes) startLoad();
        return;
    }
    closeGroup();
    const std::string keyword = FirstKeyword(text);
    const bool rows = keyword == "INSERT" || keyword == "REPLACE";
    if (!rows) {
        // Other statements see committed rows and run outside our transactions, as they would
        // one by one; they may also change tables or the default database.
        if (rowsUncommitted_ && !fileTransaction_) queueCommit(line);
        tables_.clear();
        switch (TransactionEffect(keyword, text)) {
        case Effect::Begins:
            fileTransaction_ = true;
            break;
        case Effect::Ends:
            fileTransaction_ = false;
            rowsUncommitted_ = false;
            uncommittedBytes_ = 0;
            break;
        case Effect::None:
            break;
        }
    } else if (rowsUncommitted_ && !fileTransaction_ && text.size() >= maxPacket_) {
        // The server drops the connection on a request it cannot take, and with it the rows of
        // the open transaction.
        queueCommit(line);
    }
    // Several results for one statement would hide which statement of a request failed, and
    // the client library takes a refused LOAD DATA LOCAL after the first statement of a
    // request for the end of the answers.
    const bool alone = lastInRequest || keyword == "CALL" || keyword == "EXECUTE" ||
                       keyword == "LOAD" || HasInnerSemicolon(text, rules_);
    queue(Kind::Statement, text, line, alone);
    if (rows) noteRows(text.size(), line);
}

void Runner::closeGroup() {
    if (group_.empty()) return;
    const bool loaded = groupLoad_ && groupMembers_.size() >= kLoadRows && loadGroup();
    groupLoad_.reset();
    loadText_.clear();
    if (loadText_.capacity() > 4 * limit_) std::string().swap(loadText_);
    if (loaded) {
        accepted_ += static_cast<long long>(groupMembers_.size());
        noteRows(group_.size(), groupMembers_.back().line);
        group_.clear();
        groupMembers_.clear();
        return;
    }
    queue(Kind::Rows, group_, groupMembers_.front().line, false, &groupMembers_, groupPrefix_);
    noteRows(group_.size(), groupMembers_.back().line);
    group_.clear();
    groupMembers_.clear();
    if (group_.capacity() > 4 * limit_) std::string().swap(group_);
}

void Runner::queue(Kind kind, std::string_view text, long long line, bool alone,
                   const std::vector<Member>* members, std::size_t prefix) {
    Request& r = building_;
    if (!r.units.empty() && (alone || r.text.size() + 1 + text.size() > limit_)) send();
    if (!r.text.empty()) r.text += ';';
    Unit u{kind, r.text.size(), text.size(), prefix, line, r.members.size(), 0};
    r.text += text;
    if (members) {
        r.members.insert(r.members.end(), members->begin(), members->end());
        u.count = members->size();
    }
    r.units.push_back(u);
    if (alone) send();
}

void Runner::queueCommit(long long line) {
    queue(Kind::Commit, "COMMIT", line, false);
    rowsUncommitted_ = false;
    uncommittedBytes_ = 0;
}

void Runner::noteRows(std::size_t bytes, long long line) {
    rowsUncommitted_ = true;
    uncommittedBytes_ += bytes;
    if (uncommittedBytes_ >= kCommitBytes && !fileTransaction_) queueCommit(line);
}

void Runner::send() {
    if (building_.units.empty()) return;
    settle();
    std::swap(building_, flight_);
    building_.clear(limit_);
    MYSQL* m = conn_.raw();
    if (mysql_send_query(m, flight_.text.data(), flight_.text.size()) != 0)
        sendError_.emplace(mysql_error(m), mysql_errno(m));
    inFlight_ = true;
    yielder_.now();
}

void Runner::readAnswers(std::size_t& ok) {
    ok = 0;
    if (sendError_) {
        DbError e = *sendError_;
        sendError_.reset();
        throw e;
    }
    MYSQL* m = conn_.raw();
    if (mysql_read_query_result(m) != 0) conn_.fail();
    for (;;) {
        if (MYSQL_RES* r = mysql_store_result(m))
            mysql_free_result(r);
        else if (mysql_field_count(m) != 0)
            conn_.fail();
        ++ok;
        const int status = mysql_next_result(m);
        if (status > 0) conn_.fail();
        if (status < 0) break;
    }
}

void Runner::settle() {
    if (!inFlight_) return;
    inFlight_ = false;
    const std::vector<Unit>& units = flight_.units;
    std::size_t from = 0;
    while (from < units.size()) {
        std::size_t ok = 0;
        try {
            if (from == 0)
                readAnswers(ok);
            else
                conn_.executeMulti(flight_.text.substr(units[from].offset), ok);
            for (std::size_t k = from; k < units.size(); ++k)
                done(units[k]);
            break;
        } catch (const DbError& e) {
            const std::size_t failed = std::min(from + ok, units.size() - 1);
            for (std::size_t k = from; k < failed; ++k)
                done(units[k]);
            trace(units[failed], e);
            from = failed + 1;
        }
    }
    flight_.clear(limit_);
}

void Runner::trace(const Unit& u, const DbError& e) {
    const Request& r = flight_;
    if (u.kind == Kind::Commit) throw Rejected{e.what(), u.line, "COMMIT"};
    if (u.kind == Kind::Statement) throw Rejected{e.what(), u.line, r.statement(u)};
    const Member* m = &r.members[u.first];
    // After a deadlock, a lock wait timeout or a lost connection the rows sent since the last
    // commit may be gone with the transaction: sending any of them again would leave a table
    // with a hole, so the restore fails here.
    if (u.count == 1 || TransactionLost(e)) throw Rejected{e.what(), u.line, r.row(u, *m)};
    // Merged rows only go into tables that undo a refused statement as a whole, so the rows can
    // be sent again one by one until the one the server refuses shows itself.
    for (std::size_t k = 0; k < u.count; ++k, ++m) {
        const std::string one = r.row(u, *m);
        try {
            conn_.execute(one);
        } catch (const DbError& single) {
            throw Rejected{single.what(), m->line, one};
        }
        ++accepted_;
        yielder_.now();
    }
    // Every row went in on its own after all (a passing lock timeout): go on as usual.
}

bool Runner::loadGroup() {
    // What was sent before these rows is answered first, in file order.
    send();
    settle();
    try {
        const LoadResult result = LoadRows(conn_, *groupLoad_, loadText_);
        // Refused where the INSERTs may well pass (a proxy between us and the server that
        // does not pass LOAD DATA LOCAL on, say): the rest goes as INSERTs without trying again.
        if (result == LoadResult::Failed) loadFailed_ = true;
        const bool loaded = result == LoadResult::Loaded;
        yielder_.now();
        return loaded;
    } catch (const DbError& e) {
        // The transaction went with the error: the rows since the last commit are gone.
        const Member& m = groupMembers_.front();
        throw Rejected{e.what(), m.line,
                       group_.substr(0, groupPrefix_) + group_.substr(m.offset, m.length)};
    }
}

bool Runner::mayMerge(std::string_view prefix) {
    auto known = tables_.find(prefix);
    if (known != tables_.end()) return known->second.merge;
    // A table that cannot undo a statement keeps the rows before a refused one and takes bad
    // values in later rows of a multi-row INSERT more leniently, so only transactional tables
    // get merged rows.
    bool yes = false;
    std::string schema, table;
    if (InsertTarget(prefix, schema, table)) {
        // The table's CREATE may still be waiting here.
        send();
        settle();
        try {
            auto rows = conn_.query(
                "SELECT e.TRANSACTIONS FROM information_schema.TABLES t JOIN "
                "information_schema.ENGINES e ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = " +
                (schema.empty() ? std::string("DATABASE()") : "'" + conn_.escape(schema) + "'") +
                " AND t.TABLE_NAME = '" + conn_.escape(table) + "'");
            yes = !rows.empty() && !rows[0].empty() && rows[0][0] == "YES";
        } catch (const DbError&) {
            yes = false; // the INSERTs themselves will tell what is wrong
        }
    }
    TableWay way{yes, std::nullopt};
    if (yes) way.load = PlanLoad(conn_, prefix, rules_);
    tables_.emplace(std::string(prefix), std::move(way));
    return yes;
}

void Runner::commitQuietly() noexcept {
    try {
        conn_.execute("COMMIT");
    } catch (...) {
        // The failure that brought us here has been reported already.
    }
}

} // namespace

std::unique_ptr<StatementSink> MakeStatementRunner(Connection& conn, Yielder& yielder,
                                                   long long& accepted, std::size_t maxPacket) {
    return std::make_unique<Runner>(conn, yielder, accepted, maxPacket);
}

} // namespace quorvane
