/*
 * Builds and loads the main backup window: its controls at fixed places on a page fitted to the
 * screen, their connections to the click handlers, and the saved settings read into them. The
 * constructor calls buildControls() and then load(). load() runs each step through a Trap and
 * keeps loadingSettings_ set meanwhile, so that Check4_Click leaves the start-up entry alone while
 * saved values are filled in. Hiding into the tray is governed by startInTray_ and hiddenInTray_,
 * which setVisible(), changeEvent() and restoreFromTray() read and set together. Closing stops the
 * timer, removes the tray icon, cancels running work and quits the application.
 */
#include "windows/main/Form2.h"

#include "desktop/Autostart.h"
#include "desktop/Cursor.h"
#include "desktop/ProgramFolder.h"
#include "desktop/ScreenFit.h"
#include "desktop/SysTray.h"
#include "desktop/WindowRoutines.h"
#include "engine/core/ErrorReport.h"
#include "engine/files/Files.h"
#include "settings/Settings.h"
#include "windows/common/MessageBoxes.h"
#include "windows/common/QtUserInterface.h"
#include "windows/main/ManualActions.h"
#include "windows/main/OptionsDialog.h"
#include "windows/main/Scheduler.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <stdexcept>

namespace quorvane {

namespace {

const char* const kLocLoad = "in Quorvane11/7/2013.Form2.Form_Load ";

QFont controlFont() {
    return ArialFont(9);
}
QFont buttonFont() {
    return ArialFont(11.25);
}

// Names the widget and sets its geometry through PlaceTwips, answering the widget with its own
// type so that callers can go on setting it up.
template <class W> W* place(W* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(QLatin1String(name));
    PlaceTwips(w, left, top, width, height);
    return w;
}

// The builders below differ only in widget type and font: buttons get the larger Arial size, and
// frames, fields and check boxes get the smaller one.
QGroupBox* frame(QWidget* parent, const char* name, const char* caption, int l, int t, int w,
                 int h) {
    auto* f = place(new QGroupBox(QLatin1String(caption), parent), name, l, t, w, h);
    f->setFont(controlFont());
    return f;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int l, int t, int w,
                    int h) {
    auto* b = place(new QPushButton(QLatin1String(caption), parent), name, l, t, w, h);
    b->setFont(buttonFont());
    return b;
}

QLineEdit* field(QWidget* parent, const char* name, int l, int t, int w, int h) {
    auto* e = place(new QLineEdit(QLatin1String(name), parent), name, l, t, w, h);
    e->setFont(controlFont());
    return e;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* caption, int l, int t, int w,
                    int h) {
    auto* c = place(new QCheckBox(QLatin1String(caption), parent), name, l, t, w, h);
    c->setFont(controlFont());
    return c;
}

} // namespace

Form2::Form2(std::function<ConnectionDetails()> details, std::function<void()> showConnectionWindow,
             QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      details_(std::move(details)), showConnectionWindow_(std::move(showConnectionWindow)) {
    setObjectName(QStringLiteral("Form2"));
    buildControls();
    load();
}

Form2::~Form2() = default;

void Form2::buildControls() {
    // Every control goes on the page that FitToScreen answers, not on the window itself.
    QWidget* page = FitToScreen(this, QSize(Px(7680), Px(7950)));

    Frame5 = frame(page, "Frame5", "Next backup will occur in", 120, 120, 7440, 855);
    ProgressBar1 = place(new QProgressBar(Frame5), "ProgressBar1", 240, 300, 6960, 405);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    Frame2 = frame(page, "Frame2", "Save Backup File To This Folder", 120, 1110, 7440, 1335);
    Text5 = field(Frame2, "Text5", 240, 300, 6255, 345);
    PushButton1 = button(Frame2, "PushButton1", "...", 6590, 300, 615, 345);
    PushButton2 = button(Frame2, "PushButton2", "View This Folder", 240, 750, 6975, 400);

    ListView2 = place(new QTreeWidget(page), "ListView2", 120, 2565, 7440, 1575);
    ListView2->setFont(controlFont());
    ListView2->setRootIsDecorated(false);
    ListView2->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView2->setToolTip(
        QStringLiteral("Move bar to right and out of window to reveal full names."));
    ListView2->setColumnCount(0);

    Frame3 = frame(page, "Frame3", "Select Restore File", 120, 4200, 7440, 1335);
    Text7 = field(Frame3, "Text7", 240, 300, 6300, 345);
    PushButton10 = button(Frame3, "PushButton10", "...", 6600, 300, 600, 345);
    PushButton9 = button(Frame3, "PushButton9", "Restore", 240, 750, 6960, 405);

    Frame4 = frame(page, "Frame4", "Startup options", 120, 5620, 7440, 735);
    Check4 =
        checkBox(Frame4, "Check4", "Load this software on Windows startup", 240, 300, 3690, 255);
    Check11 = checkBox(Frame4, "Check11", "Start in system tray", 4185, 300, 1980, 255);
    // Hidden at first; load() and Check4_Click show it only while start-up with the session is
    // ticked.
    Check11->hide();
    // The backup options have a dialog of their own; the window's controls keep their places.
    auto* options = place(new QPushButton(QString::fromUtf8("Options\u2026"), Frame4),
                          "OptionsButton", 6240, 240, 1080, 375);
    options->setFont(controlFont());
    // The dialog is a temporary that runs modally and is destroyed as soon as exec() returns.
    connect(options, &QPushButton::clicked, this, [this] { OptionsDialog(this).exec(); });

    PushButton5 = button(page, "PushButton5", kSwitchTurnOn, 120, 6480, 7455, 405);
    PushButton6 = button(page, "PushButton6", "Backup Now (Test Backup)", 120, 6990, 7440, 405);
    PushButton3 = button(page, "PushButton3", "< Back", 120, 7500, 7440, 405);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Once started it ticks every second into timerTick; closeEvent() stops it.
    Timer1->setInterval(1000);

    cSysTray1 = new cSysTray(this);
    cSysTray1->setObjectName(QStringLiteral("cSysTray1"));
    cSysTray1->setTrayIcon(ProgramIcon());

    connect(Timer1, &QTimer::timeout, this, &Form2::timerTick);
    connect(ListView2, &QTreeWidget::itemSelectionChanged, this, &Form2::intervalChosen);
    // A click on the row already chosen starts its countdown again as well.
    connect(ListView2, &QTreeWidget::itemClicked, this, &Form2::intervalChosen);
    connect(PushButton5, &QPushButton::clicked, this, &Form2::PushButton5_Click);
    connect(PushButton3, &QPushButton::clicked, this, &Form2::PushButton3_Click);
    connect(PushButton6, &QPushButton::clicked, this, &Form2::PushButton6_Click);
    connect(PushButton9, &QPushButton::clicked, this, &Form2::PushButton9_Click);
    connect(PushButton10, &QPushButton::clicked, this, &Form2::PushButton10_Click);
    connect(PushButton1, &QPushButton::clicked, this, &Form2::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form2::PushButton2_Click);
    connect(Check4, &QCheckBox::toggled, this, &Form2::Check4_Click);
    connect(Check11, &QCheckBox::toggled, this, &Form2::Check11_Click);
    // Each edit of the folder or restore file is saved at once, so the values that load() puts
    // into these fields are written back as well.
    connect(Text5, &QLineEdit::textChanged, this,
            [](const QString& text) { Settings().setValue(keys::Path, text); });
    connect(Text7, &QLineEdit::textChanged, this,
            [](const QString& text) { Settings().setValue(keys::RestoreFile, text); });
    // Both filters are handled in eventFilter(), which never consumes the event.
    Text5->installEventFilter(this);
    // The status line opens the story of the last backup and the log.
    Frame5->installEventFilter(this);
    // Any mouse-up on the tray icon brings the window back, whatever the button or position.
    connect(cSysTray1, &cSysTray::MouseUp, this, [this](int, int) { restoreFromTray(); });
}

void Form2::load() {
    QtUserInterface ui;
    Trap trap(ui, kLocLoad);
    // One Settings object serves every step below; the steps run in this order.
    Settings settings;
    trap.run(100, [&] { ApplySystemColors(this); });
    trap.run(102, [&] { setWindowIcon(ProgramIcon()); });
    trap.run(104, [&] { CenterForm(this); });
    // From here to the last step, Check4_Click ignores toggles, so restoring the saved start-up
    // choice does not add or remove the autostart entry again.
    trap.run(106, [&] { loadingSettings_ = true; });
    trap.run(108, [&] { setWindowTitle(QStringLiteral("Quorvane")); });
    trap.run(110, [&] {
        // The hand pointer is optional: without the file, or when it fails to load, the buttons
        // keep the default pointer.
        const QString hand = ProgramFolder() + QStringLiteral("/HAND-M.CUR");
        if (!FileExists(hand.toStdString())) return;
        if (auto cursor = LoadCursorFile(hand))
            for (auto* b : findChildren<QPushButton*>())
                b->setCursor(*cursor);
    });
    trap.run(112, [&] {
        // A first run with no saved folder starts at the desktop.
        Text5->setText(settings.contains(keys::Path) ? settings.qvalue(keys::Path)
                                                     : DesktopFolderWithSlash());
    });
    trap.run(114, [&] {
        ListView2->setHeaderLabels({QStringLiteral("How often would you like to backup?")});
        ListView2->header()->setStretchLastSection(false);
        ListView2->setColumnWidth(0, Px(6400));
    });
    trap.run(116, [&] {
        for (const auto& row : kIntervals)
            ListView2->addTopLevelItem(new QTreeWidgetItem({QLatin1String(row.caption)}));
    });
    trap.run(118, [&] {
        bool number = false;
        // The saved row is one-based: 3 selects the third interval and is kept in chosenRow_ as 2.
        // A value that is not a number, or a row outside the list, throws instead, and no row is
        // chosen.
        const int index = settings.qvalue(keys::OftenIndex).trimmed().toShort(&number);
        if (!number) throw std::runtime_error("Type mismatch");
        QTreeWidgetItem* item = ListView2->topLevelItem(index - 1);
        if (index < 1 || !item) throw std::runtime_error("Index out of bounds");
        ListView2->setCurrentItem(item);
        chosenRow_ = index - 1;
    });
    trap.run(120, [&] {
        const std::string stored = settings.value(keys::BackupSwitch);
        // Only the exact values Off and On change the switch; any other stored value leaves it as
        // buildControls() made it.
        if (stored == "Off") {
            setSwitch(false);
            setStatus(QLatin1String(kAutoBackupTurnedOff));
        } else if (stored == "On") {
            setSwitch(true);
        }
    });
    trap.run(122, [&] {
        cSysTray1->setTrayTip(QStringLiteral("Quorvane"));
        // The icon goes into the tray whether or not the window starts there, so the window can
        // always be brought back from the tray.
        cSysTray1->setInTray(true);
    });
    trap.run(124, [&] { Check4->setChecked(settings.value(keys::WindowsStartup) == "On"); });
    trap.run(126, [&] {
        Check11->setChecked(settings.value(keys::Minimized) == "On");
        // Offered only with the start with the session, but then visible at once, so that
        // nobody wonders why the window keeps starting in the tray.
        Check11->setVisible(Check4->isChecked());
    });
    trap.run(128, [&] {
        // Starting in the tray needs a notification area; startInTray_ makes the first show do
        // nothing, and hiddenInTray_ records that the window is in the tray.
        if (!Check11->isChecked()) return;
        if (cSysTray::isSystemTrayAvailable()) {
            startInTray_ = true;
            hiddenInTray_ = true;
        } else {
            // Without a notification area the task bar is the only way back to the window.
            setWindowState(windowState() | Qt::WindowMinimized);
        }
    });
    trap.run(130, [&] { Text7->setText(settings.qvalue(keys::RestoreFile)); });
    trap.run(132, [&] { loadingSettings_ = false; });
}

void Form2::setStatus(const QString& caption) {
    Frame5->setTitle(caption);
}

std::function<void(const std::string&)> Form2::statusSink() {
    return [this](const std::string& caption) { setStatus(QString::fromStdString(caption)); };
}

void Form2::Check4_Click(bool checked) {
    if (loadingSettings_) return;
    // Adding or removing the autostart entry comes first; the setting and the start-in-tray box
    // change only when it worked.
    const AutostartResult result = checked ? AddToStartup() : RemoveFromStartup();
    if (!result.ok) {
        ShowMessage((checked ? QStringLiteral("Quorvane could not be set to start when you log on.")
                             : QStringLiteral("Quorvane could not be kept from starting when you "
                                              "log on.")) +
                    "\n\n" + QString::fromStdString(result.error));
        // The box is ticked back without signals, so this handler does not run again for the
        // reversal, and the stored setting keeps its old value.
        const QSignalBlocker quiet(Check4);
        Check4->setChecked(!checked);
        return;
    }
    Settings().setValue(keys::WindowsStartup, checked ? "On" : "Off");
    if (checked) {
        Check11->show();
    } else {
        // Turning start-up off also clears start-in-tray, and through Check11_Click this saves
        // Minimized as Off.
        Check11->setChecked(false);
        Check11->hide();
    }
}

void Form2::Check11_Click(bool checked) {
    Settings().setValue(keys::Minimized, checked ? "On" : "Off");
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
    // Selected after the click that gave the focus has placed the cursor.
    if (watched == Text5 && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, Text5, &QLineEdit::selectAll);
    // Releasing the mouse over the status frame shows the last backup.
    if (watched == Frame5 && event->type() == QEvent::MouseButtonRelease) showLastBackup();
    return QWidget::eventFilter(watched, event);
}

void Form2::setVisible(bool visible) {
    // The first show after starting in the tray is swallowed just once; every later show goes
    // through.
    if (visible && startInTray_) {
        startInTray_ = false;
        return;
    }
    QWidget::setVisible(visible);
}

void Form2::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // Only a minimised state counts, and not while the window is already hidden in the tray, so
    // the hide() below runs once for each minimise.
    if (!(windowState() & Qt::WindowMinimized) || hiddenInTray_) return;
    // Without a notification area a hidden window could never come back.
    if (!cSysTray::isSystemTrayAvailable()) return;
    // The minimised state stays until the tray brings the window back: on X11 clearing it
    // maps the hidden window again, an empty window with its task-bar entry.
    hiddenInTray_ = true;
    hide();
}

void Form2::restoreFromTray() {
    startInTray_ = false;
    // Cleared first, so that leaving the minimised state does not hide the window again.
    hiddenInTray_ = false;
    // Shown normal, raised and activated, so the window comes back in front and takes the
    // keyboard.
    showNormal();
    raise();
    activateWindow();
}

void Form2::stopRunningWork() {
    // Once the program has been asked to quit, no message box can be shown any more.
    const bool tell = restoreRunning_ && !QtUserInterface::cancelRequested();
    // A running backup stops now and leaves no file behind; the worker is waited for where it
    // was started.
    QtUserInterface::requestCancel(true);
    // The message comes only when a restore was running and no cancel had been asked for before,
    // so a second close does not tell it again.
    if (tell) ShowMessage(QLatin1String(kRestoreInterrupted));
}

void Form2::closeEvent(QCloseEvent* event) {
    // The timer stops first so that timerTick does not run during shutdown, the tray icon goes,
    // running work is cancelled, and then the application quits.
    Timer1->stop();
    cSysTray1->setInTray(false);
    stopRunningWork();
    event->accept();
    QCoreApplication::quit();
}

} // namespace quorvane
