#pragma once
// The settings' keys and their defaults, in one table: the windows, the desktop pieces and the
// command-line tool all read them from here (also a build without Qt).
#include <cstring>

namespace quorvane {

// Setting keys and their defaults, in one place.
namespace keys {
inline constexpr const char* MyServer = "MyServer";
inline constexpr const char* MyUser = "MyUser";
inline constexpr const char* MyPassword = "MyPassword";
inline constexpr const char* MyDatabase = "MyDatabase";
inline constexpr const char* MyPort = "MyPort";
inline constexpr const char* Path = "Path"; // default: the desktop folder with a separator
inline constexpr const char* RestoreFile = "Restore File";
inline constexpr const char* OftenIndex = "OftenIndex";
inline constexpr const char* BackupSwitch = "BackupSwitch";
inline constexpr const char* WindowsStartup = "Windows Startup";
inline constexpr const char* Minimized = "Minimized";
inline constexpr const char* ShowAgain = "ShowAgain";
inline constexpr const char* Compression = "Compression";        // "none", "gzip", "zstd"
inline constexpr const char* Keep = "Keep";                      // "all", "last", "days", "smart"
inline constexpr const char* KeepLast = "Keep Last";             // backups kept by "last"
inline constexpr const char* KeepDays = "Keep Days";             // days kept by "days"
inline constexpr const char* RestoreThreads = "Restore Threads"; // 0: the machine's default
// A second place for every backup: a folder or an rclone "remote:path"; empty: none.
inline constexpr const char* CopyTo = "Copy To";
// The keep policy there: "all", "smart", "last N", "days D"; empty: the same as locally.
inline constexpr const char* CopyKeep = "Copy Keep";
inline constexpr const char* Rclone = "Rclone"; // the rclone program
// "Shown" once the user was told that the password is kept in this file.
inline constexpr const char* PasswordNotice = "PasswordNotice";
} // namespace keys

struct SettingDefault {
    const char* key;
    const char* value;
};
inline constexpr SettingDefault kSettingDefaults[] = {
    {keys::MyServer, "localhost"}, {keys::MyUser, ""},         {keys::MyPassword, ""},
    {keys::MyDatabase, ""},        {keys::MyPort, "3306"},     {keys::RestoreFile, ""},
    {keys::OftenIndex, "2"},       {keys::BackupSwitch, "On"}, {keys::WindowsStartup, "Off"},
    {keys::Minimized, "Off"},      {keys::ShowAgain, "0"},     {keys::Compression, "none"},
    {keys::Keep, "all"},           {keys::KeepLast, "10"},     {keys::KeepDays, "30"},
    {keys::RestoreThreads, "0"},   {keys::CopyTo, ""},         {keys::CopyKeep, ""},
    {keys::Rclone, "rclone"},
};
// The table's default for a key ("" for a key without one, such as "Path").
inline const char* DefaultFor(const char* key) {
    for (const auto& d : kSettingDefaults)
        if (std::strcmp(d.key, key) == 0) return d.value;
    return "";
}

} // namespace quorvane
