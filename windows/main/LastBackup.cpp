/*
 * Keeps a failure until the next success clears it, and a success's warnings until they are marked
 * seen. It turns this state into the short status note, the full details and the tray text.
 */
#include "windows/main/LastBackup.h"

namespace quorvane {

bool LastBackup::note(const BackupOutcome& outcome, const QStringList& warnings,
                      const QString& when) {
    // A failure changes only the failure fields; earlier warnings and their time stay as they
    // were.
    if (!outcome.ok) {
        failure_ = QString::fromStdString(outcome.error);
        failedAt_ = when;
        return false;
    }
    // This is read before the failure is cleared, so it is true only when a failure was pending.
    const bool recovered = failing();
    failure_.clear();
    failedAt_.clear();
    // Any earlier warnings are replaced, even by an empty list.
    warnings_ = warnings;
    warnedAt_ = when;
    return recovered;
}

QString LastBackup::warningsSuffix(int count) {
    if (count <= 0) return {};
    return count == 1 ? QStringLiteral(" with 1 warning")
                      : QStringLiteral(" with %1 warnings").arg(count);
}

QString LastBackup::statusNote() const {
    // A failure is reported ahead of any warnings. After markSeen empties warnings_, only a
    // failure still adds a note.
    if (failing()) return QStringLiteral(" (last backup failed)");
    if (!warnings_.isEmpty())
        return unseenWarnings() == 1
                   ? QStringLiteral(" (last backup: 1 warning)")
                   : QStringLiteral(" (last backup: %1 warnings)").arg(unseenWarnings());
    return {};
}

QString LastBackup::details() const {
    if (failing())
        return QStringLiteral("The last backup failed at ") + failedAt_ + QStringLiteral(": ") +
               failure_ + QStringLiteral("\nThe next backup tries again.");
    if (!warnings_.isEmpty())
        return QStringLiteral("The backup of ") + warnedAt_ + QStringLiteral(" was saved") +
               warningsSuffix(unseenWarnings()) + QStringLiteral(":\n") +
               warnings_.join(QLatin1Char('\n'));
    return {};
}

QString LastBackup::savedWithWarnings(const QStringList& warnings) {
    if (warnings.isEmpty()) return {};
    const int n = static_cast<int>(warnings.size());
    // Only the first warning is quoted, and an ellipsis hints at the rest. For example, with 3
    // warnings the text is "The backup was saved, with 3 warnings: first …".
    return QStringLiteral("The backup was saved,") + warningsSuffix(n) + QStringLiteral(": ") +
           warnings.front() + (n > 1 ? QStringLiteral(" …") : QString());
}

} // namespace quorvane
