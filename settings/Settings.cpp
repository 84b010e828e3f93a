/*
 * Reads and writes string settings in a per-user store that each call opens anew. On Windows that
 * store is the registry key, unless a folder is named for tests; otherwise it is an INI file in
 * that folder or in the config folder. In the file, keys are grouped under "Quorvane/". Writes to
 * the file keep it owner-only because it may hold the password.
 */
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstring>
#include <memory>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quorvane {

namespace {

QString& folderOverride() {
    // Read from the environment once, on first use; setFolderForTesting replaces it afterwards.
    static QString folder = qEnvironmentVariable("QUORVANE_SETTINGS_DIR");
    return folder;
}

QString storePath() {
    QString folder = folderOverride();
    if (folder.isEmpty())
        folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Meltrand";
    return folder + "/Quorvane.ini";
}

// Places every file key in the [Quorvane] group, so a key "Keep Last" becomes "Quorvane/Keep
// Last".
const QString kSection = QStringLiteral("Quorvane/");

// On Windows the store is the registry: application "Meltrand", section "Quorvane", one value
// per key. Tests that name a folder of their own keep a file there on every system.
bool registryStore() {
#ifdef _WIN32
    return folderOverride().isEmpty();
#else
    return false;
#endif
}

const QString kRegistryKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Meltrand\\Quorvane");

std::unique_ptr<QSettings> openStore() {
    if (registryStore()) return std::make_unique<QSettings>(kRegistryKey, QSettings::NativeFormat);
    return std::make_unique<QSettings>(storePath(), QSettings::IniFormat);
}

QString keyName(const char* key) {
    // The registry key already ends in Quorvane, so there the name is used bare.
    return (registryStore() ? QString() : kSection) + QString::fromUtf8(key);
}

} // namespace

Settings::Settings() = default;

QString Settings::filePath() const {
    return inRegistry() ? kRegistryKey : storePath();
}

bool Settings::inRegistry() {
    return registryStore();
}

QString Settings::folder() {
    if (!inRegistry()) return QFileInfo(storePath()).absolutePath();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Meltrand";
}

void Settings::setFolderForTesting(const QString& folder) {
    folderOverride() = folder;
}

std::string Settings::value(const char* key, const std::string& fallback) const {
    QVariant v = openStore()->value(keyName(key));
    // Only an absent key gives the fallback; a key holding an empty string gives "".
    if (!v.isValid()) return fallback;
    return v.toString().toStdString();
}

bool Settings::contains(const char* key) const {
    return openStore()->contains(keyName(key));
}

void Settings::remove(const char* key) {
    auto s = openStore();
    s->remove(keyName(key));
    // sync pushes the removal to the store before the QSettings is destroyed.
    s->sync();
}

void Settings::setValue(const char* key, const std::string& v) {
    if (inRegistry()) {
        auto s = openStore();
        s->setValue(keyName(key), QString::fromStdString(v));
        s->sync();
        return;
    }
    const QString path = storePath();
    // The folder may not exist yet on a first write.
    QDir().mkpath(QFileInfo(path).absolutePath());
#ifndef _WIN32
    // Create the file owner-only before QSettings writes the password into it, whatever the umask.
    if (!QFile::exists(path)) {
        QFile f(path);
        // Creating the file empty first lets the chmod below apply before any value is written.
        if (f.open(QIODevice::WriteOnly)) f.close();
    }
    ::chmod(QFile::encodeName(path).constData(), 0600);
#endif
    {
        // Scoped so that QSettings is synced and destroyed before the last chmod.
        QSettings s(path, QSettings::IniFormat);
        s.setValue(kSection + QString::fromUtf8(key), QString::fromStdString(v));
        s.sync();
    }
#ifndef _WIN32
    ::chmod(QFile::encodeName(path).constData(), 0600);
#endif
}

} // namespace quorvane
