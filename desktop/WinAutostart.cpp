/*
 * Implements Autostart on Windows with one value under the current user's Run key. The value is
 * named after the running executable's file name and holds its quoted full path. Registry failures
 * become AutostartResult failures carrying the system's message in UTF-8. AddToStartup and
 * RemoveFromStartup each build a fresh object and make one call on it.
 */
#include "desktop/Autostart.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace quorvane {

namespace {

const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string toUtf8(const std::wstring& w) {
    if (w.empty()) return {};
    // The first call passes no buffer and only measures the UTF-8 length; the second call fills
    // the string.
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    // A failed measurement (n of 0) gives an empty string instead of a negative size.
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                            nullptr);
    return s;
}

std::string systemMessage(LSTATUS code) {
    wchar_t* text = nullptr;
    // The system allocates the text, and LocalFree releases it. When no text is found, "Error
    // <code>" is used instead.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : L"Error " + std::to_wstring(code);
    if (text) LocalFree(text);
    // System messages end in a line break, which would otherwise land inside the one-line failure
    // text.
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' '))
        w.pop_back();
    return toUtf8(w);
}

// The running program's full path; long paths grow the buffer until it fits.
std::wstring runningProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // The call fills the whole buffer when the path is cut short, so only a shorter count
        // proves it fit. Otherwise the buffer doubles: 260, 520, 1040 and so on.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring fileNameOf(const std::wstring& path) {
    auto cut = path.find_last_of(L"\\/");
    // A path without a separator is taken whole as the file name.
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

class RunKeyAutostart : public Autostart {
public:
    // valueName_ is derived from program_, which works only because program_ is declared first;
    // swapping the two members would read an empty path.
    RunKeyAutostart() : program_(runningProgramPath()), valueName_(fileNameOf(program_)) {}

    AutostartResult add() override {
        if (program_.empty())
            return AutostartResult::Failed("The program's own path could not be found.");
        HKEY key = nullptr;
        // Creates the Run key when it is missing and asks only for the right to set values.
        LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS)
            return AutostartResult::Failed("Could not open " + location() + ": " +
                                           systemMessage(rc));
        // Quoted, so that a folder with blanks starts this program and not another.
        const std::wstring data = L"\"" + program_ + L"\"";
        // The size is in bytes and includes the terminating null. A path of 20 characters plus its
        // two quotes gives (22 + 1) × 2 = 46.
        rc = RegSetValueExW(key, valueName_.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        // Closed before the result is checked, so the handle is released on both paths.
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
            return AutostartResult::Failed("Could not write " + location() + ": " +
                                           systemMessage(rc));
        return {};
    }

    AutostartResult remove() override {
        if (valueName_.empty())
            return AutostartResult::Failed("The program's own path could not be found.");
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
        // With no Run key there is nothing to remove, which counts as success.
        if (rc == ERROR_FILE_NOT_FOUND) return {};
        if (rc != ERROR_SUCCESS)
            return AutostartResult::Failed("Could not open " + location() + ": " +
                                           systemMessage(rc));
        rc = RegDeleteValueW(key, valueName_.c_str());
        RegCloseKey(key);
        // A value that is already absent also counts as success, so removing twice is harmless.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return AutostartResult::Failed("Could not remove " + location() + ": " +
                                           systemMessage(rc));
        return {};
    }

    bool present() const override {
        DWORD size = 0;
        // No data buffer is passed, so only the size is read. Because of RRF_RT_REG_SZ, a value of
        // another type counts as not present.
        return RegGetValueW(HKEY_CURRENT_USER, kRunKey, valueName_.c_str(), RRF_RT_REG_SZ, nullptr,
                            nullptr, &size) == ERROR_SUCCESS;
    }

    std::string location() const override {
        return "HKEY_CURRENT_USER\\" + toUtf8(kRunKey) + "\\" + toUtf8(valueName_);
    }

private:
    std::wstring program_;
    std::wstring valueName_;
};

} // namespace

std::unique_ptr<Autostart> MakeAutostart() {
    return std::make_unique<RunKeyAutostart>();
}

AutostartResult AddToStartup() {
    return MakeAutostart()->add();
}
AutostartResult RemoveFromStartup() {
    return MakeAutostart()->remove();
}

} // namespace quorvane
