#include "cli/Common.h"

namespace quorvane::cli {

void AddTestCommand(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("test", "tries to connect");
    auto conn = std::make_shared<ConnectionOptions>();
    conn->addTo(*cmd);
    cmd->callback([conn, &status] {
        bool ok = TestConnection(BuildConnectionString(conn->details()));
        std::cout << (ok ? "Connection successful." : "Could not connect.") << "\n";
        status = ok ? 0 : kFailed;
    });
}

} // namespace quorvane::cli
