#include "windows/common/QtUserInterface.h"

#include "engine/core/Connection.h"
#include "engine/core/ProgressCaption.h"
#include "windows/common/MessageBoxes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

namespace {

std::atomic<bool> gCancel{false};

// The jobs running now, so that the program's end reaches each of them.
std::mutex gRunningMutex;
std::vector<QtUserInterface*> gRunning;

} // namespace

QtUserInterface::QtUserInterface(TextSink statusSink)
    : statusSink_(std::move(statusSink)), context_(std::make_unique<QObject>()) {}

QtUserInterface::~QtUserInterface() = default;

bool QtUserInterface::onOwnThread() const {
    return QThread::currentThread() == context_->thread();
}

void QtUserInterface::deliver(std::function<void()> f) {
    if (onOwnThread())
        f();
    else
        QMetaObject::invokeMethod(context_.get(), std::move(f), Qt::QueuedConnection);
}

bool QtUserInterface::yield() {
    // A job on the user-interface thread itself keeps the windows live by handling events.
    if (onOwnThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !cancelled();
}

void QtUserInterface::setStatus(const std::string& caption) {
    if (statusSink_) deliver([this, caption] { statusSink_(caption); });
}

void QtUserInterface::showErrorReport(const std::string& text) {
    // A failure that the cancel itself caused (the connection shut under a read) is no news.
    if (!onOwnThread() && cancelled()) return;
    deliver([this, text] {
        if (reportSink_)
            reportSink_(text);
        else
            ShowErrorReport(QString::fromStdString(text));
    });
}

std::string QtUserInterface::nowText() {
    return RegionalNow().toStdString();
}

void QtUserInterface::warn(const std::string& text) {
    if (warningSink_) deliver([this, text] { warningSink_(text); });
}

void QtUserInterface::progress(const Progress& p) {
    if (progressSink_)
        deliver([this, p] { progressSink_(p); });
    else
        setStatus(ProgressCaption(p));
}

void QtUserInterface::runInBackground(const std::function<void()>& job) {
    canceller_ = std::make_unique<ConnectionCanceller>();
    {
        std::lock_guard<std::mutex> lock(gRunningMutex);
        gRunning.push_back(this);
    }
    if (gCancel) cancel();
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            ConnectionCanceller::Scope scope(*canceller_);
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Returns early only when the application is told to end: then the job stops now.
    loop.exec();
    if (!done) cancel();
    worker.join();
    {
        std::lock_guard<std::mutex> lock(gRunningMutex);
        gRunning.erase(std::remove(gRunning.begin(), gRunning.end(), this), gRunning.end());
    }
    // Whatever the job said last reaches the windows before the caller goes on.
    QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
    canceller_.reset();
    if (failure) std::rethrow_exception(failure);
}

void QtUserInterface::cancel() {
    cancelled_ = true;
    if (canceller_) canceller_->cancel();
}

bool QtUserInterface::cancelled() const {
    return cancelled_ || gCancel;
}

void QtUserInterface::requestCancel(bool cancel) {
    gCancel = cancel;
    if (!cancel) return;
    std::lock_guard<std::mutex> lock(gRunningMutex);
    for (QtUserInterface* ui : gRunning)
        if (ui->canceller_) ui->canceller_->cancel();
}

bool QtUserInterface::cancelRequested() {
    return gCancel;
}

} // namespace quorvane
