#pragma once
// Everything the engine asks of the operating system that differs between POSIX and Windows:
// sockets, exclusive creation, locks, flushes and renames of files, free space, local time, the
// process id, the environment. One implementation per system (PlatformPosix.cpp,
// PlatformWindows.cpp), picked by the build; nothing else in the engine includes a system header.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform {

// --- Sockets (the number Connector/C answers for a connection's socket)

using SocketHandle = std::intptr_t;

// A peer that vanished (host down, network cut) is noticed within about two minutes even while
// a statement legitimately runs for hours.
void KeepAlive(SocketHandle socket);
// A read or write blocked on the socket returns at once.
void ShutdownSocket(SocketHandle socket);

// Something a wait for a socket also wakes for; stays signalled once signalled.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    void signal() noexcept;
    std::intptr_t waitHandle() const { return handles_[0]; }

private:
    std::intptr_t handles_[2] = {-1, -1};
};

enum SocketEvent : int { kReadable = 1, kWritable = 2, kUrgent = 4 };
// Waits until the socket is ready for one of `events` (answers those that are), the time
// (-1: none) has passed (answers 0) or wakeup is signalled (answers -1).
int WaitSocket(SocketHandle socket, int events, int timeoutMs, const Wakeup* wakeup);

// --- Files (paths are UTF-8)

// std::fopen for a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Creates the file for writing only when no file of that name exists, and locks it so that
// IsHeldByLiveRun() sees it as in use while it stays open. Answers nullptr with exists set
// when the name is taken; throws std::runtime_error on any other failure.
std::FILE* CreateExclusive(const std::string& path, bool& exists);
// Whether a file created by CreateExclusive() is still open in a running process.
bool IsHeldByLiveRun(const std::string& path);
// Writes the file's buffers through to the disk; false on failure.
bool FlushToDisk(std::FILE* file);
// Starts writing the given range of the file back to the disk without waiting (where the system
// can).
void StartWriteBack(std::FILE* file, std::size_t offset, std::size_t length);
// Makes a rename inside the folder durable.
void FlushFolder(const std::string& folder);

enum class RenameOutcome { Done, TargetExists, Failed };
// Renames only when nothing is at `to`; error holds the reason on failure.
RenameOutcome RenameNoReplace(const std::string& from, const std::string& to, std::string& error);
// Renames over whatever is at `to`.
bool RenameReplace(const std::string& from, const std::string& to, std::string& error);

// An exclusive lock on a folder, shared by our runs in every process; released on destruction.
class FolderLockHandle {
public:
    explicit FolderLockHandle(const std::string& folder);
    ~FolderLockHandle();
    FolderLockHandle(const FolderLockHandle&) = delete;
    FolderLockHandle& operator=(const FolderLockHandle&) = delete;

private:
    std::intptr_t handle_ = -1;
};

// Opens the file for appending, creating it readable and writable by its owner only.
std::FILE* OpenPrivateForAppend(const std::string& path);
// The user's own folder for the program's lasting state ("$XDG_STATE_HOME/Quorvane", else
// "~/.local/state/Quorvane"); empty when there is no home.
std::string UserStateFolder();

// Bytes the current user may still write into the folder; -1 when unknown.
long long FreeBytes(const std::string& folder);

// --- Child processes

struct ProcessResult {
    bool started = false;   // false: the program could not be run (error says why)
    bool cancelled = false; // stopped because cancelled() answered true
    int exitCode = -1;
    std::string output; // standard output
    std::string errors; // standard error
    std::string error;
};
// Runs the program (found on the PATH when it has no folder) with these arguments, never
// through a shell, with nothing on its standard input, and collects what it writes. The child
// inherits the environment. cancelled() is asked a few times a second; once it answers true the
// child is killed and waited for.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::function<bool()>& cancelled);

// --- Time, process and environment

std::tm LocalTime(std::time_t t);
int ProcessId();
// The environment variable's value as UTF-8; nothing when unset.
std::optional<std::string> EnvironmentValue(const char* name);

} // namespace quorvane::platform
