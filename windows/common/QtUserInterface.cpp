#include "windows/common/QtUserInterface.h"

#include "engine/ProgressCaption.h"
#include "windows/common/MessageBoxes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

namespace quorvane {

namespace {
bool gCancel = false;
}

QtUserInterface::QtUserInterface(std::function<void(const std::string&)> statusSink)
    : statusSink_(std::move(statusSink)) {}

bool QtUserInterface::yield() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !gCancel;
}

void QtUserInterface::setStatus(const std::string& caption) {
    if (statusSink_) statusSink_(caption);
}

void QtUserInterface::progress(const Progress& p) {
    setStatus(ProgressCaption(p));
}

void QtUserInterface::showErrorReport(const std::string& text) {
    ShowErrorReport(QString::fromStdString(text));
}

std::string QtUserInterface::nowText() {
    return RegionalNow().toStdString();
}

void QtUserInterface::requestCancel(bool cancel) {
    gCancel = cancel;
}
bool QtUserInterface::cancelRequested() {
    return gCancel;
}

} // namespace quorvane
