#pragma once
// The second place for backups in the windows: the Options dialog's group (where, the keep
// policy there, "Test") and the copy that follows each successful backup, reported as a failed
// automatic backup is, without blocking anything.
#include "engine/backup/Backup.h"
#include "engine/offsite/Offsite.h"

#include <QGroupBox>
#include <QString>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace quorvane {

class QtUserInterface;

class CopyDestinationGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit CopyDestinationGroup(QWidget* parent = nullptr);
    // Stores the choices (the dialog's OK).
    void save() const;
    // Writes, reads back and deletes a small file there; the answer shows beside the button.
    void test();

private:
    void keepChosen();

    QLineEdit* where_ = nullptr;
    QComboBox* keep_ = nullptr;
    QSpinBox* count_ = nullptr;
    QPushButton* test_ = nullptr;
    QLabel* answer_ = nullptr;
};

// Where the copy's outcome goes: the main window's status line, its report box, the tray.
struct CopySinks {
    std::function<void(const QString&)> status;
    std::function<void(const QString&)> report;  // the non-blocking report box
    std::function<void(const QString&)> tray;    // a tray message (when the window is hidden)
    std::function<void(const QString&)> trayTip; // the tooltip
};

// Brings the saved destination up to date after a successful backup (nothing when none is
// set), on a worker thread while the window stays live; a later backup's start or closing the
// program cancels it.
void CopyAfterBackup(const BackupRequest& backup, const std::string& justWritten,
                     const CopySinks& sinks);
// A backup is starting: a copy still at work stops (the next one takes it up again).
void CancelRunningCopy();

// The keep policy there as saved ("" or "same": the local one).
KeepPolicy SavedCopyKeep(const KeepPolicy& local);

} // namespace quorvane
