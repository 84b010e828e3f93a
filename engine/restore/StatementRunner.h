#pragma once
// Sends a script's statements to the server over one connection, as fast as it takes them, while
// keeping each one's effect.
#include "engine/core/Connection.h"
#include "engine/core/Yielder.h"
#include "engine/restore/LoaderPool.h"

#include <cstddef>
#include <memory>
#include <string>

namespace quorvane {

// A statement of the file that the server refused.
struct Rejected {
    std::string message;
    long long line;
    std::string statement;
};

// The sink for one connection: it throws Rejected for a statement the server refuses. accepted
// counts the statements the server took; maxPacket is the largest request it takes.
std::unique_ptr<StatementSink> MakeStatementRunner(Connection& conn, Yielder& yielder,
                                                   long long& accepted, std::size_t maxPacket);

} // namespace quorvane
