#include "windows/main/AutoBackupReport.h"

#include <QMessageBox>

namespace quorvane {

AutoBackupReport::~AutoBackupReport() {
    delete box_.data();
}

void AutoBackupReport::show(const QString& report) {
    if (!isOpen()) {
        delete box_.data();
        box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Application Error"), report,
                               QMessageBox::Ok, parent_);
        box_->setWindowModality(Qt::NonModal);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        failures_ = 1;
        box_->show();
        return;
    }
    ++failures_;
    box_->setText(report + QStringLiteral("\r\n\r\nAutomatic backups have failed %1 times since "
                                          "this report was first shown.")
                               .arg(failures_));
}

bool AutoBackupReport::isOpen() const {
    return box_ && box_->isVisible();
}

QString AutoBackupReport::text() const {
    return isOpen() ? box_->text() : QString();
}

} // namespace quorvane
