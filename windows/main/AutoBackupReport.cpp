/*
 * Keeps at most one non-modal warning box for failed automatic backups, held through a QPointer so
 * that it reads as null once Qt deletes the closed box. show() either opens a fresh box or folds a
 * further failure into the open one with a running count. recovered() turns the open box into an
 * information note.
 */
#include "windows/main/AutoBackupReport.h"

#include <QMessageBox>

namespace quorvane {

AutoBackupReport::~AutoBackupReport() {
    delete box_.data();
}

void AutoBackupReport::show(const QString& report) {
    // A box that has already announced recovery is replaced, so a failure after recovery starts a
    // new box whose count begins at 1 again.
    if (!isOpen() || recovered_) {
        delete box_.data();
        box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Application Error"), report,
                               QMessageBox::Ok, parent_);
        box_->setObjectName(QStringLiteral("AutoBackupReport"));
        box_->setWindowModality(Qt::NonModal);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setAttribute(Qt::WA_ShowWithoutActivating);
        failures_ = 1;
        recovered_ = false;
        box_->show();
        return;
    }
    ++failures_;
    box_->setText(report + QStringLiteral("\r\n\r\nAutomatic backups have failed %1 times since "
                                          "this report was first shown.")
                               .arg(failures_));
    box_->raise();
}

bool AutoBackupReport::recovered(const QString& since) {
    // Only an open box with failures not yet answered takes the note, so a second success in a row
    // changes nothing.
    if (!isOpen() || recovered_) return false;
    recovered_ = true;
    box_->setIcon(QMessageBox::Information);
    box_->setText(QStringLiteral("Backups work again since ") + since +
                  (failures_ == 1 ? QStringLiteral(". One automatic backup had failed:\r\n\r\n")
                                  : QStringLiteral(". %1 automatic backups had failed; the last "
                                                   "report was:\r\n\r\n")
                                        .arg(failures_)) +
                  box_->text());
    box_->raise();
    return true;
}

bool AutoBackupReport::isOpen() const {
    return box_ && box_->isVisible();
}

QString AutoBackupReport::text() const {
    return isOpen() ? box_->text() : QString();
}

} // namespace quorvane
