#include "windows/common/MessageBoxes.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>

namespace quorvane {

namespace {
MessageHandler& handler() {
    static MessageHandler h;
    return h;
}
} // namespace

void SetMessageHandlerForTesting(MessageHandler h) {
    handler() = std::move(h);
}

void ShowErrorReport(const QString& text) {
    if (handler()) {
        handler()(MessageKind::ErrorReport, QStringLiteral("Application Error"), text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Application Error"), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void ShowMessage(const QString& text) {
    if (handler()) {
        handler()(MessageKind::Plain, QStringLiteral("Quorvane"), text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quorvane"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

QString RegionalNow() {
    QLocale locale;
    QDateTime now = QDateTime::currentDateTime();
    return locale.toString(now.date(), QLocale::ShortFormat) + " " +
           locale.toString(now.time(), QLocale::LongFormat);
}

} // namespace quorvane
