#pragma once
#include <QString>

#include <string>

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
    {keys::RestoreThreads, "0"},
};
// The table's default for a key ("" for a key without one, such as "Path").
const char* DefaultFor(const char* key);

// The per-user settings store: application "Meltrand", section "Quorvane", string values,
// written at once. The file may hold the password (where no keychain answers, see
// PasswordStore), so it is kept readable by its owner only.
class Settings {
public:
    Settings();

    std::string value(const char* key, const std::string& fallback) const;
    std::string value(const char* key) const { return value(key, DefaultFor(key)); }
    QString qvalue(const char* key) const { return QString::fromStdString(value(key)); }
    QString qvalue(const char* key, const QString& fallback) const {
        return QString::fromStdString(value(key, fallback.toStdString()));
    }
    void setValue(const char* key, const std::string& v);
    void setValue(const char* key, const QString& v) { setValue(key, v.toStdString()); }
    void setValue(const char* key, const char* v) { setValue(key, std::string(v)); }
    bool contains(const char* key) const;
    void remove(const char* key);

    QString filePath() const;

    // Tests keep the store in a folder of their own (also set by QUORVANE_SETTINGS_DIR).
    static void setFolderForTesting(const QString& folder);
};

} // namespace quorvane
