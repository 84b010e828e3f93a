#include "tests/support/HostShell.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <process.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorvane::test {

#ifdef _WIN32

namespace {

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Z:\x\y (as the tests name files) is /x/y on the host.
std::string HostCommand(const std::string& command) {
    // A path starts at Z: or z: and a backslash, and runs until a quote, white space, |, <, >, ;
    // or &, so it stops where shell syntax begins: "gzip Z:\t\f.sql|x" becomes "gzip /t/f.sql|x".
    static const std::regex path(R"([Zz]:\\[^'"\s|<>;&]*)");
    std::string out;
    auto last = command.cbegin();
    for (std::sregex_iterator it(command.begin(), command.end(), path), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        // substr(2) drops the drive letter and colon, which leaves the leading backslash to become
        // the root slash.
        std::string p = it->str().substr(2);
        for (char& c : p)
            if (c == '\\') c = '/';
        out += p;
        last = (*it)[0].second;
    }
    out.append(last, command.cend());
    return out;
}

} // namespace

bool UnderWine() {
    return true;
}

std::string LocalPath(const std::string& hostPath) {
    if (hostPath.empty() || hostPath[0] != '/') return hostPath;
    // "/tmp/a" gives "Z:\tmp\a"; a relative or empty path is returned unchanged.
    std::string p = "Z:" + hostPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

int RunShell(const std::string& command, std::string* out) {
    const char* dir = std::getenv("QUORVANE_HOST_BRIDGE");
    if (!dir || !*dir) throw std::runtime_error("QUORVANE_HOST_BRIDGE is not set");
    namespace fs = std::filesystem;
    static int counter = 0;
    const fs::path base = fs::path(LocalPath(dir)) /
                          ("r" + std::to_string(_getpid()) + "-" + std::to_string(++counter));
    {
        std::ofstream req(base.string() + ".tmp", std::ios::binary);
        req << HostCommand(command) << "\n";
    }
    // The request is written as .tmp and only then renamed to .cmd, so the bridge never sees a
    // half-written command.
    fs::rename(base.string() + ".tmp", base.string() + ".cmd");
    const fs::path rc = base.string() + ".rc";
    // The host answers within the command's own time; a bridge that died is a failure.
    for (int i = 0; !fs::exists(rc); ++i) {
        if (i > 60000) throw std::runtime_error("The host bridge did not answer: " + command);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The status is the number read from the .rc text, and .err is copied to this process's
    // standard error; all four files are then removed.
    const int status = std::atoi(Slurp(rc).c_str());
    if (out) *out = Slurp(base.string() + ".out");
    std::cerr << Slurp(base.string() + ".err");
    std::error_code ec;
    for (const char* ext : {".cmd", ".out", ".err", ".rc"})
        fs::remove(base.string() + ext, ec);
    return status;
}

HeldFile::HeldFile(const std::string& path) {
    const std::u8string u8(path.begin(), path.end());
    HANDLE h = CreateFileW(std::filesystem::path(u8).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<long long>(h);
}

HeldFile::~HeldFile() {
    if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

#else

bool UnderWine() {
    return false;
}

std::string LocalPath(const std::string& hostPath) {
    return hostPath;
}

int RunShell(const std::string& command, std::string* out) {
    if (!out) {
        const int rc = std::system(command.c_str());
        // A status that is not a normal exit is reported as 128.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
    }
    FILE* p = popen(command.c_str(), "r");
    if (!p) return 127;
    std::array<char, 4096> buf;
    while (std::size_t n = fread(buf.data(), 1, buf.size(), p))
        out->append(buf.data(), n);
    const int rc = pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

HeldFile::HeldFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // LOCK_EX without LOCK_NB waits until any other holder lets go; on failure the descriptor is
    // closed and held() stays false.
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return;
    }
    handle_ = fd;
}

HeldFile::~HeldFile() {
    if (held()) ::close(static_cast<int>(handle_));
}

#endif

} // namespace quorvane::test
