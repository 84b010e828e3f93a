#pragma once
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLockFile;

namespace quorvane {

// One running copy of the program per user: the first copy holds a lock file and listens on a
// private local socket; a later copy finds the lock taken, asks the first to come forward and
// exits. The lock lives beside the settings store, so the command-line tool, which takes no
// lock, may still run beside the program.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // folder holds the lock; empty means the settings store's folder (tests give their own).
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening for later copies. False when another copy runs.
    bool claim();
    // From a later copy: asks the running one to bring its window forward. Answers whether
    // it was reached within the timeout.
    bool callRunning(std::chrono::milliseconds timeout = std::chrono::seconds(3));

    QString lockPath() const;
    QString serverName() const;

signals:
    // A later copy was started.
    void raiseRequested();

private:
    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace quorvane
