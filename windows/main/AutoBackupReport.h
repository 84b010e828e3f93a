#pragma once
#include <QMessageBox>
#include <QPointer>
#include <QString>

class QWidget;

namespace quorvane {

// The error report of a failed automatic backup. It does not wait for a click, so the schedule
// goes on while it is open; there is one such box at a time, and a later failure puts its report
// into the open box instead of stacking another. It comes to the front when it changes, but never
// takes the keyboard from what the user is doing, and once backups work again it says so.
class AutoBackupReport {
public:
    explicit AutoBackupReport(QWidget* parent) : parent_(parent) {}
    ~AutoBackupReport();

    void show(const QString& report);
    // A backup succeeded after failures: the open box says since when backups work again.
    // Answers whether a box was open to say it.
    bool recovered(const QString& since);
    bool isOpen() const;
    // The text on show, and how many failures the open box has taken in.
    QString text() const;
    int failures() const { return isOpen() ? failures_ : 0; }
    QMessageBox* box() const { return box_; }

private:
    QWidget* parent_;
    QPointer<QMessageBox> box_;
    int failures_ = 0;
    bool recovered_ = false;
};

} // namespace quorvane
