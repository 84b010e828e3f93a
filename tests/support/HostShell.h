#pragma once
// Shell commands of the tests (the stock mariadb client, zstd, gzip, the CLI): POSIX shell text,
// run by /bin/sh. A Windows build under Wine cannot wait for a Linux program, so there the
// command goes to the host bridge that scripts/windows-test.sh runs beside the tests: a request
// file in QUORVANE_HOST_BRIDGE, its Windows paths (Z:\...) turned into the host's, answered by
// the exit status and the standard output. The CLI itself is then the Windows one, started
// under wine64 by the wrapper script at <build>/cli/quorvane-cli.
#include <string>

namespace quorvane::test {

// Runs the command; its standard output goes into out (when given). Returns the exit status
// (128 and more: killed).
int RunShell(const std::string& command, std::string* out = nullptr);

// Whether the tests run as a Windows program under Wine.
bool UnderWine();

// A path as the tests' Windows program sees it: "/x/y" is "Z:\x\y" there; elsewhere unchanged.
std::string LocalPath(const std::string& hostPath);

// Holds a file open as a live backup run holds its temporary file (a lock elsewhere, an open
// handle that shares no deletion on Windows) until destroyed.
class HeldFile {
public:
    explicit HeldFile(const std::string& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return handle_ != -1; }

private:
    long long handle_ = -1;
};

} // namespace quorvane::test

#ifdef _WIN32
// The tests set and clear variables as on POSIX.
#include <cstdlib>
inline int setenv(const char* name, const char* value, int) {
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
#endif
