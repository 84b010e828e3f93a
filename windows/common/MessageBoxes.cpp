/*
 * Every message box goes through one handler shared by the whole process. When a handler is set,
 * each Show function hands it the kind, a fixed title and the text, and shows nothing. Otherwise
 * it builds a QMessageBox parented to the active window. Error reports and plain messages are
 * modal and return only after OK; a notice returns at once. RegionalNow formats the current local
 * time.
 */
#include "windows/common/MessageBoxes.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>

namespace quorvane {

namespace {
// A function-local static, so it is built on first use; an empty std::function means no handler is
// set.
MessageHandler& handler() {
    static MessageHandler h;
    return h;
}
} // namespace

void SetMessageHandlerForTesting(MessageHandler h) {
    // Passing an empty handler ({}) brings the real boxes back, as the window-fit test does before
    // calling ShowNotice.
    handler() = std::move(h);
}

void ShowErrorReport(const QString& text) {
    if (handler()) {
        handler()(MessageKind::ErrorReport, QStringLiteral("Application Error"), text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Application Error"), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    // exec runs a nested event loop and returns only when the box is closed.
    box.exec();
}

void ShowMessage(const QString& text) {
    if (handler()) {
        handler()(MessageKind::Plain, QStringLiteral("Quorvane"), text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quorvane"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Blocks in exec like the error report, with no icon.
    box.exec();
}

void ShowNotice(const QString& text) {
    if (handler()) {
        handler()(MessageKind::Notice, QStringLiteral("Quorvane"), text);
        return;
    }
    // On the heap because the box outlives this call; WA_DeleteOnClose frees it when it is closed.
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Quorvane"), text,
                                QMessageBox::Ok, QApplication::activeWindow());
    // The object name lets other code find this box among the top-level widgets.
    box->setObjectName(QStringLiteral("Notice"));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->show();
}

// A default-constructed QLocale follows the default locale: the short date, a space, then the long
// time.
QString RegionalNow() {
    QLocale locale;
    QDateTime now = QDateTime::currentDateTime();
    return locale.toString(now.date(), QLocale::ShortFormat) + " " +
           locale.toString(now.time(), QLocale::LongFormat);
}

} // namespace quorvane
