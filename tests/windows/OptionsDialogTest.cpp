// "Options...": its button leaves the main window's controls where they are, and what the dialog
// stores is what the window's backups use.
#include "windows/main/OptionsDialog.h"
#include "tests/windows/Form2Fixture.h"

#include <QComboBox>
#include <QSpinBox>

using namespace quorvane;
using namespace quorvane::test;

// Empty fixture subclass, so open, button, child, store, stored, form, shown, texts and
// backupFiles all come from Form2Fixture.
class Options : public Form2Fixture {};

TEST_F(Options, TheButtonSitsInTheStartupFrameBesideTheOtherControls) {
    open();
    QPushButton* b = button("OptionsButton");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), QString::fromUtf8("Options\u2026"));
    EXPECT_EQ(b->parentWidget(), child<QWidget>("Frame4"));
    // The button's geometry is in Frame4's coordinates because Frame4 is its parent, and rect()
    // starts at Frame4's own origin, so this checks that the button lies wholly inside the frame.
    EXPECT_TRUE(child<QWidget>("Frame4")->rect().contains(b->geometry()));
    EXPECT_FALSE(b->geometry().intersects(check4()->geometry()));
    EXPECT_FALSE(b->geometry().intersects(check11()->geometry()));
    // The width must cover the caption's drawn advance plus at least 6 pixels, so the ellipsis is
    // not clipped.
    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 6);
}

TEST_F(Options, WhatTheDialogStoresGoesIntoTheWindowsBackups) {
    open();
    // With nothing stored yet, ApplySavedBackupOptions gives no compression and a keep-everything
    // policy.
    BackupRequest r;
    ApplySavedBackupOptions(r);
    EXPECT_EQ(r.compression, Compression::None);
    EXPECT_TRUE(r.keep.keepsAll());

    // Each row sets both spin boxes, but only the one matching the keep mode may count: "last"
    // keeps 12 from last, "days" keeps 9 from days, and "smart" and "all" carry a count of 0.
    struct Case {
        const char* compression;
        const char* keep;
        int last, days;
        Compression expected;
        KeepPolicy::Kind kind;
        int count;
    } cases[] = {
        {"zstd", "last", 12, 3, Compression::Zstd, KeepPolicy::Kind::Last, 12},
        {"gzip", "days", 5, 9, Compression::Gzip, KeepPolicy::Kind::Days, 9},
        {"none", "smart", 5, 9, Compression::None, KeepPolicy::Kind::Smart, 0},
        {"none", "all", 5, 9, Compression::None, KeepPolicy::Kind::All, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.keep);
        OptionsDialog dialog(form.get());
        auto* compression = dialog.findChild<QComboBox*>("Compression");
        auto* keep = dialog.findChild<QComboBox*>("Keep");
        auto* last = dialog.findChild<QSpinBox*>("KeepLast");
        auto* days = dialog.findChild<QSpinBox*>("KeepDays");
        auto* threads = dialog.findChild<QSpinBox*>("RestoreThreads");
        ASSERT_TRUE(compression && keep && last && days && threads);
        EXPECT_EQ(dialog.font(), form->font());
        // Restore threads get last modulo 4, so the "zstd" row stores "0" (12 % 4) and the other
        // rows store "1" (5 % 4).
        threads->setValue(c.last % 4);
        // The combo items carry the stored strings as item data, so findData picks the row by the
        // same text that ends up in the settings.
        compression->setCurrentIndex(compression->findData(QString(c.compression)));
        keep->setCurrentIndex(keep->findData(QString(c.keep)));
        EXPECT_EQ(last->isEnabled(), std::string(c.keep) == "last");
        EXPECT_EQ(days->isEnabled(), std::string(c.keep) == "days");
        // Both values are set after the mode is chosen, the disabled box included, and the
        // expected counts show that the disabled box's value never reaches the request.
        last->setValue(c.last);
        days->setValue(c.days);
        // accept() is what writes the choices; the checks below read them back from the settings
        // and from a fresh dialog.
        dialog.accept();
        EXPECT_EQ(stored(keys::Compression), c.compression);
        EXPECT_EQ(stored(keys::Keep), c.keep);
        EXPECT_EQ(stored(keys::RestoreThreads), std::to_string(c.last % 4));

        BackupRequest request;
        ApplySavedBackupOptions(request);
        EXPECT_EQ(request.compression, c.expected);
        EXPECT_EQ(request.keep.kind, c.kind);
        EXPECT_EQ(request.keep.count, c.count);

        // Opened again, it shows what was stored.
        OptionsDialog again(form.get());
        EXPECT_EQ(again.findChild<QComboBox*>("Compression")->currentData().toString(),
                  c.compression);
        EXPECT_EQ(again.findChild<QComboBox*>("Keep")->currentData().toString(), c.keep);
    }
    // A stored value that is not understood falls back to the defaults.
    store(keys::Compression, "rar");
    // The unknown compression name gives None, and "last" together with the count "many" gives
    // keep-all instead of a keep-last policy.
    store(keys::Keep, "last");
    store(keys::KeepLast, "many");
    BackupRequest request;
    ApplySavedBackupOptions(request);
    EXPECT_EQ(request.compression, Compression::None);
    EXPECT_TRUE(request.keep.keepsAll());
}

TEST_F(Options, BackupNowWritesACompressedFileWhenAskedTo) {
    MakeDatabase("op_now", 10);
    open("op_now");
    // backUpHere points the window's backups at the fixture folder that backupFiles lists.
    backUpHere();
    store(keys::Compression, "zstd");
    double now = 0;
    // Every read of the wait clock moves it 10 seconds on, so any wait measured on it runs out
    // after a few reads.
    SetWaitClockForTesting([&] { return now += 10; });
    // PushButton6 starts a backup at once, and it picks up the compression stored just before.
    button("PushButton6")->click();
    auto files = backupFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].ends_with(".sql.zst")) << files[0];
    DropDatabase("op_now");
}

TEST_F(Options, AnEmptyOrRelativeFolderIsReportedAndNothingIsWritten) {
    MakeDatabase("op_folder", 1);
    open("op_folder");
    double now = 0;
    SetWaitClockForTesting([&] { return now += 10; });
    // The empty folder must give "No backup folder is set" and "relative" must give "is not a full
    // path", each as exactly one error report.
    for (const char* folder : {"", "relative"}) {
        shown.clear();
        text5()->setText(QLatin1String(folder));
        button("PushButton6")->click();
        auto reports = texts(MessageKind::ErrorReport);
        ASSERT_EQ(reports.size(), 1u) << folder;
        EXPECT_TRUE(reports[0].contains(*folder ? "is not a full path" : "No backup folder is set"))
            << reports[0].toStdString();
    }
    // The relative name is never created as a folder under the working directory.
    EXPECT_FALSE(std::filesystem::exists("relative"));
    DropDatabase("op_folder");
}
