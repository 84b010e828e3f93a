#include "engine/Files.h"

#include "engine/ErrorReport.h"

#include <fcntl.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    if (last == '/' || last == kSep) return folder + name;
    return folder + kSep + name;
}

void FileCont(UserInterface& ui, const std::string& path, std::string& contents, int mode) {
    Trap trap(ui, kLocFileCont);
    if (mode == 1) {
        std::ifstream in;
        bool opened = trap.run(104, [&] {
            in.open(path, std::ios::binary);
            if (!in) throw std::runtime_error(errnoText("Cannot open", path));
        });
        trap.run(108, [&] {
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
    std::string folder = temp && *temp ? std::string(temp) : fs::temp_directory_path().string();
    return JoinPath(folder, "backups.log");
}

void LogBackup(const std::string& line) {
    std::string path = BackupLogPath();
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw std::runtime_error(errnoText("Cannot open the backup log", path));
    std::string text = line + "\r\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0) ok = false;
    if (!ok) throw std::runtime_error(errnoText("Cannot write the backup log", path));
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

// --- AtomicFile

AtomicFile::AtomicFile(std::string finalPath, std::size_t bufferSize)
    : finalPath_(std::move(finalPath)), capacity_(bufferSize) {
    tempPath_ = finalPath_ + ".partial";
    file_ = std::fopen(tempPath_.c_str(), "wb");
    if (!file_) throw std::runtime_error(errnoText("Cannot create the backup file", tempPath_));
    buffer_.reserve(capacity_);
    hash_ = XXH3_createState();
    if (!hash_ || XXH3_64bits_reset(hash_) == XXH_ERROR) throw std::bad_alloc();
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
    XXH3_freeState(hash_);
}

void AtomicFile::absorb(const char* data, std::size_t n) {
    XXH3_64bits_update(hash_, data, n);
}

std::uint64_t AtomicFile::digest() {
    flush();
    return XXH3_64bits_digest(hash_);
}

void AtomicFile::writeRaw(const char* data, std::size_t n) {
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

void AtomicFile::commit() {
    flush();
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0)
        throw std::runtime_error(errnoText("Cannot write the backup file", tempPath_));
    int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0) throw std::runtime_error(errnoText("Cannot close the backup file", tempPath_));
    std::error_code ec;
    fs::rename(toPath(tempPath_), toPath(finalPath_), ec);
    if (ec)
        throw std::runtime_error("Cannot rename \"" + tempPath_ + "\" to \"" + finalPath_ +
                                 "\": " + ec.message());
    committed_ = true;
#ifndef _WIN32
    // Make the new name itself durable, not only the contents.
    fs::path folder = toPath(finalPath_).parent_path();
    if (folder.empty()) folder = ".";
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
}

void AtomicFile::discard() noexcept {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!committed_) DeleteQuietly(tempPath_);
}

} // namespace quorvane
