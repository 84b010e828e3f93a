/*
 * Builds the Options dialog group for copying backups to a second place, stores its choices in
 * Settings, and runs that copy after each backup. The keep choice is saved as one string: the
 * kind, optionally followed by a space and a count. The constructor splits that string into the
 * combo box and the spin box, save() joins it again, and SavedCopyKeep() parses it for the copy.
 * CopyAfterBackup() and CancelRunningCopy() share the running pointer, so a starting backup can
 * stop the copy at work.
 */
#include "windows/main/CopyDestination.h"

#include "engine/core/Connection.h"
#include "engine/files/BackupFolder.h"
#include "settings/Settings.h"
#include "windows/common/QtUserInterface.h"

#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>

#include <atomic>

namespace quorvane {

namespace {

struct KeepChoice {
    const char* value;
    const char* caption;
};
// The value is what gets saved and the caption is what the list shows; the first choice saves no
// kind, which SavedCopyKeep() reads as the local policy.
constexpr KeepChoice kCopyKeeps[] = {
    {"", "The same as in the backup folder"},
    {"all", "Every backup"},
    {"last", "The last backups"},
    {"days", "The backups of the last days"},
    {"smart", "Thinned out (smart)"},
};

// The user interface of the copy at work, null while none runs; atomic so that setting it and
// testing it in CopyAfterBackup() happen as one step.
std::atomic<QtUserInterface*> running{nullptr};

} // namespace

CopyDestinationGroup::CopyDestinationGroup(QWidget* parent)
    : QGroupBox(QStringLiteral("Copy every backup to a second place"), parent) {
    setObjectName(QStringLiteral("CopyDestination"));
    Settings settings;
    where_ = new QLineEdit(QString::fromStdString(settings.value(keys::CopyTo)));
    where_->setObjectName(QStringLiteral("CopyTo"));
    where_->setPlaceholderText(QStringLiteral("none; a folder, or an rclone remote:path"));
    keep_ = new QComboBox;
    keep_->setObjectName(QStringLiteral("CopyKeep"));
    const std::string saved = settings.value(keys::CopyKeep);
    // Only the kind before the first space picks the row; for example, "last 7" selects "The last
    // backups" and leaves 7 for the spin box.
    const std::string kind = saved.substr(0, saved.find(' '));
    for (const KeepChoice& c : kCopyKeeps)
        keep_->addItem(QString::fromUtf8(c.caption), QString::fromUtf8(c.value));
    // A kind not in the list makes findData answer -1, which is raised to the first row.
    keep_->setCurrentIndex(std::max(keep_->findData(QString::fromStdString(kind)), 0));
    count_ = new QSpinBox;
    count_->setObjectName(QStringLiteral("CopyKeepCount"));
    count_->setRange(1, 100000);
    const auto space = saved.find(' ');
    // Without a count the spin box shows 10; a count that does not parse gives 0 from toInt and is
    // raised to 1.
    count_->setValue(space == std::string::npos
                         ? 10
                         : std::max(QString::fromStdString(saved.substr(space + 1)).toInt(), 1));
    test_ = new QPushButton(QStringLiteral("Test"));
    test_->setObjectName(QStringLiteral("CopyTest"));
    answer_ = new QLabel;
    answer_->setObjectName(QStringLiteral("CopyTestAnswer"));
    answer_->setWordWrap(true);
    auto* whereRow = new QHBoxLayout;
    whereRow->addWidget(where_, 1);
    whereRow->addWidget(test_);
    auto* keepRow = new QHBoxLayout;
    keepRow->addWidget(keep_, 1);
    keepRow->addWidget(count_);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Copy to:"), whereRow);
    form->addRow(QStringLiteral("Keep there:"), keepRow);
    form->addRow(answer_);
    connect(test_, &QPushButton::clicked, this, &CopyDestinationGroup::test);
    connect(keep_, &QComboBox::currentIndexChanged, this, &CopyDestinationGroup::keepChosen);
    // Run once here so the spin box starts enabled or disabled to match the saved kind, before any
    // change signal has come.
    keepChosen();
}

void CopyDestinationGroup::keepChosen() {
    const QString kind = keep_->currentData().toString();
    // Only the "last" and "days" kinds take a count.
    count_->setEnabled(kind == QLatin1String("last") || kind == QLatin1String("days"));
}

void CopyDestinationGroup::save() const {
    Settings settings;
    settings.setValue(keys::CopyTo, where_->text().trimmed());
    QString keep = keep_->currentData().toString();
    // A disabled count is not saved, so "smart" is stored alone while "days" with 30 is stored as
    // "days 30".
    if (count_->isEnabled()) keep += QStringLiteral(" ") + QString::number(count_->value());
    settings.setValue(keys::CopyKeep, keep);
}

void CopyDestinationGroup::test() {
    const std::string where = where_->text().trimmed().toStdString();
    if (where.empty()) {
        answer_->setText(QStringLiteral("No place is set."));
        return;
    }
    // The button stays disabled while the test runs, and it is enabled again only after the answer
    // is in.
    test_->setEnabled(false);
    answer_->setText(QStringLiteral("Testing…"));
    QtUserInterface ui;
    std::string why;
    // why is written inside the background run and read only after runInBackground returns; an
    // empty answer means the test passed.
    ui.runInBackground([&] { why = TestDestination(where, Settings().value(keys::Rclone), ui); });
    test_->setEnabled(true);
    answer_->setText(why.empty()
                         ? QStringLiteral("A test file was written, read back and deleted.")
                         : QStringLiteral("The test failed: ") + QString::fromStdString(why));
}

KeepPolicy SavedCopyKeep(const KeepPolicy& local) {
    const std::string saved = Settings().value(keys::CopyKeep);
    // A saved policy that ParseKeepPolicy rejects also falls back to the local one, through
    // value_or below.
    if (saved.empty() || saved == "same") return local;
    const auto space = saved.find(' ');
    const auto policy = space == std::string::npos
                            ? ParseKeepPolicy(saved)
                            : ParseKeepPolicy(saved.substr(0, space), saved.substr(space + 1));
    return policy.value_or(local);
}

void CancelRunningCopy() {
    if (QtUserInterface* ui = running.load()) ui->cancel();
}

void CopyAfterBackup(const BackupRequest& backup, const std::string& justWritten,
                     const CopySinks& sinks) {
    Settings settings;
    CopyRequest r;
    r.destination = settings.value(keys::CopyTo);
    // No destination is set: there is nothing to copy, and no sink hears anything.
    if (r.destination.empty()) return;
    r.rclone = settings.value(keys::Rclone);
    r.server = backup.serverName;
    r.port = PortOrDefault(ParseConnectionString(backup.connectionString).port);
    r.database = backup.databaseName;
    r.folder = backup.folder;
    r.justWritten = justWritten;
    r.keep = SavedCopyKeep(backup.keep);
    QtUserInterface ui;
    // none must be a variable, because compare_exchange_strong writes the value it found into it
    // when the exchange fails.
    QtUserInterface* none = nullptr;
    // One copy at a time: the one at work, or the next, takes this file along.
    if (!running.compare_exchange_strong(none, &ui)) return;
    CopyOutcome out;
    ui.runInBackground([&] { out = SyncCopies(r, ui); });
    // Cleared before reporting, so a later CancelRunningCopy() cannot reach this ui, which ends
    // with this function.
    running.store(nullptr);
    const QString when = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    // On success each copied file gets its own status line; for two files the last one shown is
    // the one the status keeps.
    if (out.ok) {
        for (const std::string& name : out.copied)
            sinks.status(
                QStringLiteral("Copied to %1: %2")
                    .arg(QString::fromStdString(r.destination), QString::fromStdString(name)));
        return;
    }
    if (out.cancelled) return; // the next backup takes it up again
    const QString error = QString::fromStdString(out.error);
    // A failure reaches all four sinks: the status line with the time, the report box, a tray
    // message and the tooltip.
    sinks.status(QLatin1String(kCopyFailedCaption) + when);
    sinks.report(QStringLiteral("The backup is saved, but its copy failed.\n\n") + error);
    sinks.tray(QStringLiteral("The copy failed: ") + error);
    sinks.trayTip(QStringLiteral("Copy failed at ") + when + QStringLiteral(": ") + error);
}

} // namespace quorvane
