/*
 * Runs the connection window. It collects server, port, user, password and database, writes every
 * field but the password to the settings as it changes, and hands the password to PasswordStore
 * once editing finishes. load fills the fields and shows a splash. When server, user, password and
 * database are all filled and a background test connection succeeds, load goes straight to the
 * main window and does not show this one. Test Connection and Next try the server on a worker
 * thread through QtUserInterface, so the window stays live. Next creates the main window once and
 * hides this one, and closing this window ends the whole program.
 */
#include "windows/connection/Form1.h"

#include "desktop/Cursor.h"
#include "desktop/ScreenFit.h"
#include "desktop/Splash.h"
#include "desktop/WindowRoutines.h"
#include "engine/core/ErrorReport.h"
#include "engine/files/Files.h"
#include "settings/PasswordStore.h"
#include "settings/Settings.h"
#include "windows/common/MessageBoxes.h"
#include "windows/common/QtUserInterface.h"
#include "windows/main/Form2.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace quorvane {

namespace {

// The window stays live while a server is tried.
bool connectsInBackground(const ConnectionDetails& d) {
    // A fresh host for each try. runInBackground blocks until the worker ends, and an exception
    // from TestConnection is thrown again to the caller.
    QtUserInterface ui;
    bool connects = false;
    ui.runInBackground([&] { connects = TestConnection(d); });
    return connects;
}

// Location texts handed to each button handler's Trap.
const char* const kLocTest = "in Quorvane11/7/2013.Form1.PushButton5_Click ";
const char* const kLocHelp = "in Quorvane11/7/2013.Form1.PushButton4_Click ";
const char* const kLocNext = "in Quorvane11/7/2013.Form1.PushButton3_Click ";

// Shown by Test Connection; Next shows neither of these.
const char* const kConnected = "Connection successful.";
const char* const kNotConnected =
    "Could not connect. Please check with your administrator. Make sure you are allowed to "
    "connect to your database remotely and not just through web-based control panels.";
const char* const kDownloadPage = "https://dev.mysql.com/downloads/workbench/";

// Client area, twips.
constexpr int kWidth = 8040, kHeight = 3615;

// autoFillBackground is needed for the palette's Window colour to be painted at all; without it
// the widget stays see-through over its parent.
void whiteBackground(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::white);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

} // namespace

void TextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // A mouse press that brought the focus places the cursor after this; select afterwards.
    // By keyboard select at once: a key typed right after Tab must replace the whole text, not
    // be taken into a selection that comes later.
    if (event->reason() == Qt::MouseFocusReason)
        QTimer::singleShot(0, this, &QLineEdit::selectAll);
    else
        selectAll();
}

// Only builds the controls; filling, placing and showing them happen in load.
Form1::Form1(QString programFolder, QWidget* parent)
    : QWidget(parent), programFolder_(std::move(programFolder)) {
    buildControls();
}

Form1::~Form1() = default;

void Form1::buildControls() {
    setObjectName(QStringLiteral("Form1"));
    setFont(ArialFont(9, false));
    // Controls go on the page FitToScreen returns, not on the window itself, sized to kWidth by
    // kHeight twips.
    QWidget* page = FitToScreen(this, QSize(Px(kWidth), Px(kHeight)));

    const QFont bold = ArialFont(9, true);
    Frame1 = new QGroupBox(QStringLiteral("MySQL Login"), page);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFont(bold);
    whiteBackground(Frame1);
    PlaceTwips(Frame1, 120, 120, 7800, 2865);

    auto label = [&](const char* name, const char* caption, int left, int top, int width) {
        auto* l = new QLabel(QString::fromLatin1(caption), Frame1);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(bold);
        whiteBackground(l);
        PlaceTwips(l, left, top, width, 255);
        return l;
    };
    // With a key, every textChanged writes that setting at once. The password field passes
    // nullptr, so it is never written to the settings by this path.
    auto field = [&](const char* name, const char* key, int left, int top, int width, int height) {
        auto* t = new TextField(Frame1);
        t->setObjectName(QString::fromLatin1(name));
        t->setFont(bold);
        PlaceTwips(t, left, top, width, height);
        if (key)
            connect(t, &QLineEdit::textChanged, this,
                    [key](const QString& text) { Settings().setValue(key, text); });
        return t;
    };
    // Every button is 405 twips high and uses a larger bold font than the fields.
    auto button = [&](QWidget* container, const char* name, const char* caption, int left, int top,
                      int width) {
        auto* b = new QPushButton(QString::fromLatin1(caption), container);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(ArialFont(11.25, true));
        b->setAutoDefault(false);
        PlaceTwips(b, left, top, width, 405);
        return b;
    };

    Label2 = label("Label2", "Server:", 240, 405, 1095);
    Text1 = field("Text1", keys::MyServer, 1320, 360, 4575, 345);
    Label9 = label("Label9", "Port:", 6000, 405, 495);
    Text5 = field("Text5", keys::MyPort, 6480, 360, 1095, 345);
    Label1 = label("Label1", "Username:", 240, 885, 1095);
    Text2 = field("Text2", keys::MyUser, 1320, 840, 6255, 345);
    Label4 = label("Label4", "Password:", 240, 1365, 1095);
    Text3 = field("Text3", nullptr, 1320, 1320, 6255, 345);
    Text3->setEchoMode(QLineEdit::Password);
    Text3->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    Label3 = label("Label3", "Database:", 240, 1845, 975);
    Text4 = field("Text4", keys::MyDatabase, 1320, 1800, 6255, 330);
    PushButton5 = button(Frame1, "PushButton5", "Test Connection", 240, 2280, 3600);
    PushButton4 = button(Frame1, "PushButton4", "Help", 3960, 2280, 3600);
    PushButton3 = button(page, "PushButton3", "Next >", 120, 3110, 7800);

    // Chains neighbours: Text1, Text5, Text2, Text3, Text4, then the three buttons. Eight widgets
    // need seven calls.
    QWidget* order[] = {Text1, Text5, Text2, Text3, Text4, PushButton5, PushButton4, PushButton3};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    // Saved when complete, not per keystroke: the keychain may be slow or ask the user. It
    // names the password after the server and the user, so it follows them.
    for (QLineEdit* t : {Text1, Text2, Text3})
        connect(t, &QLineEdit::editingFinished, this, &Form1::savePassword);

    // The lambdas drop clicked's bool argument; PushButton3_Click's return value is used only by
    // load.
    connect(PushButton5, &QPushButton::clicked, this, [this] { PushButton5_Click(); });
    connect(PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
    connect(PushButton3, &QPushButton::clicked, this, [this] { PushButton3_Click(); });

    // Enter and Leave on these objects drive the pointer through eventFilter.
    for (QObject* o : std::initializer_list<QObject*>{this, Frame1, Text1, Text2, Text3, Text4,
                                                      PushButton3, PushButton4, PushButton5})
        o->installEventFilter(this);
}

// Returns true when the main window was opened without showing this one. The notice handler is set
// before fillFields, which reads the keychain.
bool Form1::load() {
    ApplySkinIfPresent(this, SkinFramework1, programFolder_);
    CenterForm(this);
    setWindowTitle(QStringLiteral("Quorvane"));
    setWindowIcon(ProgramIcon());
    // Kept until the main window is open: a box that came up while the user types would take
    // the keystrokes.
    PasswordStore::setNoticeHandler([this](const QString& text) { pendingNotice_ = text; });
    splash_ = std::make_unique<Splash>(programFolder_);
    splash_->SplashShow();
    loadHandPointer();
    fillFields();

    const ConnectionDetails d = details();
    bool advanced = false;
    // The && chain short-circuits, so no connection is tried while any of the four fields is
    // empty; the port is not required here.
    if (!d.server.empty() && !d.user.empty() && !d.password.empty() && !d.database.empty() &&
        connectsInBackground(d))
        advanced = PushButton3_Click();
    if (!advanced) show();
    return advanced;
}

// Without the file, hand_ stays empty and the Custom pointer falls back to the arrow.
void Form1::loadHandPointer() {
    const QString path = programFolder_ + "/HAND-M.CUR";
    if (!FileExists(QFile::encodeName(path).toStdString())) return;
    // A file that is no cursor leaves the ordinary arrow.
    hand_ = LoadCursorFile(path);
}

void Form1::fillFields() {
    const Settings s;
    // savePassword returns at once while this is set, so loading the fields never saves anything.
    fillingFields_ = true;
    Text1->setText(s.qvalue(keys::MyServer));
    Text2->setText(s.qvalue(keys::MyUser));
    // Read from the keychain (a plain one left in the file moves there), not written back.
    Text3->setText(PasswordStore::load(Text1->text(), Text2->text()));
    fillingFields_ = false;
    // Records whose password was loaded and what it was, so savePassword skips an unchanged one.
    passwordOwner_ = {Text1->text(), Text2->text()};
    savedPassword_ = Text3->text();
    Text4->setText(s.qvalue(keys::MyDatabase));
    Text5->setText(s.qvalue(keys::MyPort));
}

// Saves nothing when server, user and password all match the last save. Suppose it was loaded for
// (db1, alice) and the server becomes db2: earlier is (db1, alice), the new owner is (db2, alice),
// and both go to saveLater. The first save has no earlier pair.
void Form1::savePassword() {
    if (fillingFields_) return;
    const std::pair owner{Text1->text(), Text2->text()};
    if (passwordOwner_ == owner && savedPassword_ == Text3->text()) return;
    std::optional<std::pair<QString, QString>> earlier;
    if (passwordOwner_ && *passwordOwner_ != owner) earlier = passwordOwner_;
    PasswordStore::saveLater(owner.first, owner.second, Text3->text(), earlier);
    passwordOwner_ = owner;
    savedPassword_ = Text3->text();
}

// Field order: server, user, password, database, port.
ConnectionDetails Form1::details() const {
    return {Text1->text().toStdString(), Text2->text().toStdString(), Text3->text().toStdString(),
            Text4->text().toStdString(), Text5->text().toStdString()};
}

// pointer_ is kept so that eventFilter leaves the hourglass alone while busy.
void Form1::setPointer(Pointer p) {
    pointer_ = p;
    switch (p) {
    case Pointer::Busy:
        setCursor(Qt::WaitCursor);
        break;
    case Pointer::Custom:
        if (hand_)
            setCursor(*hand_);
        else
            setCursor(Qt::ArrowCursor);
        break;
    case Pointer::Default:
        unsetCursor();
        break;
    }
    // Text fields have a pointer of their own, which the hourglass replaces while busy.
    for (QLineEdit* t : {Text1, Text2, Text3, Text4, Text5})
        t->setCursor(p == Pointer::Busy ? Qt::WaitCursor : Qt::IBeamCursor);
}

// Entering a button shows the hand and entering anything else shows the default pointer. Leaving a
// button restores the default. All of this is ignored while busy. The base call means no event is
// consumed.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
    const bool isButton =
        watched == PushButton3 || watched == PushButton4 || watched == PushButton5;
    if (pointer_ != Pointer::Busy) {
        if (event->type() == QEvent::Enter)
            setPointer(isButton ? Pointer::Custom : Pointer::Default);
        else if (event->type() == QEvent::Leave && isButton)
            setPointer(Pointer::Default); // back over the frame or the window
    }
    return QWidget::eventFilter(watched, event);
}

// Saves the password first, so a test uses what is typed. Every failure path ends in the same
// "could not connect" message: a missing connection object, a bad connection string or an open
// that throws.
void Form1::PushButton5_Click() {
    savePassword();
    QtUserInterface ui;
    Trap trap(ui, kLocTest);
    std::unique_ptr<Connection> connection;
    trap.run(100, [&] { connection = std::make_unique<Connection>(); });
    try {
        setPointer(Pointer::Busy);
        // Lets the hourglass be drawn before the wait starts.
        QCoreApplication::processEvents();
        if (!connection) throw DbError("No connection object");
        const std::string connectionString = BuildConnectionString(details());
        // A server that accepts but never answers must not freeze the window.
        // The connection ends on the thread that opened it, while its canceller still exists.
        ui.runInBackground([&] {
            auto c = std::move(connection);
            c->open(connectionString);
        });
        ShowMessage(QString::fromLatin1(kConnected));
        setPointer(Pointer::Default);
    } catch (...) {
        ShowMessage(QString::fromLatin1(kNotConnected));
        setPointer(Pointer::Default);
    }
}

// Paragraphs are separated by "\r\r".
QString Form1::helpText() {
    return QStringLiteral("If you cannot establish connection to your database with this "
                          "program, please go to: ") +
           "\r\r" + QString::fromLatin1(kDownloadPage) + "\r\r" +
           "Download and install the MySQL GUI Tools. Use the MySQL Query Browser. Try to "
           "connect to " +
           "the same database (with the same login information you are using here). This will "
           "determine if " +
           "the login you are using is correct." + "\r\r" +
           " Finally, make sure your host allows a direct connection to your MySQL database -- "
           "not a web based connection, for example.";
}

void Form1::PushButton4_Click() {
    QtUserInterface ui;
    Trap trap(ui, kLocHelp);
    trap.run(100, [] { ShowMessage(helpText()); });
}

// When the server does not answer it returns false without opening anything and shows no message.
// The main window is created once and reused. It gets callbacks that read the current fields and
// show this window again.
bool Form1::PushButton3_Click() {
    savePassword();
    QtUserInterface ui;
    Trap trap(ui, kLocNext);
    bool connects = false;
    trap.run(100, [&] { connects = connectsInBackground(details()); });
    if (!connects) return false;
    trap.run(102, [&] {
        if (!form2_)
            form2_ = std::make_unique<Form2>([this] { return details(); }, [this] { show(); });
        form2_->show();
    });
    trap.run(104, [&] { hide(); });
    // std::exchange empties the pending notice, so it is shown once, and only after the main
    // window is up.
    if (!pendingNotice_.isEmpty()) ShowNotice(std::exchange(pendingNotice_, QString()));
    return true;
}

void Form1::closeEvent(QCloseEvent* event) {
    // Closing this window ends the program, whatever else is open or running.
    event->accept();
    // waitForSaves makes the keychain saves that saveLater queued finish before the program quits.
    savePassword();
    PasswordStore::waitForSaves();
    // With a main window, that window stops its own work. Otherwise requestCancel stops every
    // running job, including a background connection test.
    if (form2_)
        form2_->stopRunningWork();
    else
        QtUserInterface::requestCancel();
    QCoreApplication::quit();
}

} // namespace quorvane
