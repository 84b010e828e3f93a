/*
 * Checks Form2 as the user first meets it: exact layout, captions and fonts, how stored settings
 * return at load and how bad ones are reported, text fields writing through to settings, the
 * autostart entry kept by the start-with-the-session box, hiding into the tray, and closing. Tests
 * seed Settings with store() before open(), since the load reads them then. Tray availability is
 * off unless a test turns it on, and a second open() in one test replaces the earlier window.
 */
#include "desktop/WindowRoutines.h"
#include "tests/windows/Form2Fixture.h"

#include <QFile>
#include <QHeaderView>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

// The autostart entry lives inside the fixture's config folder because SetUp points
// XDG_CONFIG_HOME there.
class MainWindow : public Form2Fixture {
protected:
    std::filesystem::path autostartFile() {
        return temp.path() / "config/autostart/quorvane.desktop";
    }
};

TEST_F(MainWindow, LayoutCaptionsAndFonts) {
    open();
    EXPECT_EQ(form->windowTitle(), "Quorvane");
    EXPECT_EQ(form->size(), QSize(512, 530));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);

    struct Control {
        const char* name;
        const char* caption;
        QRect pixels;
    } controls[] = {
        {"Frame5", "Next backup will occur in", {8, 8, 496, 57}},
        {"Frame2", "Save Backup File To This Folder", {8, 74, 496, 89}},
        {"Frame3", "Select Restore File", {8, 280, 496, 89}},
        {"Frame4", "Startup options", {8, 375, 496, 49}},
        {"PushButton1", "...", {439, 20, 41, 23}},
        {"PushButton2", "View This Folder", {16, 50, 465, 27}},
        {"PushButton10", "...", {440, 20, 40, 23}},
        {"PushButton9", "Restore", {16, 50, 464, 27}},
        {"PushButton6", "Backup Now (Test Backup)", {8, 466, 496, 27}},
        {"PushButton3", "< Back", {8, 500, 496, 27}},
        {"Check4", "Load this software on Windows startup", {16, 20, 246, 17}},
        {"Check11", "Start in system tray", {279, 20, 132, 17}},
    };
    // Geometry is compared exactly, and the font is Arial bold at 11.25 pt for names starting with
    // PushButton and 9 pt for all others.
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = child<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.pixels);
        // Group boxes carry their caption in "title"; other widgets have no such property, so
        // toString gives an empty string and the "text" property is read instead.
        QString caption = w->property("title").toString();
        if (caption.isEmpty()) caption = w->property("text").toString();
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(w->font().family(), "Arial");
        EXPECT_TRUE(w->font().bold());
        const bool isButton = QByteArray(c.name).startsWith("PushButton");
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), isButton ? 11.25 : 9.0);
    }
    EXPECT_EQ(list()->headerItem()->text(0), "How often would you like to backup?");
    EXPECT_EQ(list()->columnWidth(0), 427);
    EXPECT_EQ(list()->toolTip(), "Move bar to right and out of window to reveal full names.");
    // Eleven choices, running from 5 minutes at index 0 to 24 hours at index 10.
    ASSERT_EQ(list()->topLevelItemCount(), 11);
    EXPECT_EQ(list()->topLevelItem(0)->text(0), "Backup every 5 minutes");
    EXPECT_EQ(list()->topLevelItem(10)->text(0), "Backup every 24 hours");
    EXPECT_NE(form->findChild<QProgressBar*>("ProgressBar1"), nullptr);
    EXPECT_FALSE(form->windowIcon().isNull());
}

// With nothing stored, the load writes the desktop folder to Path but leaves OftenIndex unwritten
// while still selecting the 10 minute choice.
TEST_F(MainWindow, FirstStartStoresThePathAndUsesTheDefaults) {
    open();
    const QString desktop = DesktopFolderWithSlash();
    EXPECT_EQ(text5()->text(), desktop);
    EXPECT_EQ(stored(keys::Path), desktop.toStdString());
    EXPECT_EQ(selectedCaption(), "Backup every 10 minutes");
    EXPECT_EQ(stored(keys::OftenIndex), "<missing>");
    EXPECT_EQ(button("PushButton5")->text(), "Turn Off Auto Backup");
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 1000);
    EXPECT_EQ(status(), "Next backup will occur in");
    EXPECT_FALSE(check4()->isChecked());
    EXPECT_FALSE(check11()->isChecked());
    // The tray box stays hidden while the startup box is unchecked.
    EXPECT_TRUE(check11()->isHidden());
    EXPECT_EQ(text7()->text(), "");
    EXPECT_EQ(form->elapsedCount(), 0);
    // The icon reports itself in the tray even though SetUp marked the tray unavailable.
    EXPECT_TRUE(form->trayIcon()->InTray());
    EXPECT_EQ(form->trayIcon()->TrayTip(), "Quorvane");
    EXPECT_TRUE(shown.empty());
}

// A stored index of 11 selects the last of the eleven items, so the stored value counts from 1.
// Then 12 is past the end, 0 is below the first and "two" is no number: each leaves nothing
// selected and gives one error report.
TEST_F(MainWindow, LoadsStoredSettingsAndReportsABadIndex) {
    store(keys::Path, "/srv/backups/");
    store(keys::RestoreFile, "/srv/backups/old.sql");
    store(keys::OftenIndex, "11");
    open();
    EXPECT_EQ(text5()->text(), "/srv/backups/");
    EXPECT_EQ(text7()->text(), "/srv/backups/old.sql");
    EXPECT_EQ(selectedCaption(), "Backup every 24 hours");
    // The load's own selection is not a choice: nothing stored again, no count touched.
    EXPECT_EQ(form->currentInterval(), 0);

    for (const char* bad : {"12", "0", "two"}) {
        SCOPED_TRACE(bad);
        // Each pass reopens the window, so the count of reports is for that load alone.
        shown.clear();
        store(keys::OftenIndex, bad);
        open();
        EXPECT_EQ(selectedCaption(), "");
        auto reports = texts(MessageKind::ErrorReport);
        ASSERT_EQ(reports.size(), 1u);
        // The report must carry the location text the window's load produces.
        EXPECT_TRUE(reports[0].contains("\r\nin Quorvane11/7/2013.Form2.Form_Load at line 118\r\r"))
            << reports[0].toStdString();
        // The rest of the load went on.
        EXPECT_EQ(text7()->text(), "/srv/backups/old.sql");
    }
}

// keyClicks types one character at a time, and Path ends as "/b", so every change is stored rather
// than only the finished text; setText on Text7 is stored as well.
TEST_F(MainWindow, TextFieldsStoreEveryChange) {
    open();
    text5()->setFocus();
    text5()->clear();
    QTest::keyClicks(text5(), "/b");
    EXPECT_EQ(stored(keys::Path), "/b");
    text7()->setText("/b/x.sql");
    EXPECT_EQ(stored(keys::RestoreFile), "/b/x.sql");
}

// Checking the startup box stores On, shows the tray box and writes an entry whose Exec line is
// the running program's path. Unchecking it unchecks and hides the tray box, stores Off for both
// and deletes the entry.
TEST_F(MainWindow, StartWithTheSessionAddsAndRemovesTheAutostartEntry) {
    open();
    form->show();
    check4()->click();
    EXPECT_TRUE(check4()->isChecked());
    EXPECT_FALSE(check11()->isHidden());
    EXPECT_EQ(stored(keys::WindowsStartup), "On");
    ASSERT_TRUE(std::filesystem::exists(autostartFile()));
    const std::string entry = ReadFile(autostartFile().string());
    // The Exec line must match applicationFilePath exactly, bounded by newlines on both sides.
    EXPECT_NE(entry.find("\nExec=" + QCoreApplication::applicationFilePath().toStdString() + "\n"),
              std::string::npos)
        << entry;

    check11()->click();
    EXPECT_EQ(stored(keys::Minimized), "On");

    check4()->click();
    EXPECT_FALSE(check4()->isChecked());
    EXPECT_FALSE(check11()->isChecked());
    EXPECT_TRUE(check11()->isHidden());
    EXPECT_EQ(stored(keys::Minimized), "Off");
    EXPECT_EQ(stored(keys::WindowsStartup), "Off");
    EXPECT_FALSE(std::filesystem::exists(autostartFile()));
    EXPECT_TRUE(shown.empty());
}

// A plain file named autostart stops the folder from being made: the click is undone, nothing is
// stored, and one plain message mentions autostart.
TEST_F(MainWindow, AStartupEntryThatCannotBeWrittenIsReportedAndTheBoxGoesBack) {
    // A file where the autostart folder should be.
    std::filesystem::create_directories(temp.path() / "config");
    WriteFile((temp.path() / "config/autostart").string(), "not a folder");
    open();
    check4()->click();
    EXPECT_FALSE(check4()->isChecked());
    EXPECT_TRUE(check11()->isHidden());
    EXPECT_EQ(stored(keys::WindowsStartup), "<missing>");
    auto plain = texts(MessageKind::Plain);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(plain[0].contains("autostart")) << plain[0].toStdString();
}

// Stored On checks the startup box and shows the tray box, yet the load writes no entry.
TEST_F(MainWindow, StoredStartOptionsAreShownAtLoad) {
    store(keys::WindowsStartup, "On");
    store(keys::Minimized, "Off");
    open();
    EXPECT_TRUE(check4()->isChecked());
    EXPECT_FALSE(check11()->isChecked());
    EXPECT_FALSE(check11()->isHidden());
    // Loading the box does not write the entry again.
    EXPECT_FALSE(std::filesystem::exists(autostartFile()));
}

// Both passes run on the same window: it is minimised, hidden into the tray, and brought back
// first by a left and then by a right button-up message.
TEST_F(MainWindow, MinimisingHidesIntoTheTrayAndEitherButtonBringsItBack) {
    cSysTray::setSystemTrayAvailableForTesting(true);
    open();
    form->show();
    for (int upMessage : {cSysTray::WmLButtonUp, cSysTray::WmRButtonUp}) {
        form->setWindowState(Qt::WindowMinimized);
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(form->hiddenInTray());
        form->trayIcon()->handleMouseMessage(upMessage, 0);
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->isMinimized());
        EXPECT_FALSE(form->hiddenInTray());
    }
}

TEST_F(MainWindow, WithoutATrayMinimisingIsOrdinary) {
    open();
    form->show();
    form->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->hiddenInTray());
}

// With both options On, show() hides the window when a tray exists; without one, the window is
// shown minimised and stays visible.
TEST_F(MainWindow, StartInTheTray) {
    store(keys::WindowsStartup, "On");
    store(keys::Minimized, "On");
    {
        SCOPED_TRACE("with a tray");
        cSysTray::setSystemTrayAvailableForTesting(true);
        open();
        form->show();
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(form->hiddenInTray());
        form->trayIcon()->handleMouseMessage(cSysTray::WmLButtonUp, 0);
        EXPECT_TRUE(form->isVisible());
    }
    {
        SCOPED_TRACE("without one the window starts minimised, in reach");
        cSysTray::setSystemTrayAvailableForTesting(false);
        open();
        form->show();
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->isMinimized());
        EXPECT_FALSE(form->hiddenInTray());
    }
}

// Closing also raises the cancel request, which TearDown resets for the next test.
TEST_F(MainWindow, ClosingStopsTheTimerAndRemovesTheTrayIcon) {
    open();
    form->show();
    ASSERT_TRUE(form->trayIcon()->iconAdded());
    form->close();
    EXPECT_FALSE(timer()->isActive());
    EXPECT_FALSE(form->trayIcon()->InTray());
    EXPECT_FALSE(form->trayIcon()->iconAdded());
    EXPECT_TRUE(QtUserInterface::cancelRequested());
}
