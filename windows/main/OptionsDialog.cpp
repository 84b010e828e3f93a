/*
 * Builds the Options dialog from the values saved in Settings and writes them back only when OK is
 * pressed. Each combo box shows a caption and carries the stored value as item data, so loading
 * and saving both go through that data. Stored values that are not recognised fall back to the
 * first row. The keep choice decides which count box is enabled. ApplySavedBackupOptions reads the
 * same keys later to fill a backup request.
 */
#include "windows/main/OptionsDialog.h"

#include "engine/compress/Compression.h"
#include "engine/restore/Restore.h"
#include "settings/Settings.h"
#include "windows/main/CopyDestination.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// value is what Settings stores and what the combo box holds as item data; caption is only shown
// to the user.
struct Choice {
    const char* value;
    const char* caption;
};
constexpr Choice kKeeps[] = {
    {"all", "Every backup"},
    {"last", "The last backups"},
    {"days", "The backups of the last days"},
    {"smart", "Thinned out: all of the last 24 hours, one a day for 30 days, one a week "
              "for a year"},
};

// Rows are added in array order, and the row whose data equals v is selected. An empty or unknown
// v selects row 0, which is "all" for kKeeps, while "days" selects row 2.
template <std::size_t N>
void fill(QComboBox* box, const Choice (&choices)[N], const std::string& v) {
    for (const Choice& c : choices)
        box->addItem(QString::fromUtf8(c.caption), QString::fromUtf8(c.value));
    const int at = box->findData(QString::fromStdString(v));
    box->setCurrentIndex(at < 0 ? 0 : at);
}

// Stored text that is not a number, or is below 1, shows 1. For example "abc" or "0" gives 1 and
// "7" gives 7. A larger value is clamped to 100000 by the spin box range.
QSpinBox* countBox(const char* name, const std::string& stored, const char* suffix) {
    auto* box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(1, 100000);
    box->setSuffix(QLatin1String(suffix));
    bool ok = false;
    const int n = QString::fromStdString(stored).toInt(&ok);
    box->setValue(ok && n >= 1 ? n : 1);
    return box;
}

} // namespace

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("OptionsDialog"));
    setWindowTitle(QStringLiteral("Options"));
    Settings settings;

    compression_ = new QComboBox;
    compression_->setObjectName(QStringLiteral("Compression"));
    for (const auto& kind : kCompressionKinds)
        compression_->addItem(QString::fromUtf8(kind.caption), QString::fromUtf8(kind.name));
    // As with fill, an unknown stored kind selects the first compression kind.
    const int chosen =
        compression_->findData(QString::fromStdString(settings.value(keys::Compression)));
    compression_->setCurrentIndex(chosen < 0 ? 0 : chosen);
    keep_ = new QComboBox;
    keep_->setObjectName(QStringLiteral("Keep"));
    // The longest choice would make the dialog wider than a small or scaled screen; the open
    // list still shows it whole.
    keep_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    keep_->setMinimumContentsLength(30);
    fill(keep_, kKeeps, settings.value(keys::Keep));
    keepLast_ = countBox("KeepLast", settings.value(keys::KeepLast), " backups");
    keepDays_ = countBox("KeepDays", settings.value(keys::KeepDays), " days");
    restoreThreads_ = new QSpinBox;
    restoreThreads_->setObjectName(QStringLiteral("RestoreThreads"));
    // Zero shows the special text "Automatic (n)". A missing or non-numeric stored value parses to
    // 0, and so means automatic; values above 64 are clamped.
    restoreThreads_->setRange(0, 64);
    restoreThreads_->setSpecialValueText(
        QStringLiteral("Automatic (%1)").arg(DefaultRestoreThreads()));
    restoreThreads_->setSuffix(QStringLiteral(" connections"));
    restoreThreads_->setValue(QString::fromStdString(settings.value(keys::RestoreThreads)).toInt());
    // The main window's font, not the platform's default for dialogs.
    if (parent) setFont(parent->font());

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Compress backup files:"), compression_);
    form->addRow(QStringLiteral("Keep in the backup folder:"), keep_);
    form->addRow(QStringLiteral("Number of backups:"), keepLast_);
    form->addRow(QStringLiteral("Number of days:"), keepDays_);
    form->addRow(QStringLiteral("Restore over:"), restoreThreads_);
    auto* note = new QLabel(QStringLiteral(
        "Only this program's backups of the same server, port and database are ever deleted, "
        "after a successful backup, and never the newest one."));
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    copy_ = new CopyDestinationGroup;
    layout->addWidget(copy_);
    layout->addWidget(buttons);

    // fill already set the index before this connection existed, so the direct call sets the
    // enabled boxes for the loaded choice.
    connect(keep_, &QComboBox::currentIndexChanged, this, &OptionsDialog::keepChosen);
    keepChosen();
}

// Only the box that matches the chosen policy is enabled; "all" and "smart" disable both.
void OptionsDialog::keepChosen() {
    const QString kind = keep_->currentData().toString();
    keepLast_->setEnabled(kind == QLatin1String("last"));
    keepDays_->setEnabled(kind == QLatin1String("days"));
}

void OptionsDialog::accept() {
    Settings settings;
    settings.setValue(keys::Compression, compression_->currentData().toString());
    settings.setValue(keys::Keep, keep_->currentData().toString());
    // Both counts are saved even when their box is disabled, so a number survives switching the
    // policy away and back.
    settings.setValue(keys::KeepLast, QString::number(keepLast_->value()));
    settings.setValue(keys::KeepDays, QString::number(keepDays_->value()));
    settings.setValue(keys::RestoreThreads, QString::number(restoreThreads_->value()));
    // The copy destination is saved before QDialog::accept closes the dialog.
    copy_->save();
    QDialog::accept();
}

void ApplySavedBackupOptions(BackupRequest& request) {
    Settings settings;
    request.compression =
        ParseCompression(settings.value(keys::Compression)).value_or(Compression::None);
    const std::string kind = settings.value(keys::Keep);
    // A number is passed only for "last" or "days"; "all", "smart" and unknown kinds pass an empty
    // string.
    const std::string number = kind == "last"   ? settings.value(keys::KeepLast)
                               : kind == "days" ? settings.value(keys::KeepDays)
                                                : std::string();
    request.keep = ParseKeepPolicy(kind, number).value_or(KeepPolicy{});
}

} // namespace quorvane
