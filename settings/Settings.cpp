#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quorvane {

namespace {

QString& folderOverride() {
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

const QString kSection = QStringLiteral("Quorvane/");

} // namespace

Settings::Settings() = default;

QString Settings::filePath() const {
    return storePath();
}

void Settings::setFolderForTesting(const QString& folder) {
    folderOverride() = folder;
}

std::string Settings::value(const char* key, const std::string& fallback) const {
    QSettings s(storePath(), QSettings::IniFormat);
    QVariant v = s.value(kSection + QString::fromUtf8(key));
    if (!v.isValid()) return fallback;
    return v.toString().toStdString();
}

bool Settings::contains(const char* key) const {
    QSettings s(storePath(), QSettings::IniFormat);
    return s.contains(kSection + QString::fromUtf8(key));
}

void Settings::remove(const char* key) {
    QSettings s(storePath(), QSettings::IniFormat);
    s.remove(kSection + QString::fromUtf8(key));
    s.sync();
}

void Settings::setValue(const char* key, const std::string& v) {
    const QString path = storePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
#ifndef _WIN32
    // Create the file owner-only before QSettings writes the password into it, whatever the umask.
    if (!QFile::exists(path)) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.close();
    }
    ::chmod(QFile::encodeName(path).constData(), 0600);
#endif
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue(kSection + QString::fromUtf8(key), QString::fromStdString(v));
        s.sync();
    }
#ifndef _WIN32
    ::chmod(QFile::encodeName(path).constData(), 0600);
#endif
}

} // namespace quorvane
