/*
 * Registers the test subcommand, whose callback prints whether a connection succeeded, writes the
 * reason to standard error and sets status to 0 or kFailed.
 */
#include "cli/Common.h"

namespace quorvane::cli {

void AddTestCommand(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "test", "tries to connect; the exit status tells whether that worked (0 = yes)");
    auto conn = std::make_shared<ConnectionOptions>();
    conn->addTo(*cmd);
    cmd->callback([conn, &status] {
        // An empty text means the connection worked.
        const std::string why = ConnectionFailure(conn->details());
        const bool ok = why.empty();
        std::cout << (ok ? "Connection successful." : "Could not connect.") << "\n";
        if (!ok) std::cerr << "quorvane-cli: " << why << "\n";
        status = ok ? 0 : kFailed;
    });
}

} // namespace quorvane::cli
