/*
 * Drives the connection window Form1 through Qt's test tools, against the test server, with a
 * settings folder and a program folder of each test's own. SetUp points Settings at the fresh
 * folder and shortens the splash. It also turns every message box into an entry in messages,
 * together with the form's pointer state at that moment, and TearDown deletes the form and undoes
 * these hooks. Each test builds the form with makeForm and calls load, which either shows the
 * window or, when saved details connect, goes straight on to the main window Form2. The suite's
 * database is created once before all tests and dropped after them.
 */
#include "windows/connection/Form1.h"
#include "desktop/Splash.h"
#include "desktop/WindowRoutines.h"
#include "settings/PasswordStore.h"
#include "settings/Settings.h"
#include "tests/support/TestServer.h"
#include "tests/windows/DumpGate.h"
#include "windows/common/MessageBoxes.h"
#include "windows/common/QtUserInterface.h"
#include "windows/main/Form2.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quorvane;

namespace {

// The database every connecting case names; SetUpTestSuite recreates it empty.
const char* const kDatabase = "form1_db";
// The whole text of the box after any failed connection, whatever the cause; the cases compare
// against it exactly.
const QString kNotConnected =
    "Could not connect. Please check with your administrator. Make sure you are allowed to "
    "connect to your database remotely and not just through web-based control panels.";

// One captured message box. pointerMeanwhile holds the pointer the form had while the box was up,
// so a test can see Busy during Test Connection.
struct Message {
    MessageKind kind;
    QString title;
    QString text;
    Form1::Pointer pointerMeanwhile;
};

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    // Counts Show events, so shows stays 0 when load goes to the main window without ever showing
    // the form.
    explicit ShowCounter(QWidget* w) { w->installEventFilter(this); }
    int shows = 0;

protected:
    // Returns false, so the widget still gets every event.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) ++shows;
        return false;
    }
};

// A Windows cursor file: an ICO image whose header says "cursor" and carries the hot spot.
QByteArray cursorFile(int size, int hotX, int hotY) {
    // A transparent 32-bit image with a black square inset by 2 pixels, so the file holds
    // something to draw.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(2, 2, size - 4, size - 4, Qt::black);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    // Patches the icon bytes the writer produced, following the ICO layout. Offset 2 holds the
    // type, and the first directory entry follows the 6-byte header. For a cursor, that entry's
    // fields at +4 and +6 carry the hot spot's x and y as little-endian 16-bit values, so only the
    // low bytes are set and values 0 to 255 fit.
    QByteArray bytes = buffer.data();
    bytes[2] = 2; // type: cursor
    bytes[6 + 4] = static_cast<char>(hotX);
    bytes[6 + 5] = 0;
    bytes[6 + 6] = static_cast<char>(hotY);
    bytes[6 + 7] = 0;
    return bytes;
}

// Creates missing parent folders first. An ASSERT in a void helper only returns from the helper,
// so after a failed open the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Writes the five fields under the keys Form1 reads, so the next makeForm()->load() starts from
// them.
void saveDetails(const ConnectionDetails& d) {
    Settings s;
    s.setValue(keys::MyServer, d.server);
    s.setValue(keys::MyUser, d.user);
    s.setValue(keys::MyPassword, d.password);
    s.setValue(keys::MyDatabase, d.database);
    s.setValue(keys::MyPort, d.port);
}

class Form1Test : public ::testing::Test {
protected:
    // Runs once for the suite, not once per test.
    static void SetUpTestSuite() { test::RecreateDatabase(kDatabase); }
    static void TearDownTestSuite() { test::DropDatabase(kDatabase); }

    void SetUp() override {
        // Each test gets its own settings folder through a fresh TempDir member, so nothing stored
        // carries over.
        Settings::setFolderForTesting(QString::fromStdString(settingsDir.str()));
        // A 50 ms splash keeps the splash test short but still visible; TearDown sets it back to
        // 0.
        Splash::setShowTimeForTesting(std::chrono::milliseconds(50));
        // Boxes never block a test: each is recorded instead, and the pointer is read only while a
        // form exists.
        SetMessageHandlerForTesting(
            [this](MessageKind kind, const QString& title, const QString& text) {
                messages.push_back({kind, title, text, form ? form->pointer() : Form1::Pointer{}});
            });
    }
    void TearDown() override {
        // The fixture owns form through a raw pointer; tests that build a second form delete the
        // first themselves before calling makeForm.
        delete form;
        form = nullptr;
        SetMessageHandlerForTesting({});
        Splash::setShowTimeForTesting(std::chrono::milliseconds(0));
    }

    // Form1 looks in the program folder for HAND-M.CUR, x/o.cjs and Splash pictures, which the
    // tests below place there.
    Form1* makeForm() {
        form = new Form1(programFolder());
        return form;
    }
    QString programFolder() const { return QString::fromStdString(programDir.str()); }
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const auto& m : messages)
            out.push_back(m.text);
        return out;
    }
    // Key clicks and focus changes only take effect on an active window, so the test stops if the
    // window manager does not activate it.
    void activate() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }

    test::TempDir settingsDir;
    test::TempDir programDir;
    std::vector<Message> messages;
    Form1* form = nullptr;
};

// With no settings, load shows the window exactly once and writes the defaults localhost and 3306.
// A false result means no main window was opened.
TEST_F(Form1Test, FirstStartShowsAndStoresTheDefaults) {
    Settings store;
    ASSERT_FALSE(store.contains(keys::MyServer));
    makeForm();
    ShowCounter counter(form);
    EXPECT_FALSE(form->load());

    EXPECT_EQ(counter.shows, 1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "Quorvane");
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->Text1->text(), "localhost");
    EXPECT_EQ(form->Text5->text(), "3306");
    EXPECT_EQ(form->Text2->text(), "");
    EXPECT_EQ(form->Text3->text(), "");
    EXPECT_EQ(form->Text4->text(), "");
    EXPECT_EQ(store.value(keys::MyServer, "-"), "localhost");
    EXPECT_EQ(store.value(keys::MyPort, "-"), "3306");
    EXPECT_EQ(form->mainWindow(), nullptr);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Form1Test, SettingsFileIsPrivateWhateverTheUmask) {
    // A umask of 0 would leave a new file readable by all, so getting 0600 shows the file's mode
    // is set on purpose. The old mask is put back straight after load.
    const mode_t old = ::umask(0);
    makeForm()->load();
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Settings().filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Form1Test, EveryChangeOfEveryFieldIsStoredAtOnce) {
    makeForm()->load();
    const std::pair<QLineEdit*, const char*> fields[] = {
        {form->Text1, keys::MyServer},
        {form->Text2, keys::MyUser},
        {form->Text4, keys::MyDatabase},
        {form->Text5, keys::MyPort},
    };
    // Semicolon, equals sign, space and braces must all come back unchanged from the settings.
    const QString typed = "a;b= {c}";
    for (auto [field, key] : fields) {
        SCOPED_TRACE(key);
        // Setting text before clearing makes sure the clear is a real change and gets stored.
        field->setText("old");
        field->clear();
        EXPECT_EQ(Settings().value(key, "-"), "");
        for (int i = 0; i < typed.size(); ++i) {
            QTest::keyClick(field, typed[i].toLatin1());
            // After each keystroke the stored value is the prefix typed so far; after the second
            // key it is "a;".
            EXPECT_EQ(Settings().qvalue(key, "-"), typed.left(i + 1));
        }
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(Settings().qvalue(key, "-"), typed.chopped(1));
        field->setText("set by the program");
        EXPECT_EQ(Settings().qvalue(key, "-"), "set by the program");
    }
    // The password is kept once it is complete: a keychain (or the notice that there is none)
    // must not come between keystrokes.
    QTest::keyClicks(form->Text3, typed);
    // Until editingFinished nothing is stored; "-" is the default for a missing key.
    EXPECT_EQ(Settings().qvalue(keys::MyPassword, "-"), "-");
    emit form->Text3->editingFinished();
    // Lets the password save finish before the settings are read.
    PasswordStore::waitForSaves();
    EXPECT_EQ(Settings().qvalue(keys::MyPassword, "-"), typed);
    EXPECT_TRUE(messages.empty()) << "no box while typing";
    form->Text3->setText("set by the program");
    // Password echo shows one asterisk per character, 18 for "set by the program".
    EXPECT_EQ(form->Text3->displayText(), QString(18, '*'));
    // details() reads the live fields, so the texts the loop left in Text1 and Text5 come back as
    // server and port.
    const ConnectionDetails d = form->details();
    EXPECT_EQ(d.server, "set by the program");
    EXPECT_EQ(d.port, "set by the program");
}

TEST_F(Form1Test, LayoutCaptionsAndFonts) {
    makeForm()->load();
    // Positions are in twips, 15 to a pixel at 96 dpi, as the conversion below assumes.
    struct Expect {
        const char* name;
        const char* parent;
        const char* caption;
        int left, top, width, height; // twips
    };
    const Expect table[] = {
        {"Frame1", "Form1Page", "MySQL Login", 120, 120, 7800, 2865},
        {"Label2", "Frame1", "Server:", 240, 405, 1095, 255},
        {"Text1", "Frame1", nullptr, 1320, 360, 4575, 345},
        {"Label9", "Frame1", "Port:", 6000, 405, 495, 255},
        {"Text5", "Frame1", nullptr, 6480, 360, 1095, 345},
        {"Label1", "Frame1", "Username:", 240, 885, 1095, 255},
        {"Text2", "Frame1", nullptr, 1320, 840, 6255, 345},
        {"Label4", "Frame1", "Password:", 240, 1365, 1095, 255},
        {"Text3", "Frame1", nullptr, 1320, 1320, 6255, 345},
        {"Label3", "Frame1", "Database:", 240, 1845, 975, 255},
        {"Text4", "Frame1", nullptr, 1320, 1800, 6255, 330},
        {"PushButton5", "Frame1", "Test Connection", 240, 2280, 3600, 405},
        {"PushButton4", "Frame1", "Help", 3960, 2280, 3600, 405},
        {"PushButton3", "Form1Page", "Next >", 120, 3110, 7800, 405},
    };
    // 8040 / 15 = 536 and 3615 / 15 = 241.
    EXPECT_EQ(form->size(), QSize(536, 241)); // 8040 x 3615 twips
    EXPECT_EQ(form->font().family(), "Arial");
    for (const auto& e : table) {
        SCOPED_TRACE(e.name);
        auto* w = form->findChild<QWidget*>(e.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), e.parent);
        // Each twip value is divided by 15 and rounded; Label2's left of 240 gives 16 and its top
        // of 405 gives 27.
        EXPECT_EQ(w->geometry(), QRect(qRound(e.left / 15.0), qRound(e.top / 15.0),
                                       qRound(e.width / 15.0), qRound(e.height / 15.0)));
        const bool isButton = qobject_cast<QPushButton*>(w) != nullptr;
        EXPECT_EQ(w->font().family(), "Arial");
        EXPECT_TRUE(w->font().bold());
        // Buttons use 11.25 points and every other widget 9 points, all bold.
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), isButton ? 11.25 : 9.0);
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), e.caption);
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), e.caption);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(g->title(), e.caption);
        }
        // Labels and the group box fill their own white background.
        if (qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w)) {
            EXPECT_TRUE(w->autoFillBackground());
            EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::white));
        }
    }
    EXPECT_EQ(form->Text3->echoMode(), QLineEdit::Password);
}

TEST_F(Form1Test, TabOrderAndSelectAllOnFocus) {
    // A stored user name puts text in Text2, so select-all on focus can be seen.
    Settings().setValue(keys::MyUser, "someone");
    makeForm()->load();
    activate();
    form->Text1->setFocus(Qt::OtherFocusReason);
    // Tab starts at Text1 and must come back to it after the last button.
    const char* order[] = {"Text5",       "Text2",       "Text3",       "Text4",
                           "PushButton5", "PushButton4", "PushButton3", "Text1"};
    for (const char* name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
        if (auto* t = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
            EXPECT_EQ(t->selectedText(), t->text()) << name;
        }
    }
    // A click puts the cursor where it lands; the field selects everything all the same.
    form->Text2->deselect();
    // A click at x 30 would put the caret inside "someone"; a selection from 0 over the whole text
    // shows that a mouse focus selects everything too.
    QTest::mouseClick(form->Text2, Qt::LeftButton, {}, QPoint(30, 10));
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->Text2->hasFocus());
    EXPECT_EQ(form->Text2->selectedText(), "someone");
    EXPECT_EQ(form->Text2->selectionStart(), 0);
}

TEST_F(Form1Test, TestConnectionTellsWhetherTheDetailsConnect) {
    makeForm()->load();
    struct Case {
        const char* what;
        std::function<void(ConnectionDetails&)> change;
        bool connects;
    };
    const Case cases[] = {
        {"working details, password with ';'", [](ConnectionDetails&) {}, true},
        {"wrong password", [](ConnectionDetails& d) { d.password = "wrong"; }, false},
        {"unknown database", [](ConnectionDetails& d) { d.database = "form1_missing"; }, false},
        {"port that is no number", [](ConnectionDetails& d) { d.port = "33o6"; }, false},
        {"host where no server listens", [](ConnectionDetails& d) { d.server = "127.0.0.2"; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionDetails d = test::ServerDetails(kDatabase);
        c.change(d);
        form->Text1->setText(QString::fromStdString(d.server));
        form->Text2->setText(QString::fromStdString(d.user));
        form->Text3->setText(QString::fromStdString(d.password));
        form->Text4->setText(QString::fromStdString(d.database));
        form->Text5->setText(QString::fromStdString(d.port));
        // Cleared for each case, so message 0 is this click's answer.
        messages.clear();
        QTest::mouseClick(form->PushButton5, Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, MessageKind::Plain);
        EXPECT_EQ(messages[0].title, "Quorvane");
        EXPECT_EQ(messages[0].text, c.connects ? "Connection successful." : kNotConnected);
        // The hourglass stays up until the answer has been shown.
        EXPECT_EQ(messages[0].pointerMeanwhile, Form1::Pointer::Busy);
        // After the box the pointer is back to Default, and the text field keeps its I-beam.
        EXPECT_EQ(form->pointer(), Form1::Pointer::Default);
        EXPECT_EQ(form->Text1->cursor().shape(), Qt::IBeamCursor);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->mainWindow(), nullptr);
    }
}

TEST_F(Form1Test, HelpShowsTheAdvice) {
    makeForm()->load();
    QTest::mouseClick(form->PushButton4, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Plain);
    EXPECT_EQ(messages[0].title, "Quorvane");
    // Line breaks are bare carriage returns, compared character for character.
    EXPECT_EQ(messages[0].text,
              "If you cannot establish connection to your database with this program, please go "
              "to: \r\rhttps://dev.mysql.com/downloads/workbench/\r\rDownload and install the "
              "MySQL GUI Tools. Use the MySQL Query Browser. Try to connect to the same database "
              "(with the same login information you are using here). This will determine if the "
              "login you are using is correct.\r\r Finally, make sure your host allows a direct "
              "connection to your MySQL database -- not a web based connection, for example.");
}

TEST_F(Form1Test, NextMovesOnOnlyWithDetailsThatConnect) {
    makeForm()->load();
    ConnectionDetails d = test::ServerDetails(kDatabase);
    form->Text1->setText(QString::fromStdString(d.server));
    form->Text2->setText(QString::fromStdString(d.user));
    form->Text3->setText("wrong");
    form->Text4->setText(QString::fromStdString(d.database));
    form->Text5->setText(QString::fromStdString(d.port));

    // With the wrong password, Next stays silent: no box and no main window.
    QTest::mouseClick(form->PushButton3, Qt::LeftButton);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->mainWindow(), nullptr);
    EXPECT_TRUE(messages.empty());

    form->Text3->setText(QString::fromStdString(d.password));
    QTest::mouseClick(form->PushButton3, Qt::LeftButton);
    ASSERT_NE(form->mainWindow(), nullptr);
    EXPECT_TRUE(form->mainWindow()->isVisible());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(messages.empty());

    // Back on this window, a second "Next >" keeps the one main window.
    Form2* first = form->mainWindow();
    first->hide();
    form->show();
    // Calling the handler directly returns true when it moves on, and it shows the same Form2
    // again rather than a new one.
    EXPECT_TRUE(form->PushButton3_Click());
    EXPECT_EQ(form->mainWindow(), first);
    EXPECT_TRUE(first->isVisible());
}

TEST_F(Form1Test, SavedWorkingDetailsGoStraightToTheMainWindow) {
    saveDetails(test::ServerDetails(kDatabase));
    makeForm();
    ShowCounter counter(form);
    // load returns true and the form is never shown, so the counter stays 0.
    EXPECT_TRUE(form->load());
    EXPECT_EQ(counter.shows, 0);
    EXPECT_FALSE(form->isVisible());
    ASSERT_NE(form->mainWindow(), nullptr);
    EXPECT_TRUE(messages.empty());
    // The fields keep serving the main window.
    EXPECT_EQ(form->details().password, "pa;ss");
}

TEST_F(Form1Test, SavedDetailsThatDoNotConnectShowTheWindowSilently) {
    ConnectionDetails d = test::ServerDetails(kDatabase);
    d.password = "wrong";
    saveDetails(d);
    makeForm();
    // A failed automatic connect shows the window with the saved fields and no box.
    EXPECT_FALSE(form->load());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Text3->text(), "wrong");
    EXPECT_EQ(form->mainWindow(), nullptr);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Form1Test, EmptySavedPasswordNeverMovesOnByItself) {
    auto admin = test::Admin();
    // A user without a password is created fresh; DROP USER IF EXISTS clears any such user left
    // over from before.
    admin->execute("DROP USER IF EXISTS 'form1_nopw'@'%'");
    admin->execute("CREATE USER 'form1_nopw'@'%'");
    admin->execute("GRANT ALL ON `form1_db`.* TO 'form1_nopw'@'%'");
    ConnectionDetails d = test::ServerDetails(kDatabase);
    d.user = "form1_nopw";
    d.password = "";
    saveDetails(d);

    makeForm();
    EXPECT_FALSE(form->load());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->mainWindow(), nullptr);
    EXPECT_TRUE(messages.empty());
    // The server takes the empty password: only the saved details' completeness held it back.
    QTest::mouseClick(form->PushButton5, Qt::LeftButton);
    EXPECT_EQ(texts(), std::vector<QString>{"Connection successful."});
    admin->execute("DROP USER 'form1_nopw'@'%'");
}

TEST_F(Form1Test, ButtonsShowTheHandPointerOnlyWhenItLoaded) {
    struct Case {
        const char* what;
        QByteArray file; // empty: no file
        bool loaded;
    };
    // Three cases for the hand cursor file: no file, a real cursor with hot spot (9, 4), and a
    // file with other bytes.
    const Case cases[] = {
        {"no cursor file", {}, false},
        {"a cursor file", cursorFile(32, 9, 4), true},
        {"a file that is no cursor", "not a cursor", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is removed or rewritten before the form is rebuilt, because it is read while
        // the form loads.
        QFile::remove(programFolder() + "/HAND-M.CUR");
        if (!c.file.isEmpty()) writeFile(programFolder() + "/HAND-M.CUR", c.file);
        delete form;
        makeForm()->load();
        EXPECT_EQ(form->hasHandPointer(), c.loaded);

        // A synthetic enter event stands in for the mouse moving onto Next.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(form->PushButton3, &enter);
        EXPECT_EQ(form->pointer(), Form1::Pointer::Custom);
        const QCursor over = form->PushButton3->cursor();
        // Without a loaded file the button keeps the arrow, although pointer() still reports
        // Custom.
        EXPECT_EQ(over.shape(), c.loaded ? Qt::BitmapCursor : Qt::ArrowCursor);
        if (c.loaded) {
            EXPECT_EQ(over.hotSpot(), QPoint(9, 4));
        }

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(form->PushButton3, &leave);
        EXPECT_EQ(form->pointer(), Form1::Pointer::Default);
        EXPECT_EQ(form->PushButton3->cursor().shape(), Qt::ArrowCursor);
        // Entering Test Connection or a text field leaves the pointer at Default: only Next gets
        // the custom pointer.
        QCoreApplication::sendEvent(form->PushButton5, &enter);
        QCoreApplication::sendEvent(form->Text2, &enter);
        EXPECT_EQ(form->pointer(), Form1::Pointer::Default);
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(Form1Test, SkinFileRecoloursThenSkinsTheWindow) {
    makeForm()->load();
    // Without a skin file the frame is white, the skin framework is not loaded and there is no
    // style sheet.
    EXPECT_EQ(form->Frame1->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_FALSE(form->SkinFramework1.isLoaded());
    EXPECT_TRUE(form->styleSheet().isEmpty());

    const QByteArray sheet = "QPushButton { color: rgb(1, 2, 3); }";
    // A file x/o.cjs in the program folder is taken as a Qt style sheet.
    writeFile(programFolder() + "/x/o.cjs", sheet);
    delete form;
    makeForm()->load();
    // With the skin, the form, the frame and the labels take the button face colour and fill it
    // themselves; text fields do not fill.
    const QColor face = ButtonFaceColor();
    for (QWidget* w : std::initializer_list<QWidget*>{form, form->Frame1, form->Label2,
                                                      form->Label9, form->Label3}) {
        EXPECT_EQ(w->palette().color(QPalette::Window), face) << w->objectName().toStdString();
        EXPECT_TRUE(w->autoFillBackground());
    }
    EXPECT_FALSE(form->Text1->autoFillBackground());
    EXPECT_TRUE(form->SkinFramework1.isLoaded());
    EXPECT_EQ(form->SkinFramework1.applyOptions() & SkinFramework::SkinWindowBackground, 1);
    EXPECT_EQ(form->styleSheet(), sheet);
    EXPECT_EQ(qApp->styleSheet(), sheet);
    // The application outlives this test, so its style sheet is cleared to keep it from styling
    // later tests.
    qApp->setStyleSheet(QString());
}

TEST_F(Form1Test, TheWindowComesOnlyAfterTheSplash) {
    // A picture under Splash/ is what makes the splash appear.
    QImage picture(120, 90, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    QDir().mkpath(programFolder() + "/Splash");
    ASSERT_TRUE(picture.save(programFolder() + "/Splash/logo.png"));
    makeForm();
    bool splashUp = false, formUp = true;
    // The zero-delay timer fires in the event processing inside load while the splash is up, and
    // records what is visible then.
    QTimer::singleShot(0, form, [&] {
        splashUp = form->splash() && form->splash()->isVisible();
        formUp = form->isVisible();
    });
    form->load();
    EXPECT_TRUE(splashUp);
    EXPECT_FALSE(formUp);
    EXPECT_FALSE(form->splash()->isVisible());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(Form1Test, ClosingTheWindowEndsTheProgram) {
    makeForm()->load();
    // A second open window means the event loop cannot end just because no windows are left; only
    // closing Form1 can end it.
    QWidget other;
    other.show();
    bool timedOut = false;
    QObject thisTest;
    QTimer::singleShot(0, form, [&] { form->close(); });
    // A 5-second fallback quits the loop and sets timedOut, so a close that does not end the
    // program fails the test instead of hanging it.
    QTimer::singleShot(5000, &thisTest, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_FALSE(timedOut);
    // Closing set the process-wide cancel request; it is cleared so later tests do not start out
    // cancelled.
    EXPECT_TRUE(QtUserInterface::cancelRequested());
    QtUserInterface::requestCancel(false);
}

// Back on this window in the middle of a restore, closing it ends the restore too; the user is
// told that the database holds only part of the file.
TEST_F(Form1Test, ClosingItDuringARestoreSaysTheDatabaseIsOnlyPartlyRestored) {
    // The script has CRLF lines and 20 inserts, each with 120 copies of the letter 'A' + i % 26,
    // so row 1 holds 'B's.
    std::string script = "CREATE DATABASE IF NOT EXISTS `form1_cut`;\r\nUSE `form1_cut`;\r\n"
                         "DROP TABLE IF EXISTS `t`;\r\n"
                         "CREATE TABLE `t` (id INT PRIMARY KEY, v VARCHAR(200));\r\n";
    for (int i = 1; i <= 20; ++i)
        script += "INSERT INTO `t` VALUES('" + std::to_string(i) + "', '" +
                  std::string(120, static_cast<char>('A' + i % 26)) + "');\r\n";
    const QString file = QString::fromStdString(settingsDir.str()) + "/cut.sql";
    writeFile(file, QByteArray::fromStdString(script));
    saveDetails(test::ServerDetails(kDatabase));
    ASSERT_TRUE(makeForm()->load());
    Form2* main = form->mainWindow();
    main->findChild<QLineEdit*>(QStringLiteral("Text7"))->setText(file);

    // On the 10th pass of the "statement" checkpoint, partway through the script, the action
    // clicks PushButton3 on the main window. That must leave the connection window showing, and
    // the action then closes it, which cancels the restore.
    test::DumpGate gate(
        "statement",
        [&] {
            main->findChild<QPushButton*>(QStringLiteral("PushButton3"))->click();
            ASSERT_TRUE(form->isVisible());
            form->close();
        },
        10);
    main->findChild<QPushButton*>(QStringLiteral("PushButton9"))->click();
    EXPECT_TRUE(gate.reached());
    EXPECT_TRUE(QtUserInterface::cancelRequested());
    QtUserInterface::requestCancel(false);
    // Exactly one box, and it says the database holds only part of the backup.
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_TRUE(texts()[0].contains("only part of the backup")) << texts()[0].toStdString();
    test::DropDatabase("form1_cut");
}

} // namespace
