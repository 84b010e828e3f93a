#include "windows/common/StopSignals.h"

#include "windows/common/QtUserInterface.h"

#include <QCoreApplication>

#ifdef _WIN32

namespace quorvane {

// A program without a console gets no signals: Windows ends it with the session, which quits
// the event loop; the running job is cancelled then as closing the windows does.
void CancelOnStopSignals() {
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { QtUserInterface::requestCancel(true); });
}

} // namespace quorvane

#else

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace quorvane {

namespace {

int gPipe[2] = {-1, -1};

// Only what is safe in a signal handler: the number goes down a pipe to the event loop.
void onSignal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] auto written = ::write(gPipe[1], &byte, 1);
}

} // namespace

void CancelOnStopSignals() {
    if (gPipe[0] < 0) {
        if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        auto* notifier =
            new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            unsigned char number = 0;
            if (::read(gPipe[0], &number, 1) != 1) return;
            QtUserInterface::requestCancel(true);
            QCoreApplication::exit(128 + number);
        });
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace quorvane

#endif
