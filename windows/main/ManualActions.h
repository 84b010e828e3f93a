#pragma once
#include <QString>

#include <functional>

class QUrl;
class QWidget;

namespace quorvane {

// Keeps the windows live for the given number of seconds, on a clock that does not jump at
// midnight; returns early when the program is closing.
void WaitSeconds(double seconds);

// Asks for a folder; the chosen folder's path without a trailing separator, or "" when the
// user cancels.
// The dialog opens in startIn (where it exists).
QString BrowseFolder(QWidget* owner, const QString& prompt, const QString& startIn = {});

// Asks for one backup file to restore; its full path, or "" when the user cancels.
QString ChooseRestoreFile(QWidget* owner, const QString& title, const QString& filter,
                          const QString& startIn = {});

// Opens a folder in the desktop's file manager.
void OpenFolder(const QString& folder);

// Test seams: answers given ahead instead of dialogs, a clock in seconds, an opener that
// records instead of starting a program. An empty function puts the real one back.
void SetWaitClockForTesting(std::function<double()> clock);
void SetFolderChooserForTesting(
    std::function<QString(QWidget*, const QString& prompt, const QString& startIn)> chooser);
void SetRestoreFileChooserForTesting(
    std::function<QString(QWidget*, const QString& title, const QString& filter,
                          const QString& startIn)>
        chooser);
void SetUrlOpenerForTesting(std::function<bool(const QUrl&)> opener);
// Opens the backup log in the desktop's viewer for text files.
void OpenBackupLog();

inline constexpr const char* kBackingUp = "Backing up files...";
inline constexpr const char* kRestoreFileNotFound = "Restore file not found.";
inline constexpr const char* kRestoreDone = "Done.";
inline constexpr const char* kSafetyBackupLine = "Safety backup: ";
inline constexpr const char* kRestoreFailed =
    "Restore failed. Nothing more was executed after the error shown.";
inline constexpr const char* kRestoreInterrupted =
    "Quorvane is closing in the middle of a restore: the restore stops now, and the database "
    "holds only part of the backup. Restore the file again to complete it.";
inline constexpr const char* kSelectFolderPrompt = "Please select folder:";
inline constexpr const char* kSelectBackupFileTitle = "Select backup file";
// "MySQL Backup File (*.sql *.sql.zst *.sql.gz)": every kind of backup file.
QString BackupFileFilter();

} // namespace quorvane
