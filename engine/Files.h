#pragma once
#include "engine/UserInterface.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

struct XXH3_state_s;

namespace quorvane {

// "<name> yyyy-mm-dd hmmAMPM.sql"; characters that file names may not hold are replaced in
// the name part.
std::string FormatFile(const std::string& name);
std::string FormatFile(const std::string& name, const std::tm& when);

// Joins a folder and a file name with exactly one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// Mode 1 reads the whole file into contents; mode 3 appends contents and CR LF (creating the
// file); any other mode does nothing. Failures are reported through ui and the routine goes on.
void FileCont(UserInterface& ui, const std::string& path, std::string& contents, int mode);

// The backup log: "backups.log" in TEMP, or in the system's temporary folder where TEMP is
// unset. Throws on failure.
std::string BackupLogPath();
void LogBackup(const std::string& line);

bool FileExists(const std::string& path);
// An existing ordinary file, not a folder.
bool IsRegularFile(const std::string& path);
void DeleteQuietly(const std::string& path) noexcept;

// A file written under a temporary name next to its final path and renamed there by commit().
// Destroying it uncommitted removes the temporary file. Writes are buffered.
class AtomicFile {
public:
    explicit AtomicFile(std::string finalPath, std::size_t bufferSize = 1 << 20);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const char* data, std::size_t n) {
        if (buffer_.size() + n > capacity_) {
            flush();
            if (n > capacity_) {
                absorb(data, n);
                writeRaw(data, n);
                return;
            }
        }
        buffer_.append(data, n);
    }
    void write(const std::string& s) { write(s.data(), s.size()); }
    void line(const std::string& s) {
        write(s);
        write("\r\n", 2);
    }
    // Flushes, syncs and renames to the final path; throws on failure.
    void commit();
    void discard() noexcept;
    const std::string& finalPath() const { return finalPath_; }
    // XXH3-64 of all the text written so far, as given to write(), before any encoding.
    std::uint64_t digest();

    // Test seam: the write that would pass this many bytes fails as a full disk would.
    static void failAfterBytesForTesting(long long bytes) { failAfter_ = bytes; }

private:
    void flush();
    void writeRaw(const char* data, std::size_t n);
    void absorb(const char* data, std::size_t n);

    std::string finalPath_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
    std::size_t capacity_;
    std::size_t written_ = 0;
    std::size_t synced_ = 0;
    bool committed_ = false;
    XXH3_state_s* hash_ = nullptr;
    static inline long long failAfter_ = -1;
};

} // namespace quorvane
