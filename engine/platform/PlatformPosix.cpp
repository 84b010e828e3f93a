/*
 * POSIX side of the platform layer, built on plain system calls. Sockets get kernel keep-alive
 * options and are waited on with poll() beside a Wakeup pipe. Files are opened with open() so that
 * flags such as O_EXCL and O_CLOEXEC, or an flock() lock, can be set before fdopen() wraps the
 * descriptor in a FILE*. RunProcess spawns the child with posix_spawnp() and collects both of its
 * output pipes in a single poll() loop. The only state kept between calls is the pipe held by each
 * Wakeup.
 */
#include "engine/platform/Platform.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so that the child inherits this process's environment.
extern char** environ;

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quorvane::platform {

void KeepAlive(SocketHandle socket) {
    const int s = static_cast<int>(socket);
    // Worked numbers: the first probe is sent after 60 s idle, and 6 unanswered probes 10 s apart
    // add 60 s more, so a dead peer is dropped after about 120 s.
    int on = 1, idle = 60, interval = 10, count = 6;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void ShutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

Wakeup::Wakeup() {
    // handles_[0] is the read end that WaitSocket polls, and handles_[1] is the write end. Nothing
    // ever reads the pipe, so after one write it stays readable for good.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    handles_[0] = fds[0];
    handles_[1] = fds[1];
}

Wakeup::~Wakeup() {
    for (auto fd : handles_)
        if (fd >= 0) ::close(static_cast<int>(fd));
}

void Wakeup::signal() noexcept {
    const char byte = 1;
    // The pipe is non-blocking, so this never blocks. A write refused because the pipe is full
    // changes nothing, since the pipe is already readable.
    [[maybe_unused]] auto written = ::write(static_cast<int>(handles_[1]), &byte, 1);
}

int WaitSocket(SocketHandle socket, int events, int timeoutMs, const Wakeup* wakeup) {
    pollfd fds[2] = {};
    fds[0].fd = static_cast<int>(socket);
    if (events & kReadable) fds[0].events |= POLLIN;
    if (events & kWritable) fds[0].events |= POLLOUT;
    if (events & kUrgent) fds[0].events |= POLLPRI;
    nfds_t n = 1;
    if (wakeup) {
        fds[1].fd = static_cast<int>(wakeup->waitHandle());
        fds[1].events = POLLIN;
        n = 2;
    }
    int ready;
    // After an interrupting signal, poll is called again with the full timeout.
    do
        ready = ::poll(fds, n, timeoutMs);
    while (ready < 0 && errno == EINTR);
    // The wakeup is checked before the socket, so it wins even when the socket is ready as well.
    if (n == 2 && fds[1].revents) return -1;
    if (ready <= 0) return 0;
    int got = 0;
    // POLLHUP and POLLERR mark the socket both readable and writable, so the caller's next read or
    // write meets the error. That can answer a bit that was not asked for.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) got |= kReadable;
    if (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)) got |= kWritable;
    if (fds[0].revents & POLLPRI) got |= kUrgent;
    return got;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* OpenPrivateForAppend(const std::string& path) {
    // Mode 0600 applies only when the file is created; an existing file keeps its permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "ab");
    if (!f) ::close(fd);
    return f;
}

std::string UserStateFolder() {
    // XDG_STATE_HOME is used only when it is an absolute path; an empty or relative value falls
    // back to HOME.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/Quorvane";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/state/Quorvane";
    return {};
}

std::FILE* CreateExclusive(const std::string& path, bool& exists) {
    exists = false;
    // O_EXCL makes the existence check and the creation one atomic step. Mode 0666 is then
    // narrowed by the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            exists = true;
            return nullptr;
        }
        throw std::runtime_error("Cannot create the backup file \"" + path +
                                 "\": " + std::strerror(errno));
    }
    // Tells a later run's clean-up that this file is still being written.
    ::flock(fd, LOCK_EX | LOCK_NB);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        // errno is saved before close and unlink can overwrite it. The unlink removes the name
        // this call created, so a failure leaves no empty file behind.
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw std::runtime_error("Cannot create the backup file \"" + path +
                                 "\": " + std::strerror(e));
    }
    return f;
}

bool IsHeldByLiveRun(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened, for example one already removed, counts as held, so clean-up
    // leaves it alone.
    if (fd < 0) return true;
    // flock locks belong to each open file description, so this fresh descriptor conflicts with
    // the writer's lock even inside the same process. A lock taken here is released by the close.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool FlushToDisk(std::FILE* file) {
    // fflush moves the stdio buffer into the kernel, and fsync then pushes it to the disk; fsync
    // runs only when fflush succeeded.
    return std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
}

void StartWriteBack(std::FILE* file, std::size_t offset, std::size_t length) {
#ifdef __linux__
    ::sync_file_range(fileno(file), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

void FlushFolder(const std::string& folder) {
    // An empty folder means the current directory, and a folder that cannot be opened is passed
    // over without error.
    if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

RenameOutcome RenameNoReplace(const std::string& from, const std::string& to, std::string& error) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return RenameOutcome::Done;
    if (errno == EEXIST) return RenameOutcome::TargetExists;
    // EINVAL (the file system does not support the flag) and ENOSYS (the kernel lacks renameat2)
    // fall through to checking first and then renaming.
    if (errno != EINVAL && errno != ENOSYS) {
        error = std::strerror(errno);
        return RenameOutcome::Failed;
    }
#endif
    // A file system without an atomic no-replace rename: our runs hold the folder lock here.
    std::error_code ec;
    // If exists() itself fails, it sets ec and answers false, so the rename goes ahead.
    if (std::filesystem::exists(std::filesystem::u8path(to), ec))
        return RenameOutcome::TargetExists;
    if (::rename(from.c_str(), to.c_str()) == 0) return RenameOutcome::Done;
    error = std::strerror(errno);
    return RenameOutcome::Failed;
}

bool RenameReplace(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
}

FolderLockHandle::FolderLockHandle(const std::string& folder) {
    // If the folder cannot be opened, handle_ stays negative and the object holds no lock.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // LOCK_EX blocks until every other holder has released; the call is retried only when a
        // signal interrupts it.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    handle_ = fd;
}

FolderLockHandle::~FolderLockHandle() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_)); // also releases the lock
}

long long FreeBytes(const std::string& folder) {
    struct statvfs s {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &s) != 0) return -1;
    // f_bavail counts blocks free to unprivileged users, so for example 1000 blocks × 4096 bytes
    // gives 4,096,000.
    return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

int ProcessId() {
    return static_cast<int>(::getpid());
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::function<bool()>& cancelled) {
    ProcessResult result;
    int out[2], err[2];
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) {
        result.error = argv.empty() ? "no program" : std::strerror(errno);
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard input reads /dev/null and standard output and error go to the pipes.
    // The pipes' own descriptors carry O_CLOEXEC and close at exec.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH when args[0] has no slash. It answers an error number rather than
    // setting errno.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        result.error = "cannot run \"" + argv[0] + "\": " + std::strerror(spawned);
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    result.started = true;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open = 2;
    char buffer[16384];
    while (open > 0) {
        // The poll timeout of 100 ms keeps these checks at most about a tenth of a second apart.
        if (cancelled && cancelled()) {
            ::kill(pid, SIGKILL);
            result.cancelled = true;
            break;
        }
        if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A pipe that has reached its end has fd -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    // Reaping the child here keeps it from lingering as a zombie. After a cancel, this waits for
    // the killed child.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is mapped to 128 plus the signal number, as shells do, so a cancel's
    // SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace quorvane::platform
