#pragma once
// A real remote for the copy tests: `rclone serve sftp` or `rclone serve webdav` on 127.0.0.1
// over a folder of the test's, with a password, and an rclone config of the test's own (set in
// RCLONE_CONFIG for this process and what it starts) naming it "<kind>test:". Started and
// stopped by the test; stopped by its process id only. POSIX only.
#include "tests/support/TestServer.h"

#include <string>
#include <sys/types.h>

namespace quorvane::test {

class RcloneServer {
public:
    static constexpr const char* kPassword = "Remote;Secret-7f3a";

    // kind: "sftp" or "webdav".
    explicit RcloneServer(const std::string& kind);
    ~RcloneServer();
    RcloneServer(const RcloneServer&) = delete;
    RcloneServer& operator=(const RcloneServer&) = delete;

    // Stops the server at once (SIGKILL, as a host that goes away), then starts it again on the
    // same port.
    void stop();
    void start();

    // "<kind>test:<sub>": a folder inside the served one.
    std::string remote(const std::string& sub = "copies") const;
    // The served folder on this machine, and a folder in it.
    std::string folder(const std::string& sub = "copies") const;
    const std::string& configPath() const { return config_; }

private:
    void writeConfig();

    std::string kind_;
    TempDir dir_;
    std::string served_, config_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Every process's command line on this machine, one per line (arguments separated by spaces).
std::string AllCommandLines();

} // namespace quorvane::test
