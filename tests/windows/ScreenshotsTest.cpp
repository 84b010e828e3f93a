// Renders the connection window and the splash into PNG files for the documentation.
// Runs only when QUORVANE_SCREENSHOTS_DIR names the folder to write to (scripts/screenshots.sh).
#include "desktop/Splash.h"
#include "desktop/WindowRoutines.h"
#include "settings/Settings.h"
#include "tests/support/TestServer.h"
#include "windows/common/MessageBoxes.h"
#include "windows/connection/Form1.h"

#include <QDir>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quorvane;

namespace {

// An empty result means the variable is unset or blank, and then every test here is skipped.
QString outputFolder() {
    return qEnvironmentVariable("QUORVANE_SCREENSHOTS_DIR");
}

// A picture for the Splash folder: the program's icon and name.
QImage splashPicture() {
    // Draws a 420 by 240 picture with a vertical gradient, the program icon at 96 pixels on the
    // left and two lines of text to its right.
    QImage image(420, 240, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, image.height());
    g.setColorAt(0, QColor(0x1f, 0x4f, 0x8c));
    g.setColorAt(1, QColor(0x0d, 0x24, 0x45));
    p.fillRect(image.rect(), g);
    p.drawPixmap(36, 70, ProgramIcon().pixmap(96, 96));
    p.setPen(Qt::white);
    QFont title(QStringLiteral("Arial"), 30, QFont::Bold);
    p.setFont(title);
    p.drawText(QRect(150, 70, 260, 56), Qt::AlignLeft | Qt::AlignVCenter, "Quorvane");
    QFont line(QStringLiteral("Arial"), 11);
    p.setFont(line);
    p.drawText(QRect(152, 126, 260, 40), Qt::AlignLeft | Qt::AlignTop,
               "Backups of your MySQL database,\nwritten while you work.");
    return image;
}

class Screenshots : public ::testing::Test {
protected:
    // Settings are redirected to a temporary folder and the message handler does nothing, so the
    // windows read only what each test writes and no box waits for a click.
    void SetUp() override {
        if (outputFolder().isEmpty()) GTEST_SKIP() << "QUORVANE_SCREENSHOTS_DIR is not set";
        ASSERT_TRUE(QDir().mkpath(outputFolder()));
        Settings::setFolderForTesting(QString::fromStdString(settings.str()));
        SetMessageHandlerForTesting([](MessageKind, const QString&, const QString&) {});
    }
    // Passing an empty handler undoes the one set in SetUp for the tests that follow.
    void TearDown() override { SetMessageHandlerForTesting({}); }

    // settings holds the settings files; program is handed to the windows as the program folder,
    // where the Splash test puts its picture.
    test::TempDir settings;
    test::TempDir program;
};

TEST_F(Screenshots, ConnectionWindow) {
    Settings s;
    // The connection fields are stored before the window is built so it shows them filled in.
    s.setValue(keys::MyUser, "backup");
    s.setValue(keys::MyPassword, "secret");
    s.setValue(keys::MyDatabase, "sakila");
    s.setValue(keys::MyPort, "3306");
    // No server answers on this port here, so the window stays.
    s.setValue(keys::MyServer, "127.0.0.1");
    Form1 form(QString::fromStdString(program.str()));
    ASSERT_FALSE(form.load());
    const QString path = outputFolder() + "/connection-window.png";
    EXPECT_TRUE(form.grab().save(path));
}

TEST_F(Screenshots, Splash) {
    const QString folder = QString::fromStdString(program.str());
    // The splash reads its picture from the Splash subfolder of the program folder it is given.
    QDir().mkpath(folder + "/Splash");
    ASSERT_TRUE(splashPicture().save(folder + "/Splash/splash.png"));
    // A 50 ms show time lets SplashShow return quickly; it is set back afterwards so later tests
    // do not inherit it.
    Splash::setShowTimeForTesting(std::chrono::milliseconds(50));
    Splash splash(folder);
    QPixmap shot;
    // The zero-delay single shot runs inside SplashShow while the splash is up, so the grab
    // catches it on screen.
    QTimer::singleShot(0, &splash, [&] { shot = splash.grab(); });
    splash.SplashShow();
    Splash::setShowTimeForTesting(std::chrono::milliseconds(0));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(outputFolder() + "/splash.png"));
}

} // namespace
