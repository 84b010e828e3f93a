#pragma once
// The second place for backups on the command line: --copy-to, its keep policy and the rclone
// program, each falling back to the saved settings.
#include "cli/ConnectionOptions.h"
#include "engine/offsite/Offsite.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace quorvane::cli {

struct CopyOptions {
    std::optional<std::string> copyTo, copyKeep, rclone;
    void addTo(CLI::App& command, bool withKeep);
    // The request for the server, port and database of the connection options; localKeep
    // stands where no keep policy of the destination's own is given. Nothing when --copy-keep
    // cannot be read.
    std::optional<CopyRequest> request(const ConnectionOptions& conn, const std::string& folder,
                                       const KeepPolicy& localKeep) const;
};

// Exit status of a backup that was saved while its copy failed.
inline constexpr int kCopyFailed = 3;

} // namespace quorvane::cli
