// Every control of every window lies on the screen's free area (scrolled into view where the
// window scrolls). scripts/window-fit.sh runs this at 1.0, 1.25, 1.5 and 2.0 on a 1280x800
// screen with a window manager and a tray; the headless run checks the offscreen screen.
#include "desktop/ScreenFit.h"
#include "tests/windows/Form2Fixture.h"
#include "windows/connection/Form1.h"
#include "windows/main/OptionsDialog.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace quorvane;

namespace {

// A widget counts as a control only when it is one of these six kinds, so labels, group boxes and
// plain containers are left out of the check.
bool isControl(QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
           qobject_cast<QComboBox*>(w) || qobject_cast<QProgressBar*>(w);
}

// The widget's rectangle in global coordinates: local (0,0) mapped to the screen, plus its own
// size. A widget whose origin maps to (100,50) and that is 80x20 gives QRect(100,50,80,20),
// comparable with the free area and with the viewport.
QRect onScreen(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Shows the window as a user would see it and checks each of its controls.
void expectReachable(QWidget* window, const char* name) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << name;
    // availableGeometry leaves out panels and taskbars, so controls must fit where the user can
    // actually reach them.
    const QRect free = window->screen()->availableGeometry();
    // The frame geometry includes the title bar, so the whole window and not just its client area
    // must fit.
    EXPECT_TRUE(free.contains(window->frameGeometry()))
        << name << " at " << window->frameGeometry().x() << "," << window->frameGeometry().y()
        << " " << window->frameGeometry().width() << "x" << window->frameGeometry().height()
        << " on " << free.width() << "x" << free.height();
    // Null when the window does not scroll, which the checks below allow for.
    QScrollArea* area = ScreenFitArea(window);
    int checked = 0;
    for (QWidget* c : window->findChildren<QWidget*>()) {
        // Hidden controls are skipped, and so are widgets parented directly to the scroll area,
        // because they are not on its scrolled page.
        if (!isControl(c) || !c->isVisibleTo(window) || c->parentWidget() == area) continue;
        if (area && area->widget()->isAncestorOf(c)) {
            // Zero margins: the control alone must fit in the viewport after scrolling, so a
            // control taller than the viewport fails here.
            area->ensureWidgetVisible(c, 0, 0);
            EXPECT_TRUE(onScreen(area->viewport()).contains(onScreen(c)))
                << name << ": " << c->objectName().toStdString() << " cannot be scrolled into view";
        }
        // Checked after any scrolling, so a scrolled control is judged where it ended up.
        EXPECT_TRUE(free.contains(onScreen(c)))
            << name << ": " << c->objectName().toStdString() << " lies off the free area";
        ++checked;
    }
    // Guards against passing with nothing checked, for example if every control were hidden.
    EXPECT_GT(checked, 0) << name;
    const QString shots = qEnvironmentVariable("QUORVANE_FIT_SHOTS");
    if (!shots.isEmpty() && area && area->verticalScrollBar()->isVisible()) {
        // Scrolls back to the top so the shot shows the window as it opens.
        if (area) area->ensureVisible(0, 0);
        QTest::qWait(200); // the window manager draws the frame
        // Screen 0 is grabbed whole so that the frame the window manager drew is in the shot.
        window->screen()->grabWindow(0).save(shots + "/" + name + ".png");
    }
    // Hidden again so the next window is checked on its own.
    window->hide();
}

using WindowFit = test::Form2Fixture;

} // namespace

TEST_F(WindowFit, EveryControlOfEveryWindowCanBeReached) {
    test::TempDir programFolder;
    // The program folder is an empty temporary folder.
    Form1 connection(QString::fromStdString(programFolder.str()));
    // Centred as the program places the window, so its position on the screen is part of the
    // check.
    CenterForm(&connection);
    expectReachable(&connection, "connection-window");

    Form2& main = open();
    CenterForm(&main);
    expectReachable(&main, "main-window");

    OptionsDialog options(&main);
    expectReachable(&options, "options-dialog");

    // The long two-line error text makes the report box as large as a real failure would.
    AutoBackupReport report(&main);
    report.show(QStringLiteral("Lost connection to server during query\r\nin "
                               "Quorvane11/7/2013.IntervalSave.SaveAll at line 116"));
    expectReachable(report.box(), "failure-report");

    // With the test's handler cleared, ShowNotice builds a real box instead of reporting to the
    // test.
    SetMessageHandlerForTesting({});
    ShowNotice(QStringLiteral("No keychain answered, so the database password is kept in the "
                              "settings file, which only you can read."));
    // Finds the box by the object name ShowNotice gives it, since ShowNotice returns no pointer.
    auto* notice = qobject_cast<QMessageBox*>([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "Notice") return w;
        return static_cast<QWidget*>(nullptr);
    }());
    ASSERT_NE(notice, nullptr);
    expectReachable(notice, "notice");
    // The notice deletes itself on close.
    notice->close();
}
