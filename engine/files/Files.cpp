/*
 * Handles files for the backups: it converts UTF-8 paths, names backup files, reads and appends
 * files under a trap, keeps the backup log, checks folders and cleans up stale temporary files.
 * AtomicFile writes into a hidden, randomly named temporary file beside its final path. Writes are
 * buffered and hashed as text. When compression is asked for, each flushed buffer goes through a
 * one-slot handoff to a compressing thread, which writes to the disk. commit() drains the thread,
 * syncs, closes and renames the file under FolderLock, trying other names when told to. Otherwise
 * discard() or the destructor deletes the temporary file.
 */
#include "engine/files/Files.h"

#include "engine/core/ErrorReport.h"

#include "engine/platform/Platform.h"

#include <xxhash.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorvane {

// Building the path from char8_t makes std::filesystem read the bytes as UTF-8 rather than in the
// narrow code page.
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string TextOf(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
// Windows forbids these characters in names; elsewhere only the slash has to go.
constexpr const char* kForbidden = "<>:\"/\\|?*";
#else
constexpr char kSep = '/';
constexpr const char* kForbidden = "/";
#endif

fs::path toPath(const std::string& s) {
    return PathOf(s);
}

std::string fromPath(const fs::path& p) {
    return TextOf(p);
}

// Reads errno at the call, so it must come straight after the failing call, before anything else
// can change errno.
std::string errnoText(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

} // namespace

std::string FileNamePart(const std::string& name) {
    std::string safe = name;
    // Control characters are replaced too. On Windows "a/b:c" gives "a_b_c"; elsewhere it gives
    // "a_b:c".
    for (char& c : safe)
        if (std::strchr(kForbidden, c) || static_cast<unsigned char>(c) < 32) c = '_';
    return safe;
}

std::string FormatFile(const std::string& name, const std::tm& when) {
    const std::string safe = FileNamePart(name);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &when);
    // 12-hour clock: hour 0 shows as 12 AM and 14:07 as "207PM". Minutes get two digits, the hour
    // does not.
    int hour12 = when.tm_hour % 12 == 0 ? 12 : when.tm_hour % 12;
    char time[16];
    std::snprintf(time, sizeof time, "%d%02d%s", hour12, when.tm_min,
                  when.tm_hour < 12 ? "AM" : "PM");
    return safe + " " + date + " " + time + ".sql";
}

std::string FormatFile(const std::string& name) {
    std::time_t t = std::time(nullptr);
    return FormatFile(name, platform::LocalTime(t));
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    // A trailing "/" is accepted on every platform, so no second separator is added.
    if (last == '/' || last == kSep) return folder + name;
    return folder + kSep + name;
}

// Each numbered step runs under the trap. A failing step is reported with its number and the next
// step still runs, so each later step checks the earlier step's outcome and reports its own
// failure.
void FileCont(UserInterface& ui, const std::string& path, std::string& contents, int mode) {
    Trap trap(ui, kLocFileCont);
    if (mode == 1) {
        std::ifstream in;
        // opened lets step 108 report "File not open" instead of reading a stream that failed to
        // open.
        bool opened = trap.run(104, [&] {
            in.open(toPath(path), std::ios::binary);
            if (!in) throw std::runtime_error(errnoText("Cannot open", path));
        });
        trap.run(108, [&] {
            if (!opened) throw std::runtime_error("File not open: \"" + path + "\"");
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // Only bad() means failure: reading to the end sets eof and fail in the normal way.
            if (in.bad()) throw std::runtime_error(errnoText("Cannot read", path));
            // contents changes only after a whole read succeeds; on failure it keeps its old
            // value.
            contents = std::move(text);
        });
    } else if (mode == 3) {
        std::FILE* f = nullptr;
        trap.run(124, [&] {
            // "ab" creates a missing file and always writes at its end.
            f = platform::OpenFile(path, "ab");
            if (!f) throw std::runtime_error(errnoText("Cannot open", path));
        });
        trap.run(128, [&] {
            if (!f) throw std::runtime_error("File not open: \"" + path + "\"");
            std::string text = contents + "\r\n";
            if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
                throw std::runtime_error(errnoText("Cannot write", path));
        });
        trap.run(130, [&] {
            // When the open failed, f is null and there is nothing to close.
            if (f && std::fclose(f) != 0) throw std::runtime_error(errnoText("Cannot close", path));
        });
    }
}

std::string BackupLogPath() {
    const std::string temp = platform::EnvironmentValue("TEMP").value_or("");
    if (!temp.empty()) return JoinPath(temp, "backups.log");
    // Without a TEMP of the user's own, not the machine's shared temporary folder (anyone could
    // read it, create it first, and it goes at reboot): the user's state folder.
    std::string folder = platform::UserStateFolder();
    // When create_directories fails, the error is ignored here and shows up when LogBackup opens
    // the file.
    if (folder.empty()) folder = fromPath(fs::temp_directory_path());
    std::error_code ec;
    fs::create_directories(toPath(folder), ec);
    return JoinPath(folder, "backups.log");
}

std::string LogTime(std::time_t t) {
    const std::tm tm = platform::LocalTime(t);
    char text[32];
    // 24-hour clock; %b gives the month's abbreviated name.
    std::strftime(text, sizeof text, "%d %b %Y %H:%M:%S", &tm);
    return text;
}

void LogBackup(const std::string& line) {
    std::string path = BackupLogPath();
    std::FILE* f = platform::OpenPrivateForAppend(path);
    if (!f) throw std::runtime_error(errnoText("Cannot open the backup log", path));
    std::string text = line + "\r\n";
    // The file is closed even after a failed write; a failure of either one throws, with errno
    // from the last failing call.
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0) ok = false;
    if (!ok) throw std::runtime_error(errnoText("Cannot write the backup log", path));
}

void CheckBackupFolder(const std::string& folder) {
    // A folder that is empty or holds only spaces and tabs counts as unset.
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

std::string NotARegularFile(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(toPath(path), ec);
    // A status error is reported the same way as a missing file.
    if (ec || status.type() == fs::file_type::not_found) return "no such file";
    if (status.type() == fs::file_type::regular) return {};
    if (status.type() == fs::file_type::directory) return "a folder";
    return "a device or other special file";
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
    static thread_local std::mt19937_64 gen{
        std::random_device{}() ^ (static_cast<std::uint64_t>(platform::ProcessId()) << 32)};
    std::string s(kRandomChars, 'x');
    for (char& c : s)
        c = kAlphabet[gen() % 62];
    return s;
}

std::string folderOf(const std::string& path) {
    fs::path folder = toPath(path).parent_path();
    // A bare file name gives ".", so FolderLock and FlushFolder always get a folder.
    return folder.empty() ? std::string(".") : fromPath(folder);
}

} // namespace

bool IsTemporaryFileName(const std::string& name) {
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

FolderLock::FolderLock(const std::string& folder) : lock_(folder) {}

void RemoveLeftoverTemporaryFiles(const std::string& folder, long long minAgeSeconds) {
    std::error_code ec;
    fs::directory_iterator it(toPath(folder.empty() ? "." : folder), ec);
    // Any error while listing the folder ends the scan without a report.
    if (ec) return;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = fromPath(it->path().filename());
        if (!IsTemporaryFileName(name) || !it->is_regular_file(ec)) continue;
        auto changed = it->last_write_time(ec);
        // Files changed within minAgeSeconds are kept, so a run that has just created its file and
        // not yet locked it is not touched.
        if (ec || now - changed < std::chrono::seconds(minAgeSeconds)) continue;
        // A live run keeps its temporary file locked; only a dead one's is free.
        const std::string path = fromPath(it->path());
        if (!platform::IsHeldByLiveRun(path)) DeleteQuietly(path);
    }
}

// --- AtomicFile

AtomicFile::AtomicFile(std::string finalPath, std::size_t bufferSize, Compression compression)
    : finalPath_(std::move(finalPath)), capacity_(bufferSize),
      compressor_(MakeCompressor(compression)) {
    const std::string name = fromPath(toPath(finalPath_).filename());
    const std::string folder = fromPath(toPath(finalPath_).parent_path());
    // Tries new random names until CreateExclusive creates one. The throw happens at attempt 101,
    // the 102nd failed name.
    for (int attempt = 0; !file_; ++attempt) {
        // The file goes in the final file's folder, with a leading dot, so the rename in commit()
        // stays within that folder.
        tempPath_ = JoinPath(folder, "." + name + "." + randomChars() + kPartial);
        bool exists = false;
        file_ = platform::CreateExclusive(tempPath_, exists);
        if (!file_ && attempt > 100)
            throw std::runtime_error("Cannot create the backup file \"" + tempPath_ +
                                     "\": no free temporary name");
    }
    buffer_.reserve(capacity_);
    hash_ = XXH3_createState();
    if (!hash_ || XXH3_64bits_reset(hash_) == XXH_ERROR) throw std::bad_alloc();
    if (createdHook()) {
        try {
            createdHook()(*this);
        } catch (...) {
            // A constructor that throws gets no destructor, so the temporary file is removed here
            // before rethrowing.
            discard();
            throw;
        }
    }
    // The thread starts last, so no later throw in the constructor can leave a joinable
    // std::thread, whose destruction would end the program.
    if (compressor_) compressing_ = std::thread([this] { compressLoop(); });
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
    XXH3_freeState(hash_);
}

void AtomicFile::absorb(const char* data, std::size_t n) {
    // The hash covers the text as given to write(), before compression, in the same order as it is
    // written.
    XXH3_64bits_update(hash_, data, n);
}

std::uint64_t AtomicFile::digest() {
    // Flushing first makes buffered text count in the digest; it also sends that text on toward
    // the disk.
    flush();
    return XXH3_64bits_digest(hash_);
}

void AtomicFile::writeRaw(const char* data, std::size_t n) {
    if (!compressor_) {
        writeFile(data, n);
        return;
    }
    std::unique_lock lock(mutex_);
    // One-slot handoff: waits until the thread has taken the previous chunk, or has failed. The
    // thread's error is then rethrown on the writer's thread.
    changed_.wait(lock, [this] { return !hasPending_ || compressError_; });
    if (compressError_) std::rethrow_exception(compressError_);
    // The data is copied because it is usually buffer_, which flush() clears right after.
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
            // A stop is honoured only once nothing is pending, so every chunk handed over is
            // compressed first.
            if (!hasPending_) return;
            // Swapping takes the chunk out so it is compressed outside the lock while the writer
            // fills the next one.
            work.swap(pending_);
            hasPending_ = false;
            changed_.notify_all();
        }
        try {
            compressor_->write(work.data(), work.size(), sink);
        } catch (...) {
            std::lock_guard lock(mutex_);
            // The error is kept for the next writeRaw or commit to rethrow; the thread then ends.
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
    // Sets ENOSPC so the message reads as a full disk.
    if (failAfter_ >= 0 && static_cast<long long>(written_ + n) > failAfter_) {
        errno = ENOSPC;
        throw std::runtime_error(errnoText("Cannot write the backup file", tempPath_));
    }
    if (std::fwrite(data, 1, n, file_) != n)
        throw std::runtime_error(errnoText("Cannot write the backup file", tempPath_));
    written_ += n;
    // Start writing back what is done, so that the final sync (which the windows wait for)
    // has little left to do.
    if (written_ - synced_ >= (8u << 20) && std::fflush(file_) == 0) {
        platform::StartWriteBack(file_, synced_, written_ - synced_);
        synced_ = written_;
    }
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
        // The thread is joined before finish(), so all chunks are compressed first and writeFile
        // is never used from two threads at once.
        stopCompressing();
        if (compressError_) std::rethrow_exception(compressError_);
        compressor_->finish([this](const char* p, std::size_t m) { writeFile(p, m); });
    }
    // The contents reach the disk before the rename, so the final name never points at unsynced
    // data.
    if (!platform::FlushToDisk(file_))
        throw std::runtime_error(errnoText("Cannot write the backup file", tempPath_));
    int rc = std::fclose(file_);
    // file_ is cleared before the possible throw, so discard() does not close the file a second
    // time.
    file_ = nullptr;
    if (rc != 0) throw std::runtime_error(errnoText("Cannot close the backup file", tempPath_));

    const std::string folder = folderOf(finalPath_);
    std::string target = finalPath_;
    {
        // The lock spans the existence check and the rename, so another run cannot pick the same
        // name in between.
        FolderLock lock(folder);
        // Runs only with mayReplace. Each pass renames without replacing; an existing target is
        // either replaced (break) or swapped for alternative(n). Alternatives 1 to 1000 are tried,
        // then it throws.
        for (int n = 1; mayReplace; ++n) {
            std::string error;
            const auto outcome = platform::RenameNoReplace(tempPath_, target, error);
            if (outcome == platform::RenameOutcome::Done) {
                committed_ = true;
                break;
            }
            if (outcome == platform::RenameOutcome::Failed)
                throw std::runtime_error("Cannot rename \"" + tempPath_ + "\" to \"" + target +
                                         "\": " + error);
            if (mayReplace(target)) break;
            if (!alternative || n > 1000)
                throw std::runtime_error("\"" + target + "\" exists and is not to be replaced");
            target = alternative(n);
        }
        // Reached with no mayReplace, or when mayReplace allowed replacing the file that was
        // there.
        if (!committed_) {
            std::string error;
            if (!platform::RenameReplace(tempPath_, target, error))
                throw std::runtime_error("Cannot rename \"" + tempPath_ + "\" to \"" + target +
                                         "\": " + error);
            committed_ = true;
        }
    }
    // finalPath() now reports the name the file actually got.
    finalPath_ = target;
    // Make the new name itself durable, not only the contents.
    platform::FlushFolder(folder);
    return target;
}

void AtomicFile::discard() noexcept {
    if (compressing_.joinable()) {
        {
            // What is still waiting is not wanted any more.
            std::lock_guard lock(mutex_);
            // Dropping the waiting chunk lets the thread end without compressing output nobody
            // wants.
            hasPending_ = false;
        }
        stopCompressing();
    }
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // After a successful commit the temporary name no longer exists, so it is left alone.
    if (!committed_) DeleteQuietly(tempPath_);
}

} // namespace quorvane
