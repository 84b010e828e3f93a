#pragma once
// "Options...": how backups are written (compression), which old ones are kept, and how many
// connections a restore loads over.
#include "engine/backup/Backup.h"

#include <QDialog>

class QComboBox;
class QSpinBox;

namespace quorvane {

class CopyDestinationGroup;

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(QWidget* parent = nullptr);

    // Stores the choices and closes.
    void accept() override;

private:
    void keepChosen();

    QComboBox* compression_ = nullptr;
    QComboBox* keep_ = nullptr;
    QSpinBox* keepLast_ = nullptr;
    QSpinBox* keepDays_ = nullptr;
    QSpinBox* restoreThreads_ = nullptr;
    CopyDestinationGroup* copy_ = nullptr;
};

// The saved compression and keep policy, put into a backup request (the defaults, plain files
// kept for ever, where a stored value is not understood).
void ApplySavedBackupOptions(BackupRequest& request);

} // namespace quorvane
