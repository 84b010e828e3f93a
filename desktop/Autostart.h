#pragma once
#include <memory>
#include <string>

namespace quorvane {

// Success, or what went wrong in words the user can act on.
struct AutostartResult {
    bool ok = true;
    std::string error;
    static AutostartResult Failed(std::string why) { return {false, std::move(why)}; }
};

// Makes the desktop start the running program when the user logs on, or stops it doing so.
// Removing an entry that is not there succeeds.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual AutostartResult add() = 0;
    virtual AutostartResult remove() = 0;
    virtual bool present() const = 0;
    // Where the entry lives, for messages: a file or a registry value.
    virtual std::string location() const = 0;
};

// The platform's own kind: an XDG autostart file, or a value under the user's Run key.
std::unique_ptr<Autostart> MakeAutostart();

AutostartResult AddToStartup();
AutostartResult RemoveFromStartup();

#ifndef _WIN32
// The Exec value for a program path: quoted where the path holds a reserved character, with
// the escapes that the desktop entry format asks for.
std::string DesktopExecValue(const std::string& programPath);
#endif

} // namespace quorvane
