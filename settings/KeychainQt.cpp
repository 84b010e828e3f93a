/*
 * Carries out keychain reads, writes and removals through QtKeychain jobs, each built and keyed by
 * a public function and handed to one of two runners. run blocks in a local event loop until the
 * job's finished signal or the timeout quits it. runLater returns at once and lets a shared flag
 * pick whichever of the two arrives first on the application's event loop. Both turn a finished
 * job into an Answer through answerOf, and both set the job to delete itself, so no caller holds
 * it after start.
 */
#include "settings/Keychain.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>
#include <utility>

namespace quorvane::keychain {

namespace {

// Any error other than the two named ones keeps the default NoAnswer. The text is filled only for
// a read job, so writes and removals answer with an empty text.
Answer answerOf(QKeychain::Job* done) {
    Answer answer;
    if (done->error() == QKeychain::NoError)
        answer.status = Status::Ok;
    else if (done->error() == QKeychain::EntryNotFound)
        answer.status = Status::NotFound;
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
        answer.text = read->textData();
    return answer;
}

// Runs one keychain job and waits for its answer, at most the timeout. A job that misses it
// finishes (and deletes itself) later, unheard.
Answer run(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    Answer answer;
    // Without an application there is no event loop to hear the job, so it is deleted unstarted
    // and the answer stays NoAnswer.
    if (!QCoreApplication::instance()) {
        delete job;
        return answer;
    }
    bool answered = false;
    QEventLoop loop;
    // The loop is the connection's context, so the connection ends when run returns and the loop
    // is destroyed. A job that finishes late therefore cannot reach these stack variables.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        answered = true;
        answer = answerOf(done);
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->start();
    // answered covers a job that emitted finished already inside start(). Its quit would then come
    // before exec and be lost, leaving the loop to run until the timeout.
    if (!answered) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return answer;
}

// Whichever comes first, the answer or the timeout, is given to done; the other is ignored.
void runLater(QKeychain::Job* job, std::chrono::milliseconds timeout, Done done) {
    // Shared by both lambdas, which outlive this call. std::exchange sets the flag and returns its
    // old value, so only the first of the two callbacks calls done; the second sees true and
    // returns.
    auto ended = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, QCoreApplication::instance(),
                     [ended, done](QKeychain::Job* finished) {
                         if (std::exchange(*ended, true)) return;
                         done(answerOf(finished));
                     });
    QTimer::singleShot(timeout, QCoreApplication::instance(), [ended, done] {
        // A default Answer is NoAnswer with an empty text.
        if (!std::exchange(*ended, true)) done(Answer{});
    });
    job->setAutoDelete(true);
    job->start();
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

void WriteLater(const QString& service, const QString& key, const QString& password,
                std::chrono::milliseconds timeout, Done done) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(password);
    runLater(job, timeout, std::move(done));
}

void RemoveLater(const QString& service, const QString& key, std::chrono::milliseconds timeout,
                 Done done) {
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    runLater(job, timeout, std::move(done));
}

} // namespace quorvane::keychain
