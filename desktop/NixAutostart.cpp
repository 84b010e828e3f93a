/*
 * Implements Autostart for XDG desktops. XdgAutostart keeps a single quorvane.desktop file in the
 * user's autostart folder, written through QSaveFile, whose Exec line runs the path of the running
 * program as escaped by DesktopExecValue. Removing the entry deletes that file, and present checks
 * whether the file exists. MakeAutostart, AddToStartup and RemoveFromStartup each create a fresh
 * XdgAutostart, so the folder is worked out again from the environment on each call.
 */
#include "desktop/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace quorvane {

namespace {

// The folder that the XDG autostart convention names; a relative XDG_CONFIG_HOME is
// invalid there and ignored.
QString autostartFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config)) config = QDir::homePath() + "/.config";
    return config + "/autostart";
}

// /proc/self/exe where it can be read, else Qt's application path when a QCoreApplication exists,
// else empty, which add reports as a failure.
std::string runningProgramPath() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty()) return self.string();
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath().toStdString();
    return {};
}

class XdgAutostart : public Autostart {
public:
    XdgAutostart() : file_(autostartFolder() + "/quorvane.desktop") {}

    AutostartResult add() override {
        const std::string program = runningProgramPath();
        if (program.empty())
            return AutostartResult::Failed("The program's own path could not be found.");
        // A line break would end the Exec line and start a new key in the entry, so such a path is
        // refused.
        if (program.find('\n') != std::string::npos || program.find('\r') != std::string::npos)
            return AutostartResult::Failed("The program's path holds a line break: " + program);
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(QFileInfo(file_).absolutePath()))
            return AutostartResult::Failed("Could not create the folder " +
                                           QFileInfo(file_).absolutePath().toStdString() + ".");
        // QSaveFile replaces file_ only on commit, so a failed write leaves any earlier entry as
        // it was.
        QSaveFile out(file_);
        if (!out.open(QIODevice::WriteOnly))
            return AutostartResult::Failed("Could not write " + location() + ": " +
                                           out.errorString().toStdString());
        const std::string entry = "[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Quorvane\n"
                                  "Comment=Keeps backups of a MySQL database\n"
                                  "Exec=" +
                                  DesktopExecValue(program) +
                                  "\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n";
        out.write(entry.data(), static_cast<qint64>(entry.size()));
        if (!out.commit())
            return AutostartResult::Failed("Could not write " + location() + ": " +
                                           out.errorString().toStdString());
        return {};
    }

    AutostartResult remove() override {
        QFile f(file_);
        // A missing file counts as success, as the Autostart contract requires for remove.
        if (!f.exists()) return {};
        if (!f.remove())
            return AutostartResult::Failed("Could not remove " + location() + ": " +
                                           f.errorString().toStdString());
        return {};
    }

    bool present() const override { return QFileInfo::exists(file_); }
    std::string location() const override { return file_.toStdString(); }

private:
    QString file_;
};

} // namespace

std::string DesktopExecValue(const std::string& programPath) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    const bool quote = programPath.find_first_of(reserved) != std::string::npos;
    for (char c : programPath) {
        // % starts a field code in Exec, so it is doubled whether or not the path is quoted.
        if (c == '%') {
            arg += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
        arg += c;
    }
    if (quote) arg = '"' + arg + '"';
    // The value is a string first: its own escapes apply on top of the quoting.
    std::string value;
    for (char c : arg) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\t')
            value += "\\t";
        else
            value += c;
    }
    return value;
}

// A new object on each call; XdgAutostart holds nothing but the file path.
std::unique_ptr<Autostart> MakeAutostart() {
    return std::make_unique<XdgAutostart>();
}

AutostartResult AddToStartup() {
    return MakeAutostart()->add();
}
AutostartResult RemoveFromStartup() {
    return MakeAutostart()->remove();
}

} // namespace quorvane
