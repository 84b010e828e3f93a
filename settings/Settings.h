#pragma once
#include "settings/SettingKeys.h"

#include <QString>

#include <string>

namespace quorvane {

// The per-user settings store: application "Meltrand", section "Quorvane", string values,
// written at once. On Windows it is the registry (HKEY_CURRENT_USER\Software\Meltrand\Quorvane),
// elsewhere a file. The store may hold the password (where no keychain answers, see
// PasswordStore), so the file is kept readable by its owner only.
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

    // The file, or on Windows the registry key, for messages.
    QString filePath() const;
    static bool inRegistry();
    // A folder of the user's own beside the store, for the program's lock.
    static QString folder();

    // Tests keep the store in a folder of their own (also set by QUORVANE_SETTINGS_DIR).
    static void setFolderForTesting(const QString& folder);
};

} // namespace quorvane
