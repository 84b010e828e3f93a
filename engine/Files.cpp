/*
 * Writes backup files so that a reader never sees a half-written one, and keeps the backup log and
 * folder checks. AtomicFile writes into a hidden ".partial" file beside the final path. It hashes
 * the text and either writes it directly or hands it, one block at a time, to a compressing
 * thread. commit syncs that file and renames it into place under a FolderLock. Its temporary file
 * stays flock-ed while it is written, so that RemoveLeftoverTemporaryFiles deletes only files
 * whose writer has gone.
 */
#include "engine/Files.h"

#include "engine/ErrorReport.h"

#include <fcntl.h>
#include <xxhash.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorvane {

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
constexpr const char* kForbidden = "<>:\"/\\|?*";
#else
constexpr char kSep = '/';
constexpr const char* kForbidden = "/";
#endif

fs::path toPath(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string errnoText(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

} // namespace

std::string FormatFile(const std::string& name, const std::tm& when) {
    std::string safe = name;
    for (char& c : safe)
        if (std::strchr(kForbidden, c) || static_cast<unsigned char>(c) < 32) c = '_';
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &when);
    // Midnight and noon show as 12, not 0. For example, 13:05 gives "105PM" and 00:07 gives
    // "1207AM".
    int hour12 = when.tm_hour % 12 == 0 ? 12 : when.tm_hour % 12;
    char time[16];
    std::snprintf(time, sizeof time, "%d%02d%s", hour12, when.tm_min,
                  when.tm_hour < 12 ? "AM" : "PM");
    return safe + " " + date + " " + time + ".sql";
}

std::string FormatFile(const std::string& name) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return FormatFile(name, tm);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    // A folder already ending in a separator gets no second one.
    if (last == '/' || last == kSep) return folder + name;
    return folder + kSep + name;
}

void FileCont(UserInterface& ui, const std::string& path, std::string& contents, int mode) {
    Trap trap(ui, kLocFileCont);
    // Mode 1 reads the whole file into contents and mode 3 appends contents plus CRLF. Any other
    // mode does nothing.
    if (mode == 1) {
        std::ifstream in;
        bool opened = trap.run(104, [&] {
            in.open(path, std::ios::binary);
            if (!in) throw std::runtime_error(errnoText("Cannot open", path));
        });
        trap.run(108, [&] {
            // The read step checks the open step's result, so it reports the unopened file itself
            // instead of reading from a closed stream.
            if (!opened) throw std::runtime_error("File not open: \"" + path + "\"");
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            if (in.bad()) throw std::runtime_error(errnoText("Cannot read", path));
            contents = std::move(text);
        });
    } else if (mode == 3) {
        std::FILE* f = nullptr;
        trap.run(124, [&] {
            f = std::fopen(path.c_str(), "ab");
            if (!f) throw std::runtime_error(errnoText("Cannot open", path));
        });
        trap.run(128, [&] {
            if (!f) throw std::runtime_error("File not open: \"" + path + "\"");
            std::string text = contents + "\r\n";
            if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
                throw std::runtime_error(errnoText("Cannot write", path));
        });
        trap.run(130, [&] {
            if (f && std::fclose(f) != 0) throw std::runtime_error(errnoText("Cannot close", path));
        });
    }
}

std::string BackupLogPath() {
    const char* temp = std::getenv("TEMP");
    // A TEMP variable that is set but empty counts as unset.
    std::string folder = temp && *temp ? std::string(temp) : fs::temp_directory_path().string();
    return JoinPath(folder, "backups.log");
}

void LogBackup(const std::string& line) {
    std::string path = BackupLogPath();
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw std::runtime_error(errnoText("Cannot open the backup log", path));
    std::string text = line + "\r\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed even after a short write, and only then is the failure thrown.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) throw std::runtime_error(errnoText("Cannot write the backup log", path));
}

void CheckBackupFolder(const std::string& folder) {
    // A folder made only of spaces and tabs counts as not set, the same as an empty one.
    if (folder.find_first_not_of(" \t") == std::string::npos)
        throw std::runtime_error("No backup folder is set. Choose the folder to save backups in.");
    if (!toPath(folder).is_absolute())
        throw std::runtime_error("The backup folder \"" + folder +
                                 "\" is not a full path. Choose the folder to save backups in.");
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    (void)fs::last_write_time(toPath(path), ec);
    return !ec;
}

bool IsRegularFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(toPath(path), ec);
}

void DeleteQuietly(const std::string& path) noexcept {
    std::error_code ec;
    fs::remove(toPath(path), ec);
}

// --- Temporary files and the folder lock

namespace {

constexpr const char* kPartial = ".partial";
constexpr std::size_t kRandomChars = 8;
const char* const kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string randomChars() {
    // Mixing the process id into the high bits keeps two processes seeded alike from choosing the
    // same names.
    static thread_local std::mt19937_64 gen{std::random_device{}() ^
                                            (static_cast<std::uint64_t>(::getpid()) << 32)};
    std::string s(kRandomChars, 'x');
    for (char& c : s)
        c = kAlphabet[gen() % 62];
    return s;
}

std::string folderOf(const std::string& path) {
    fs::path folder = toPath(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

} // namespace

bool IsTemporaryFileName(const std::string& name) {
    // tail is 16: eight random characters plus ".partial". With the leading ".", one name
    // character and the separating ".", the shortest match is 19 characters, such as
    // ".a.Ab3dEf9h.partial".
    const std::size_t tail = kRandomChars + std::strlen(kPartial);
    // "." + at least one character + "." + random + ".partial"
    if (name.size() < tail + 3 || name[0] != '.') return false;
    if (name.compare(name.size() - std::strlen(kPartial), std::string::npos, kPartial) != 0)
        return false;
    const std::size_t at = name.size() - tail;
    if (name[at - 1] != '.') return false;
    for (std::size_t i = at; i < at + kRandomChars; ++i)
        if (!std::strchr(kAlphabet, name[i])) return false;
    return true;
}

FolderLock::FolderLock(const std::string& folder) {
#ifndef _WIN32
    // An empty folder means the current directory. If the open fails, no lock is taken and the
    // object still constructs.
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A blocking exclusive lock: a second FolderLock on the same folder waits until the first is
    // destroyed.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
#else
    (void)folder;
#endif
}

FolderLock::~FolderLock() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_); // also releases the lock
#endif
}

void RemoveLeftoverTemporaryFiles(const std::string& folder, long long minAgeSeconds) {
    std::error_code ec;
    fs::directory_iterator it(toPath(folder.empty() ? "." : folder), ec);
    // Any error while listing ends the clean-up silently; leftovers are only removed where
    // possible.
    if (ec) return;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (!IsTemporaryFileName(name) || !it->is_regular_file(ec)) continue;
        auto changed = it->last_write_time(ec);
        // Files younger than minAgeSeconds are kept, even if they look abandoned.
        if (ec || now - changed < std::chrono::seconds(minAgeSeconds)) continue;
#ifndef _WIN32
        // A live run keeps its temporary file locked; only a dead one's can be locked here.
        int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A non-blocking lock succeeds only when no open descriptor holds one, which means the
        // writing process has ended.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) DeleteQuietly(it->path().string());
        ::close(fd);
#else
        // Without flock there is no liveness test, so age alone decides.
        DeleteQuietly(it->path().string());
#endif
    }
}

// --- AtomicFile

AtomicFile::AtomicFile(std::string finalPath, std::size_t bufferSize, Compression compression)
    : finalPath_(std::move(finalPath)), capacity_(bufferSize),
      compressor_(MakeCompressor(compression)) {
    const std::string name = toPath(finalPath_).filename().string();
    const std::string folder = toPath(finalPath_).parent_path().string();
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // The temporary file sits in the final file's folder, so the later rename stays on one
        // filesystem.
        tempPath_ = JoinPath(folder, "." + name + "." + randomChars() + kPartial);
        // O_EXCL makes each attempt claim a name no one else holds.
        fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // A name clash retries with new random characters; after 102 attempts, or on any other
        // error, creation fails.
        if (fd < 0 && (errno != EEXIST || attempt > 100))
            throw std::runtime_error(errnoText("Cannot create the backup file", tempPath_));
    }
#ifndef _WIN32
    // Tells a later run's clean-up that this file is still being written.
    ::flock(fd, LOCK_EX | LOCK_NB);
#endif
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        // fdopen did not take the descriptor, so it is closed here and the empty file removed.
        DeleteQuietly(tempPath_);
        throw std::runtime_error(errnoText("Cannot create the backup file", tempPath_));
    }
    buffer_.reserve(capacity_);
    hash_ = XXH3_createState();
    if (!hash_ || XXH3_64bits_reset(hash_) == XXH_ERROR) throw std::bad_alloc();
    if (createdHook()) {
        try {
            createdHook()(*this);
        } catch (...) {
            // A hook that throws leaves no temporary file behind.
            discard();
            throw;
        }
    }
    // The thread starts last, so that no earlier throw leaves a joinable std::thread, whose
    // destruction would terminate the program.
    if (compressor_) compressing_ = std::thread([this] { compressLoop(); });
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
    XXH3_freeState(hash_);
}

void AtomicFile::absorb(const char* data, std::size_t n) {
    XXH3_64bits_update(hash_, data, n);
}

std::uint64_t AtomicFile::digest() {
    // Buffered bytes are hashed only when flushed, so the digest would otherwise miss them. The
    // hash covers the uncompressed text.
    flush();
    return XXH3_64bits_digest(hash_);
}

void AtomicFile::writeRaw(const char* data, std::size_t n) {
    if (!compressor_) {
        writeFile(data, n);
        return;
    }
    std::unique_lock lock(mutex_);
    // The hand-off holds one block: the writer waits until the compressor has taken the previous
    // block, or has failed.
    changed_.wait(lock, [this] { return !hasPending_ || compressError_; });
    // A compression failure surfaces on the writing thread at its next write.
    if (compressError_) std::rethrow_exception(compressError_);
    // The block is copied, so the caller may clear its buffer at once.
    pending_.assign(data, n);
    hasPending_ = true;
    changed_.notify_all();
}

void AtomicFile::compressLoop() {
    std::string work;
    const auto sink = [this](const char* p, std::size_t m) { writeFile(p, m); };
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return hasPending_ || stop_; });
            // On stop, any block still pending is compressed before the loop ends.
            if (!hasPending_) return;
            work.swap(pending_);
            hasPending_ = false;
            // Wakes the writer, so it can fill the next block while this one is compressed.
            changed_.notify_all();
        }
        try {
            compressor_->write(work.data(), work.size(), sink);
        } catch (...) {
            std::lock_guard lock(mutex_);
            // The error is kept for writeRaw or commit to rethrow; the thread then ends.
            compressError_ = std::current_exception();
            changed_.notify_all();
            return;
        }
    }
}

// Lets the compressing thread finish what it was given and end.
void AtomicFile::stopCompressing() noexcept {
    if (!compressing_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    compressing_.join();
}

void AtomicFile::writeFile(const char* data, std::size_t n) {
    // When failAfter_ is non-negative, a write that would take the total past it fails as if the
    // disk were full, before any of it is written.
    if (failAfter_ >= 0 && static_cast<long long>(written_ + n) > failAfter_) {
        errno = ENOSPC;
        throw std::runtime_error(errnoText("Cannot write the backup file", tempPath_));
    }
    if (std::fwrite(data, 1, n, file_) != n)
        throw std::runtime_error(errnoText("Cannot write the backup file", tempPath_));
    written_ += n;
#ifdef __linux__
    // Start writing back what is done, so that the final sync (which the windows wait for)
    // has little left to do.
    if (written_ - synced_ >= (8u << 20) && std::fflush(file_) == 0) {
        ::sync_file_range(fileno(file_), static_cast<off64_t>(synced_),
                          static_cast<off64_t>(written_ - synced_), SYNC_FILE_RANGE_WRITE);
        // For example, after 9 MiB written with nothing synced yet, bytes 0 to 9 MiB are queued
        // for writeback and synced_ becomes 9 MiB.
        synced_ = written_;
    }
#endif
}

void AtomicFile::flush() {
    if (buffer_.empty()) return;
    absorb(buffer_.data(), buffer_.size());
    writeRaw(buffer_.data(), buffer_.size());
    buffer_.clear();
}

std::string AtomicFile::commit(const MayReplace& mayReplace, const Alternative& alternative) {
    flush();
    if (compressor_) {
        stopCompressing();
        if (compressError_) std::rethrow_exception(compressError_);
        // The compressor's closing bytes are written only after the thread has ended, so they
        // follow every block.
        compressor_->finish([this](const char* p, std::size_t m) { writeFile(p, m); });
    }
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0)
        throw std::runtime_error(errnoText("Cannot write the backup file", tempPath_));
    int rc = std::fclose(file_);
    // Cleared before the close result is checked, so discard never closes the stream twice.
    file_ = nullptr;
    if (rc != 0) throw std::runtime_error(errnoText("Cannot close the backup file", tempPath_));

    const std::string folder = folderOf(finalPath_);
    std::string target = finalPath_;
    {
        // Holding the folder lock keeps another run's existence check and rename from interleaving
        // with this one.
        FolderLock lock(folder);
        for (int n = 1;; ++n) {
            // Without mayReplace, any existing file at the target is replaced.
            if (!mayReplace) break;
#ifdef RENAME_NOREPLACE
            if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target.c_str(),
                            RENAME_NOREPLACE) == 0) {
                committed_ = true;
                break;
            }
            // EEXIST means the target is taken. EINVAL and ENOSYS mean the filesystem or kernel
            // lacks the flag, which falls back to the check below.
            if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
                throw std::runtime_error(
                    errnoText("Cannot rename \"" + tempPath_ + "\" to", target));
#endif
            if (!FileExists(target) || mayReplace(target)) break;
            if (!alternative || n > 1000)
                throw std::runtime_error("\"" + target + "\" exists and is not to be replaced");
            // Alternative names are tried from 1 up to 1000; after that, commit throws.
            target = alternative(n);
        }
        if (!committed_) {
            std::error_code ec;
            // fs::rename replaces an existing target, which is wanted only when the loop chose to
            // replace.
            fs::rename(toPath(tempPath_), toPath(target), ec);
            if (ec)
                throw std::runtime_error("Cannot rename \"" + tempPath_ + "\" to \"" + target +
                                         "\": " + ec.message());
            committed_ = true;
        }
    }
    finalPath_ = target;
#ifndef _WIN32
    // Make the new name itself durable, not only the contents.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
    return target;
}

void AtomicFile::discard() noexcept {
    if (compressing_.joinable()) {
        {
            // What is still waiting is not wanted any more.
            std::lock_guard lock(mutex_);
            // Drops a block not yet taken; a block already being compressed still finishes before
            // the join returns.
            hasPending_ = false;
        }
        stopCompressing();
    }
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // After commit the temporary name no longer exists, and finalPath_ must not be deleted.
    if (!committed_) DeleteQuietly(tempPath_);
}

} // namespace quorvane
