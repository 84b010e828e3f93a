#include "settings/Keychain.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace quorvane::keychain {

namespace {

// Runs one keychain job and waits for its answer, at most the timeout. A job that misses it
// finishes (and deletes itself) later, unheard.
Answer run(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    Answer answer;
    if (!QCoreApplication::instance()) {
        delete job;
        return answer;
    }
    bool answered = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        answered = true;
        if (done->error() == QKeychain::NoError)
            answer.status = Status::Ok;
        else if (done->error() == QKeychain::EntryNotFound)
            answer.status = Status::NotFound;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            answer.text = read->textData();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->start();
    if (!answered) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return answer;
}

} // namespace

Answer Read(const QString& service, const QString& key, std::chrono::milliseconds timeout) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    return run(job, timeout);
}

Answer Write(const QString& service, const QString& key, const QString& password,
             std::chrono::milliseconds timeout) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(password);
    return run(job, timeout);
}

Answer Remove(const QString& service, const QString& key, std::chrono::milliseconds timeout) {
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    return run(job, timeout);
}

} // namespace quorvane::keychain
