#pragma once
#include "engine/backup/Backup.h"
#include "engine/core/Connection.h"
#include "engine/schedule/Schedule.h"
#include "windows/main/AutoBackupReport.h"
#include "windows/main/LastBackup.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class cSysTray;

namespace quorvane {

class QtUserInterface;

// The main window. It takes the connection details from the connection window each time it
// needs them, and shows that window again for "< Back".
class Form2 : public QWidget {
    Q_OBJECT
public:
    Form2(std::function<ConnectionDetails()> details, std::function<void()> showConnectionWindow,
          QWidget* parent = nullptr);
    ~Form2() override;

    // One second of the automatic backup's countdown; Timer1 calls it.
    void timerTick();

    int elapsedCount() const { return schedule_.elapsed(); }
    int currentInterval() const { return schedule_.interval(); }
    bool hiddenInTray() const { return hiddenInTray_; }
    // A backup or restore is running.
    bool dumpRunning() const { return dumpRunning_; }
    // The open report of failed automatic backups, if any.
    const AutoBackupReport& autoBackupReport() const { return autoReport_; }
    const LastBackup& lastBackup() const { return lastBackup_; }
    // What a click on the status line shows: the last backup's warnings or failure, and the
    // backup log, with a button that opens it.
    void showLastBackup();
    // The program is ending: a running backup or restore stops at its next yield. A restore cut
    // short leaves part of the file in the database, so the user is told while a message can
    // still be shown.
    void stopRunningWork();
    cSysTray* trayIcon() const { return cSysTray1; }

    void setVisible(bool visible) override;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void load();

    // Scheduler.
    int selectedIntervalSeconds() const;
    void intervalChosen();
    void PushButton5_Click();
    void PushButton3_Click();
    void setSwitch(bool on);

    // Manual actions.
    void PushButton6_Click();
    void PushButton9_Click();
    void PushButton10_Click();
    void PushButton1_Click();
    void PushButton2_Click();

    // Start-up options, tray.
    void Check4_Click(bool checked);
    void Check11_Click(bool checked);
    void restoreFromTray();

    void setStatus(const QString& caption);
    // A resting caption (the countdown, "Auto Backup is Off.") with what the last backup left
    // to tell.
    void setStatusWithNote(const QString& caption);
    std::function<void(const std::string&)> statusSink();
    // A job's progress: in words on the status line, and on the progress bar.
    std::function<void(const Progress&)> progressSink();
    // Something the job left out: on the status line as it comes; the backup's end sums up.
    std::function<void(const std::string&)> warningSink();
    // Runs one backup or restore on a worker thread, with the buttons that would start another
    // one disabled; the window stays live meanwhile.
    void runDump(QtUserInterface& ui, const std::function<void()>& job);
    void updateButtons();
    // After a backup that was not cancelled: the tray tip tells when the last backup was saved,
    // or when and why it failed; warnings and failures stay on the status line until seen or
    // mended, and a success after failures says that backups work again.
    void noteBackup(const BackupOutcome& outcome);
    // The copy to the second place, after a successful backup (see CopyDestination.h).
    void copyAfterBackup(const BackupRequest& request, const BackupOutcome& outcome);
    bool windowHidden() const;

    std::function<ConnectionDetails()> details_;
    std::function<void()> showConnectionWindow_;

    QGroupBox* Frame5 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QLineEdit* Text5 = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QTreeWidget* ListView2 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QLineEdit* Text7 = nullptr;
    QPushButton* PushButton10 = nullptr;
    QPushButton* PushButton9 = nullptr;
    QGroupBox* Frame4 = nullptr;
    QCheckBox* Check4 = nullptr;
    QCheckBox* Check11 = nullptr;
    QPushButton* PushButton5 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QTimer* Timer1 = nullptr;
    cSysTray* cSysTray1 = nullptr;

    bool loadingSettings_ = false;
    bool hiddenInTray_ = false;
    // Set by "Start in system tray": the first showing leaves the window in the tray.
    bool startInTray_ = false;
    bool dumpRunning_ = false;
    bool restoreRunning_ = false;
    bool backupNowRunning_ = false;

    Schedule schedule_;
    // Ticks for which the completion line of an automatic backup stays on the status line.
    int statusHeldTicks_ = 0;
    // The row chosen last: a click that would leave none chosen chooses it again.
    int chosenRow_ = -1;
    AutoBackupReport autoReport_{this};
    LastBackup lastBackup_;
    // What the running backup has warned of so far.
    QStringList jobWarnings_;
};

} // namespace quorvane
