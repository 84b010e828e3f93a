/*
 * Adds the copy options to a command and turns them, together with saved settings and the local
 * folder and keep policy, into a CopyRequest. An unreadable keep policy for the copies makes the
 * result empty.
 */
#include "cli/CopyOptions.h"

#include "engine/files/BackupFolder.h"

namespace quorvane::cli {

void CopyOptions::addTo(CLI::App& command, bool withKeep) {
    command.add_option("--copy-to", copyTo,
                       "a second place for the backups: a folder given in full or an rclone "
                       "remote:path (default: the saved one; none)");
    if (withKeep)
        command.add_option("--copy-keep", copyKeep,
                           "the keep policy there: all, smart, \"last N\" or \"days D\" "
                           "(default: the saved one, else the same as locally)");
    command.add_option("--rclone", rclone, "the rclone program (default: rclone on the PATH)");
}

std::optional<CopyRequest> CopyOptions::request(const ConnectionOptions& conn,
                                                const std::string& folder,
                                                const KeepPolicy& localKeep) const {
    CopyRequest r;
    r.destination = OrSetting(copyTo, keys::CopyTo);
    r.rclone = OrSetting(rclone, keys::Rclone);
    r.folder = folder;
    r.server = OrSetting(conn.host, keys::MyServer);
    // The port is text and goes through PortOrDefault before it is stored in the request.
    r.port = PortOrDefault(OrSetting(conn.port, keys::MyPort));
    r.database = OrSetting(conn.database, keys::MyDatabase);
    r.keep = localKeep;
    const std::string keep = OrSetting(copyKeep, keys::CopyKeep);
    // An empty value or "same" keeps the local policy. A value with a space is split at the first
    // one: "last 5" gives the kind "last" and the count "5", while "smart" is parsed on its own.
    if (!keep.empty() && keep != "same") {
        const std::size_t space = keep.find(' ');
        const auto policy = space == std::string::npos
                                ? ParseKeepPolicy(keep)
                                : ParseKeepPolicy(keep.substr(0, space), keep.substr(space + 1));
        // The callers turn this empty result into a usage error.
        if (!policy) return std::nullopt;
        r.keep = *policy;
    }
    return r;
}

} // namespace quorvane::cli
