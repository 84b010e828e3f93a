#include "desktop/SingleInstance.h"

#include "settings/Settings.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace quorvane {

namespace {

const QByteArray kRaise = "raise\n";

QString userName() {
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) name = qEnvironmentVariable("USERNAME");
    return name;
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    if (folder_.isEmpty()) folder_ = Settings::folder();
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockPath() const {
    return folder_ + "/Quorvane.lock";
}

QString SingleInstance::serverName() const {
    // Unix socket paths are short, so the folder is named by a hash; the user's runtime folder
    // keeps the socket away from other users.
    const QByteArray key = (userName() + '\n' + QDir(folder_).absolutePath()).toUtf8();
    const QString name =
        "quorvane-" + QString::fromLatin1(
                          QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
#ifdef _WIN32
    return name;
#else
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    return runtime + '/' + name;
#endif
}

bool SingleInstance::claim() {
    QDir().mkpath(folder_);
    lock_ = std::make_unique<QLockFile>(lockPath());
    // The program runs for days: the lock is stale only when its process is gone.
    lock_->setStaleLockTime(std::chrono::milliseconds(0));
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) return false;
        // A folder we cannot lock in must not keep the user from the program.
        lock_.reset();
        return true;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a copy that was killed; the lock says no copy uses it now.
    QLocalServer::removeServer(serverName());
    server_->listen(serverName());
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            auto read = [this, peer] {
                while (peer->canReadLine())
                    if (peer->readLine() == kRaise) emit raiseRequested();
            };
            connect(peer, &QLocalSocket::readyRead, this, read);
            read();
        }
    });
    return true;
}

bool SingleInstance::callRunning(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    // The running copy may be between taking the lock and listening: try again until the
    // deadline.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(
                static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            socket.write(kRaise);
            const bool written = socket.waitForBytesWritten(
                static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
            socket.disconnectFromServer();
            if (written) return true;
        }
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
}

} // namespace quorvane
