#pragma once
// Loads a script over several connections at once: one reader hands the statements over in file
// order, and the rows of a table go in chunks to whichever connection is free.
#include "engine/core/Connection.h"
#include "engine/core/Yielder.h"
#include "engine/sql/ScriptLexer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane {

// Where the restorer hands the statements of a file, in file order. The first failure is thrown
// from whichever call comes next.
class StatementSink {
public:
    virtual ~StatementSink() = default;
    // lastInRequest: nothing may follow the text in the same request (see ScriptLexer).
    virtual void add(std::string_view text, long long line, bool lastInRequest) = 0;
    // Everything held back is sent and answered.
    virtual void flush() = 0;
    // Everything held back is sent, answered and committed.
    virtual void finish() = 0;
    // After a failure or a cancel: waits for what was sent; nothing more is sent.
    virtual void settle() = 0;
    // What ran stays.
    virtual void commitQuietly() noexcept = 0;
    virtual void setQuoteRules(QuoteRules rules) = 0;
    // Another connection may have changed tables since this one last looked.
    virtual void forgetTables() {}
};

// Makes the one-connection sink for a connection of the pool: yielder never asks to stop, and
// accepted counts the statements the server took on that connection.
using SinkFactory = std::function<std::unique_ptr<StatementSink>(Connection& conn, Yielder& yielder,
                                                                 long long& accepted)>;

struct LoaderPoolOptions {
    int connections = 2;
    std::size_t chunkBytes = 0; // rows of one table handed to one connection at a time; 0: 1 MB
    // Every INSERT of the script holds literal values only (a whole backup of our own), so
    // rows need not be checked for anything else.
    bool literalRows = false;
};

// first: the restorer's open connection, the pool's first loader. The others are opened here
// with connectionString (without a default database) and autocommit off; throws when one cannot
// be opened. yielder and accepted belong to the reader's thread.
std::unique_ptr<StatementSink> MakeLoaderPool(const std::string& connectionString,
                                              Connection& first, Yielder& yielder,
                                              long long& accepted, const LoaderPoolOptions& options,
                                              const SinkFactory& factory);

} // namespace quorvane
