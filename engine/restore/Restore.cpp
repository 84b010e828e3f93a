#include "engine/restore/Restore.h"
#include "engine/compress/CompressedInput.h"
#include "engine/core/Connection.h"
#include "engine/core/ErrorReport.h"
#include "engine/core/JobLock.h"
#include "engine/core/ProgressMeter.h"
#include "engine/core/Yielder.h"
#include "engine/files/Files.h"
#include "engine/restore/LoaderPool.h"
#include "engine/restore/RestorePlan.h"
#include "engine/restore/StatementRunner.h"
#include "engine/sql/ScriptLexer.h"
#include "engine/undo/SafetyBackup.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace quorvane {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kExcerptBytes = 200;

constexpr int kStepOpen = 102;
constexpr int kStepRead = 104;
constexpr int kStepSplit = 122;
constexpr int kStepExecute = 130;

struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The start of a statement on one line, cut at a character boundary.
std::string Excerpt(std::string_view s) {
    std::size_t n = std::min(s.size(), kExcerptBytes);
    if (n < s.size())
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
    std::string out(s.substr(0, n));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    if (n < s.size()) out += "...";
    return out;
}

// A statement after which the server may read quotes differently.
bool MayChangeQuoting(std::string_view text) {
    if (FirstKeyword(text) != "SET") return false;
    static const std::string_view kName = "sql_mode";
    auto it = std::search(text.begin(), text.end(), kName.begin(), kName.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    return it != text.end();
}

// How the server reads quotes now, as it tells every client after each statement.
QuoteRules ServerQuoteRules(const Connection& conn) {
    QuoteRules rules;
    const unsigned status = conn.raw()->server_status;
    rules.backslashEscapes = !(status & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
    rules.ansiQuotes = (status & SERVER_STATUS_ANSI_QUOTES) != 0;
    return rules;
}

// What to do about a statement larger than the server takes, or nothing.
std::string PacketAdvice(const std::string& statement, std::size_t maxPacket) {
    if (statement.size() + 1 < maxPacket) return "";
    return " (the statement is " + std::to_string(statement.size()) +
           " bytes, more than the server's max_allowed_packet of " + std::to_string(maxPacket) +
           " bytes: raise max_allowed_packet on the server)";
}

long long FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(PathOf(path), ec);
    return ec ? 0 : static_cast<long long>(size);
}

// The script as read, telling how much of it has been read.
ScriptLexer::Source Counted(ScriptLexer::Source source, ProgressMeter& progress) {
    return [source = std::move(source), &progress](char* buffer, std::size_t size) {
        const std::size_t got = source(buffer, size);
        progress.state().bytesDone += static_cast<long long>(got);
        progress.report();
        return got;
    };
}

// One connection, or a pool of them that each get a one-connection runner.
std::unique_ptr<StatementSink> MakeSink(const std::string& connectionString, Connection& conn,
                                        Yielder& yielder, long long& accepted,
                                        std::size_t maxPacket, const RestoreOptions& options,
                                        bool literalRows) {
    const int threads = options.threads > 0 ? options.threads : DefaultRestoreThreads();
    if (threads <= 1) return MakeStatementRunner(conn, yielder, accepted, maxPacket);
    SinkFactory one = [maxPacket](Connection& c, Yielder& y, long long& n) {
        return MakeStatementRunner(c, y, n, maxPacket);
    };
    return MakeLoaderPool(connectionString, conn, yielder, accepted,
                          {threads, options.chunkBytes, literalRows}, one);
}

std::size_t MaxPacket(Connection& conn) {
    auto rows = conn.query("SELECT @@max_allowed_packet");
    if (rows.empty() || rows[0].empty()) throw DbError("The server did not tell its packet size");
    return static_cast<std::size_t>(std::stoull(rows[0][0]));
}

} // namespace

int DefaultRestoreThreads() {
    // More loaders than cores only make the server switch between them.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 2u, 4u));
}

RestoreOutcome RestoreAll(const std::string& connectionString, const std::string& path,
                          UserInterface& ui) {
    return RestoreAll(connectionString, path, RestoreOptions{}, ui);
}

namespace {

// Follows our own backup's view sections: "DROP VIEW IF EXISTS `v`" then "CREATE TABLE `v` (...)
// ENGINE=MyISAM" makes a placeholder, and the view's own section drops it again.
class ViewPlaceholders {
public:
    void see(std::string_view statement) {
        constexpr std::string_view dropView = "DROP VIEW IF EXISTS ";
        constexpr std::string_view dropTable = "DROP TABLE IF EXISTS ";
        constexpr std::string_view createTable = "CREATE TABLE ";
        if (statement.substr(0, dropView.size()) == dropView) {
            droppedView_ = std::string(nameAfter(statement, dropView.size()));
        } else if (statement.substr(0, dropTable.size()) == dropTable) {
            standing_.erase(std::string(nameAfter(statement, dropTable.size())));
            droppedView_.clear();
        } else if (!droppedView_.empty() &&
                   statement.substr(0, createTable.size()) == createTable &&
                   nameAfter(statement, createTable.size()) == droppedView_) {
            standing_.insert(droppedView_);
            droppedView_.clear();
        } else {
            droppedView_.clear();
        }
    }
    const std::set<std::string>& standing() const { return standing_; }

private:
    static std::string_view nameAfter(std::string_view s, std::size_t at) {
        s.remove_prefix(at);
        if (s.empty() || s[0] != '`') return {};
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i] != '`') continue;
            if (i + 1 < s.size() && s[i + 1] == '`') {
                ++i;
                continue;
            }
            return s.substr(0, i + 1);
        }
        return {};
    }
    std::string droppedView_;
    std::set<std::string> standing_;
};

} // namespace

RestoreOutcome RestoreAll(const std::string& connectionString, const std::string& path,
                          const RestoreOptions& options, UserInterface& ui) {
    RestoreOutcome outcome;
    auto report = [&](int step, const std::string& description, const std::string& oneLine) {
        outcome.ok = false;
        outcome.error = oneLine;
        ui.showErrorReport(FormatErrorReport(description, kLocRestoreAll, step));
    };
    Yielder yielder(ui);

    // Nothing runs before the file has shown that it is whole.
    RestorePlan plan;
    try {
        if (std::string why = MakePlan(connectionString, path, options, ui, yielder, plan);
            !why.empty()) {
            report(kStepRead, why, why);
            return outcome;
        }
    } catch (const Cancelled&) {
        outcome.cancelled = true;
        outcome.error = "The restore was cancelled.";
        return outcome;
    } catch (const std::exception& e) {
        report(kStepRead, e.what(), e.what());
        return outcome;
    }
    outcome.database = plan.target;

    Connection conn;
    std::size_t maxPacket = 0;
    try {
        // No default database: the file's own CREATE DATABASE and USE decide, and the database
        // may be gone.
        conn.expectLongStatements();
        conn.allowLocalRows();
        conn.open(connectionString, false);
        conn.execute("SET SESSION autocommit=0");
        maxPacket = MaxPacket(conn);
        // In name order, so that two restores of several databases never wait for each other.
        std::vector<std::string> locked = plan.databases;
        std::sort(locked.begin(), locked.end());
        for (const std::string& db : locked)
            TakeJobLock(conn, db);
    } catch (const Cancelled&) {
        outcome.cancelled = true;
        outcome.error = "The restore was cancelled.";
        return outcome;
    } catch (const std::exception& e) {
        report(kStepOpen, e.what(), e.what());
        return outcome;
    }

    // The state before the restore, to undo it by restoring this file.
    if (!options.safetyFolder.empty()) {
        try {
            for (const std::string& db : plan.databases) {
                SafetyBackupOutcome safety = MakeSafetyBackup(
                    connectionString, db, options.safetyFolder, options.serverName, ui);
                if (!safety.ok) {
                    const std::string why = "The safety backup of " + QuoteIdentifier(db) +
                                            " could not be written: " + safety.error +
                                            " The restore did not start.";
                    report(kStepOpen, why, why);
                    return outcome;
                }
                if (safety.path.empty()) continue;
                if (outcome.safetyBackup.empty()) outcome.safetyBackup = safety.path;
                outcome.safetyBackups.push_back(safety.path);
            }
        } catch (const Cancelled&) {
            outcome.cancelled = true;
            outcome.error = "The restore was cancelled.";
            return outcome;
        }
    }

    ByteSource source;
    Compression compression = Compression::None;
    try {
        source = OpenScriptSource(path, compression);
        if (compression != Compression::None) source = ReadingAhead(std::move(source), 1 << 20, 4);
        if (plan.selectTarget) {
            conn.execute("CREATE DATABASE IF NOT EXISTS " + QuoteIdentifier(plan.target));
            conn.execute("USE " + QuoteIdentifier(plan.target));
        }
    } catch (const std::exception& e) {
        report(kStepRead, e.what(), e.what());
        return outcome;
    }

    std::unique_ptr<StatementSink> sink;
    try {
        sink = MakeSink(connectionString, conn, yielder, outcome.statements, maxPacket, options,
                        plan.literalRows);
    } catch (const std::exception& e) {
        report(kStepOpen, e.what(), e.what());
        return outcome;
    }
    StatementSink& runner = *sink;
    ProgressMeter progress(ui, Progress::Job::Restore);
    // Bytes read are counted as text, so a share of the file is known only for a plain one.
    if (compression == Compression::None) progress.state().bytesTotal = FileSize(path);
    ScriptLexer lexer(Counted(
                          [&](char* buffer, std::size_t size) {
                              yielder.now();
                              try {
                                  return source(buffer, size);
                              } catch (const std::runtime_error& e) {
                                  throw ReadError(e.what());
                              }
                          },
                          progress),
                      kReadChunk);
    if (maxPacket > 0) lexer.setStatementLimit(maxPacket);
    QuoteRules rules;
    long long lexed = 0;
    ViewPlaceholders placeholders;

    std::optional<Rejected> rejected;
    int step = 0;          // of a failure other than a refused statement
    std::string message;   // its description
    bool sendRest = false; // the statements before a broken end of the file still run
    try {
        while (lexer.next()) {
            ++lexed;
            const bool alone = lexer.endsInsideComment() || lexer.keptComments();
            if (plan.rename)
                runner.add(plan.rename->apply(lexer.text(), lexer.line(), rules), lexer.line(),
                           alone);
            else
                runner.add(lexer.text(), lexer.line(), alone);
            if (plan.literalRows) placeholders.see(lexer.text());
            if (MayChangeQuoting(lexer.text())) {
                // The next statements must be cut the way the server will read them.
                runner.flush();
                rules = ServerQuoteRules(conn);
                lexer.setQuoteRules(rules);
                runner.setQuoteRules(rules);
            }
            yielder.checkpoint("statement");
        }
        runner.finish();
        if (lexed == 0) throw ScriptError("The file holds no statement.", 0);
        outcome.ok = true;
        progress.complete();
    } catch (const Cancelled&) {
        outcome.cancelled = true;
        outcome.error = "The restore was cancelled.";
    } catch (const Rejected& r) {
        rejected = r;
    } catch (const ScriptError& e) {
        step = kStepSplit;
        message = e.what();
        sendRest = true;
    } catch (const ReadError& e) {
        step = kStepRead;
        message = e.what();
        sendRest = true;
    } catch (const std::exception& e) {
        step = kStepExecute;
        message = e.what();
    }
    if (!outcome.ok) {
        // What was sent is answered before the commit, and a refusal there came first in the file.
        try {
            if (sendRest && !outcome.cancelled)
                runner.flush();
            else
                runner.settle();
        } catch (const Rejected& r) {
            if (!rejected) rejected = r;
        } catch (const Cancelled&) {
            outcome.cancelled = true;
            outcome.error = "The restore was cancelled.";
            step = 0;
        } catch (const std::exception& e) {
            if (!rejected && !step) {
                step = kStepExecute;
                message = e.what();
            }
        }
        runner.commitQuietly();
        // A view's placeholder table is scaffolding of the file, never a table of the database.
        for (const std::string& table : placeholders.standing()) {
            try {
                conn.execute("DROP TABLE IF EXISTS " + QuoteIdentifier(plan.target) + "." + table);
            } catch (const std::exception&) {
                break; // the connection is gone; the report says so
            }
        }
        // Say in what state the database is left, and how to go back.
        std::string state;
        if (outcome.statements > 0) {
            state = " The database " + QuoteIdentifier(plan.target) + " is now partly restored.";
            if (!outcome.safetyBackups.empty())
                state +=
                    " Restoring \"" + outcome.safetyBackups.front() + "\"" +
                    (outcome.safetyBackups.size() > 1 ? " (and the other safety backups)" : "") +
                    " undoes the restore.";
            if (outcome.cancelled) outcome.error += state;
            message += state;
        }
        if (rejected) {
            const std::string where = "line " + std::to_string(rejected->line);
            const std::string refusal =
                rejected->message + PacketAdvice(rejected->statement, maxPacket) + state;
            report(kStepExecute,
                   refusal + "\r\nStatement at " + where +
                       " of the file: " + Excerpt(rejected->statement),
                   "Error at " + where + ": " + refusal);
        } else if (step) {
            report(step, message, message);
        }
    }
    conn.close();
    return outcome;
}

} // namespace quorvane
