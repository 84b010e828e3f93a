#pragma once
// Where the copies go: a folder given in full, or an rclone remote ("remote:path"). Both offer
// the same few steps, each of which answers only when done, throws std::runtime_error with the
// reason when it failed and throws Cancelled when the host asked to stop.
#include "engine/core/Yielder.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct DestinationFile {
    std::string name;
    long long size = 0;
    std::time_t modified = 0;
};

class Destination {
public:
    virtual ~Destination() = default;
    // As the user gave it; the log and the reports name it so.
    const std::string& where() const { return where_; }
    // The files directly in it (none when it does not exist yet).
    virtual std::vector<DestinationFile> list(Yielder& yielder) = 0;
    // Copies the local file there under name, replacing what is there.
    virtual void put(const std::string& localPath, const std::string& name, Yielder& yielder) = 0;
    // Renames a file there, replacing what is at the new name.
    virtual void rename(const std::string& from, const std::string& to, Yielder& yielder) = 0;
    // Copies a file there into the local path.
    virtual void fetch(const std::string& name, const std::string& localPath, Yielder& yielder) = 0;
    virtual void remove(const std::string& name, Yielder& yielder) = 0;
    // Where a file there is, for the log: "<where>/<name>".
    std::string pathOf(const std::string& name) const;

protected:
    explicit Destination(std::string where) : where_(std::move(where)) {}

private:
    std::string where_;
};

// Whether the text names an rclone remote rather than a folder: "name:path" where the name is
// not a drive letter.
bool IsRemoteName(const std::string& where);
// The destination the text names; rclone is the program to run for a remote ("rclone": found
// on the PATH). Throws std::runtime_error for a folder that is not given in full.
std::unique_ptr<Destination> OpenDestination(const std::string& where, const std::string& rclone);

// The entries of `rclone lsjson` output that are files. Throws std::runtime_error when the text
// is not such a listing.
std::vector<DestinationFile> ParseFileListing(const std::string& json);

} // namespace quorvane
