#include "engine/platform/Platform.h"

// winsock2.h before windows.h, and mstcpip.h after both.
#include <winsock2.h>

#include <windows.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quorvane::platform {

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const wchar_t* wide, int length = -1) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), n, nullptr, nullptr);
    if (length < 0) out.pop_back(); // the terminating NUL
    return out;
}

std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out = n ? Narrow(text, static_cast<int>(n)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Winsock is started once for the process (Connector/C starts it too, but a Wakeup may come
// first) and never stopped.
void StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// A virus scanner or indexer that opened the file a moment ago makes a rename fail for a while.
bool Transient(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}

bool MoveWithRetry(const std::wstring& from, const std::wstring& to, DWORD flags, DWORD& code) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return true;
        code = GetLastError();
        if (!Transient(code) || attempt >= 20) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

// --- Sockets

void KeepAlive(SocketHandle socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    // First probe after 60 s, then every 10 s; Windows gives up after 10 probes (or the count
    // below where the system takes it).
    tcp_keepalive values{1, 60000, 10000};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
#ifdef TCP_KEEPCNT
    DWORD count = 6;
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&count), sizeof count);
#endif
}

void ShutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

// A UDP socket connected to itself: select() waits on it beside the connection's socket, and a
// datagram that nobody reads keeps it readable.
Wakeup::Wakeup() {
    StartWinsock();
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket: " + ErrorText(WSAGetLastError()));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = WSAGetLastError();
        ::closesocket(s);
        throw std::runtime_error("wakeup socket: " + ErrorText(e));
    }
    handles_[0] = static_cast<std::intptr_t>(s);
}

Wakeup::~Wakeup() {
    if (handles_[0] != -1) ::closesocket(static_cast<SOCKET>(handles_[0]));
}

void Wakeup::signal() noexcept {
    const char byte = 1;
    ::send(static_cast<SOCKET>(handles_[0]), &byte, 1, 0);
}

// select() rather than WSAPoll (which misses a refused connect on older Windows) or
// WSAEventSelect (which would change the socket's mode under Connector/C).
int WaitSocket(SocketHandle socket, int events, int timeoutMs, const Wakeup* wakeup) {
    const SOCKET s = static_cast<SOCKET>(socket);
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (events & kReadable) FD_SET(s, &readable);
    if (events & kWritable) FD_SET(s, &writable);
    // A failed connect shows here, as do out-of-band data.
    FD_SET(s, &failed);
    const SOCKET w = wakeup ? static_cast<SOCKET>(wakeup->waitHandle()) : INVALID_SOCKET;
    if (wakeup) FD_SET(w, &readable);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &tv);
    if (wakeup && FD_ISSET(w, &readable)) return -1;
    if (ready <= 0) return ready < 0 ? (events & (kReadable | kWritable)) : 0;
    int got = 0;
    if (FD_ISSET(s, &readable)) got |= kReadable;
    if (FD_ISSET(s, &writable)) got |= kWritable;
    if (FD_ISSET(s, &failed))
        got |= (events & kUrgent) ? kUrgent : (events & (kReadable | kWritable));
    return got;
}

// --- Files

std::FILE* OpenFile(const std::string& path, const char* mode) {
    // Always binary: the files hold CR LF of their own and must be the same bytes as elsewhere.
    std::wstring m = Wide(mode);
    if (m.find(L'b') == std::wstring::npos) m += L'b';
    return _wfopen(Wide(path).c_str(), m.c_str());
}

std::FILE* CreateExclusive(const std::string& path, bool& exists) {
    exists = false;
    // Others may read the file while it is written, but not open it for deleting: that is how
    // IsHeldByLiveRun() tells a live run's file from a dead one's.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) {
            exists = true;
            return nullptr;
        }
        throw std::runtime_error("Cannot create the backup file \"" + path + "\": " + ErrorText(e));
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* f = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(h);
        DeleteFileW(Wide(path).c_str());
        throw std::runtime_error("Cannot create the backup file \"" + path + "\"");
    }
    return f;
}

bool IsHeldByLiveRun(const std::string& path) {
    HANDLE h = CreateFileW(Wide(path).c_str(), DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
}

bool FlushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
}

void StartWriteBack(std::FILE*, std::size_t, std::size_t) {
    // Windows writes back on its own; the final FlushFileBuffers does the rest.
}

void FlushFolder(const std::string&) {
    // The renames are made with MOVEFILE_WRITE_THROUGH, and NTFS journals its names.
}

RenameOutcome RenameNoReplace(const std::string& from, const std::string& to, std::string& error) {
    DWORD code = 0;
    if (MoveWithRetry(Wide(from), Wide(to), 0, code)) return RenameOutcome::Done;
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return RenameOutcome::TargetExists;
    error = ErrorText(code);
    return RenameOutcome::Failed;
}

bool RenameReplace(const std::string& from, const std::string& to, std::string& error) {
    DWORD code = 0;
    if (MoveWithRetry(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING, code)) return true;
    error = ErrorText(code);
    return false;
}

// A directory cannot be byte-range locked, and a lock file would be a stranger among the user's
// backups: a named mutex per folder (its final path, case folded) does the same for every
// process of the session. Windows releases it when a process dies holding it.
FolderLockHandle::FolderLockHandle(const std::string& folder) {
    std::wstring name = Wide(folder.empty() ? "." : folder);
    HANDLE dir =
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir != INVALID_HANDLE_VALUE) {
        wchar_t final[32768];
        const DWORD n = GetFinalPathNameByHandleW(dir, final, 32768, FILE_NAME_NORMALIZED);
        if (n > 0 && n < 32768) name.assign(final, n);
        CloseHandle(dir);
    }
    CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (wchar_t c : name) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t mutexName[64];
    swprintf(mutexName, 64, L"Local\\quorvane-folder-%016llx",
             static_cast<unsigned long long>(hash));
    HANDLE m = CreateMutexW(nullptr, FALSE, mutexName);
    if (!m) return;
    const DWORD got = WaitForSingleObject(m, INFINITE);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        CloseHandle(m);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(m);
}

FolderLockHandle::~FolderLockHandle() {
    if (handle_ == -1) return;
    const auto m = reinterpret_cast<HANDLE>(handle_);
    ReleaseMutex(m);
    CloseHandle(m);
}

long long FreeBytes(const std::string& folder) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(Wide(folder.empty() ? "." : folder).c_str(), &available, nullptr,
                             nullptr))
        return -1;
    return static_cast<long long>(available.QuadPart);
}

// --- Time, process, environment

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

int ProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}

std::FILE* OpenPrivateForAppend(const std::string& path) {
    // The log lives in the user's own %TEMP%, which other users cannot read.
    return OpenFile(path, "ab");
}

std::string UserStateFolder() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    return local && *local ? Narrow(local) + "\\Quorvane" : std::string();
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const wchar_t* value = _wgetenv(Wide(name).c_str());
    if (!value) return std::nullopt;
    return Narrow(value);
}

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == arg.size()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
            line.append(slashes * 2 + 1, L'\\');
        else
            line.append(slashes, L'\\');
        line += arg[i];
    }
    line += L'"';
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::function<bool()>& cancelled) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "no program";
        return result;
    }
    std::wstring line;
    for (const std::string& a : argv)
        AppendQuoted(line, Wide(a));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        result.error = ErrorText(GetLastError());
        for (HANDLE h : {outRead, outWrite, errRead, errWrite})
            if (h) CloseHandle(h);
        return result;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    const DWORD createError = GetLastError();
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!created) {
        result.error = "cannot run \"" + argv[0] + "\": " + ErrorText(createError);
        CloseHandle(outRead);
        CloseHandle(errRead);
        return result;
    }
    result.started = true;
    auto drain = [](HANDLE pipe, std::string& sink) {
        char buffer[16384];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
            sink.append(buffer, n);
    };
    std::thread outReader(drain, outRead, std::ref(result.output));
    std::thread errReader(drain, errRead, std::ref(result.errors));
    while (WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT) {
        if (cancelled && cancelled()) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, INFINITE);
            result.cancelled = true;
            break;
        }
    }
    outReader.join();
    errReader.join();
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(outRead);
    CloseHandle(errRead);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}

} // namespace quorvane::platform
