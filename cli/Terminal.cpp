#include "cli/Terminal.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace quorvane::cli {

#ifdef _WIN32

namespace {
std::atomic<bool> gCancel{false};

// Ctrl+C, Ctrl+Break and closing the console window ask the job to stop, as SIGINT and SIGTERM do
// elsewhere; a second Ctrl+C ends the process at once. Windows ends the process when the
// handler returns from a close, so the handler waits there while the job cleans up (the process
// ends as soon as main returns).
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (gCancel.exchange(true) && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT))
        return FALSE;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(4500);
    return TRUE;
}

std::string Utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    return out;
}
} // namespace

void PrepareConsole(int& argc, char**& argv) {
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    int n = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i)
            texts.push_back(Utf8(wide[i]));
        LocalFree(wide);
        for (auto& t : texts)
            pointers.push_back(t.data());
        pointers.push_back(nullptr);
        argc = n;
        argv = pointers.data();
    }
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

void CancelOnSignals() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool CancelRequested() {
    return gCancel;
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

#else

namespace {
volatile std::sig_atomic_t gCancel = 0;
extern "C" void onCancelSignal(int) {
    gCancel = 1;
}
} // namespace

void PrepareConsole(int&, char**&) {}

void CancelOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = onCancelSignal;
    // Calls under way finish; a second signal ends the process at once (a job stuck in a call).
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool CancelRequested() {
    return gCancel != 0;
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

#endif

} // namespace quorvane::cli
