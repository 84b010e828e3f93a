#pragma once
#include <QString>

#include <functional>

class QWidget;

namespace quorvane {

enum class MessageKind { Plain, ErrorReport, Notice };

// Every message box of the program goes through here, so tests can answer them without
// blocking: set a handler and no box is shown.
using MessageHandler = std::function<void(MessageKind, const QString& title, const QString& text)>;
void SetMessageHandlerForTesting(MessageHandler handler);

// "Application Error", OK button, exclamation icon.
void ShowErrorReport(const QString& text);
// No icon, titled "Quorvane".
void ShowMessage(const QString& text);
// The same without waiting for a click and without taking the keyboard: whatever the user is
// typing goes on where it was.
void ShowNotice(const QString& text);

// The current date and time in the user's regional short-date and long-time form.
QString RegionalNow();

} // namespace quorvane
