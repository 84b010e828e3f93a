#pragma once
#include "engine/backup/Backup.h"

#include <QString>
#include <QStringList>

namespace quorvane {

// What the last backups left for the user to see, after the completion caption is gone: the
// warnings of the last backup until the user has looked at them, and a failure until the next
// backup succeeds.
class LastBackup {
public:
    // Takes in a backup that ended (not one that was cancelled) and the warnings it told.
    // Answers true when it succeeded after one or more failures: backups work again.
    bool note(const BackupOutcome& outcome, const QStringList& warnings, const QString& when);

    bool failing() const { return !failure_.isEmpty(); }
    int unseenWarnings() const { return static_cast<int>(warnings_.size()); }
    // The user has read the details.
    void markSeen() { warnings_.clear(); }

    // " with 1 warning", " with 3 warnings", or nothing.
    static QString warningsSuffix(int count);
    // What the status line adds to the countdown, short: "" when there is nothing to tell.
    QString statusNote() const;
    // The whole story, for the status line's tooltip and the box a click on it opens.
    QString details() const;
    // For the tray: "The backup was saved, with 1 warning: …".
    static QString savedWithWarnings(const QStringList& warnings);

private:
    QStringList warnings_;
    QString warnedAt_;
    QString failure_;
    QString failedAt_;
};

} // namespace quorvane
