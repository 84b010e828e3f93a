#pragma once
#include "engine/compress/Compression.h"
#include "engine/core/UserInterface.h"
#include "engine/platform/Platform.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct XXH3_state_s;

namespace quorvane {

// "<name> yyyy-mm-dd hmmAMPM.sql"; characters that file names may not hold are replaced in
// the name part.
std::string FormatFile(const std::string& name);
std::string FormatFile(const std::string& name, const std::tm& when);
// The name with the characters that file names may not hold replaced.
std::string FileNamePart(const std::string& name);

// Paths travel as UTF-8 text; these convert at the edge of std::filesystem, which on Windows
// would otherwise use the ANSI code page.
std::filesystem::path PathOf(const std::string& utf8);
std::string TextOf(const std::filesystem::path& path);

// Joins a folder and a file name with exactly one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// Mode 1 reads the whole file into contents; mode 3 appends contents and CR LF (creating the
// file); any other mode does nothing. Failures are reported through ui and the routine goes on.
void FileCont(UserInterface& ui, const std::string& path, std::string& contents, int mode);

// The backup log: "backups.log" in TEMP, or in the system's temporary folder where TEMP is
// unset. Throws on failure.
std::string BackupLogPath();
void LogBackup(const std::string& line);
// The one time format of the backup log's lines: "09 Dec 2026 13:08:20", local time.
std::string LogTime(std::time_t t);

// Backups go only into a folder given in full: an empty or relative one would put them wherever
// the program happens to run. Throws std::runtime_error with a message for the user.
void CheckBackupFolder(const std::string& folder);

bool FileExists(const std::string& path);
// An existing ordinary file, not a folder.
bool IsRegularFile(const std::string& path);
// What is at the path when it is not an ordinary file: "no such file", "a folder", "a device or
// other special file"; empty for an ordinary file.
std::string NotARegularFile(const std::string& path);
void DeleteQuietly(const std::string& path) noexcept;

// Our temporary files: ".<final name>.<random>.partial" in the folder of the final file.
bool IsTemporaryFileName(const std::string& name);
// Removes the temporary files of ours that no live run holds and that have not changed for
// minAgeSeconds: those a killed run left behind. Anything else in the folder is left alone.
void RemoveLeftoverTemporaryFiles(const std::string& folder, long long minAgeSeconds = 60);

// Holds an exclusive lock that our runs take on a folder while they name, delete or list backup
// files in it, so that two runs never decide on the same name at once.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);

private:
    platform::FolderLockHandle lock_;
};

// A file written under a unique temporary name next to its final path and renamed there by
// commit(). Destroying it uncommitted removes the temporary file. Writes are buffered and, when
// asked for, compressed on the way to the disk.
class AtomicFile {
public:
    explicit AtomicFile(std::string finalPath, std::size_t bufferSize = 1 << 20,
                        Compression compression = Compression::None);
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

    // Whether a file already at a candidate name may be replaced; when not, the next alternative
    // name is tried.
    using MayReplace = std::function<bool(const std::string& existingPath)>;
    // The n-th other name for the file (n = 1, 2, ...).
    using Alternative = std::function<std::string(int n)>;
    // Flushes, syncs and renames the file to its final path and answers the path it got; throws
    // on failure. Without mayReplace, a file already there is replaced.
    std::string commit(const MayReplace& mayReplace = {}, const Alternative& alternative = {});
    void discard() noexcept;
    const std::string& finalPath() const { return finalPath_; }
    // XXH3-64 of all the text written so far, as given to write(), before any encoding.
    std::uint64_t digest();
    const std::string& temporaryPath() const { return tempPath_; }

    // Test seam: the write that would pass this many bytes fails as a full disk would.
    static void failAfterBytesForTesting(long long bytes) { failAfter_ = bytes; }
    // Test seam: called once the temporary file exists, before anything is written into it.
    static void onCreatedForTesting(std::function<void(const AtomicFile&)> hook) {
        createdHook() = std::move(hook);
    }

private:
    void flush();
    void writeRaw(const char* data, std::size_t n);
    void absorb(const char* data, std::size_t n);
    void writeFile(const char* data, std::size_t n);
    // Compression runs on a thread of its own while the dump goes on.
    void compressLoop();
    void stopCompressing() noexcept;
    static std::function<void(const AtomicFile&)>& createdHook() {
        static std::function<void(const AtomicFile&)> hook;
        return hook;
    }

    std::string finalPath_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
    std::size_t capacity_;
    std::size_t written_ = 0;
    std::size_t synced_ = 0;
    bool committed_ = false;
    XXH3_state_s* hash_ = nullptr;
    std::unique_ptr<Compressor> compressor_;
    std::thread compressing_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_; // handed to the compressing thread, waiting to be taken
    bool hasPending_ = false;
    bool stop_ = false;
    std::exception_ptr compressError_;
    static inline long long failAfter_ = -1;
};

} // namespace quorvane
