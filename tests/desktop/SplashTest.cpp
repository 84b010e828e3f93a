/*
 * Tests the startup splash, whose picture is the first ordinary file in the program's Splash
 * folder. It is shown only while the ShowAgain setting is not "1", and its check box stores "1" to
 * hide it next time. The fixture sends Settings to a temporary folder and shortens the showing
 * time to 100 ms. showAndWatch queues a zero-delay probe that records visibility, and runs any
 * code a case needs, while SplashShow runs; SplashShow must return with the window hidden.
 */
#include "desktop/Splash.h"
#include "desktop/WindowRoutines.h"
#include "tests/support/TestServer.h"
#include "settings/Settings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quorvane;

namespace {

class SplashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This is set before any Settings object is made, so every read and write in these tests
        // goes to the temporary folder.
        Settings::setFolderForTesting(QString::fromStdString(settingsDir.str()));
        Splash::setShowTimeForTesting(std::chrono::milliseconds(100));
        QDir().mkpath(program() + "/Splash");
    }
    void TearDown() override { Splash::setShowTimeForTesting(std::chrono::milliseconds(0)); }

    QString program() const { return QString::fromStdString(programDir.str()); }
    // Saves a solid-colour PNG of the given size into the Splash folder.
    void picture(const QString& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(image.save(program() + "/Splash/" + name, "PNG"));
    }

    // Runs SplashShow and notes whether the splash was up while it ran.
    bool showAndWatch(Splash& splash, const std::function<void()>& meanwhile = {}) {
        bool up = false;
        // A zero-delay timer fires only once events are processed, so it sees the window visible
        // only if SplashShow processes events while the window is shown.
        QTimer::singleShot(0, &splash, [&] {
            up = splash.isVisible();
            if (meanwhile) meanwhile();
        });
        splash.SplashShow();
        EXPECT_FALSE(splash.isVisible());
        // Let the probe run when nothing was shown, so it reports that.
        QCoreApplication::processEvents();
        return up;
    }

    test::TempDir settingsDir;
    test::TempDir programDir;
};

TEST_F(SplashTest, ShownOnlyWhileSwitchedOnAndWithAPicture) {
    struct Case {
        const char* what;
        const char* showAgain; // nullptr: not set
        bool withPicture;
        bool shown;
    };
    const Case cases[] = {
        {"no setting yet", nullptr, true, true}, {"switched on", "0", true, true},
        {"switched off", "1", true, false},      {"no number", "x", true, true},
        {"empty folder", nullptr, false, false},
    };
    // Any value but "1", even one that is not a number, still shows the splash; without a picture,
    // nothing is shown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(program() + "/Splash").removeRecursively();
        QDir().mkpath(program() + "/Splash");
        // Removing the settings file gives each case a fresh start.
        QFile::remove(Settings().filePath());
        if (c.showAgain) Settings().setValue(keys::ShowAgain, c.showAgain);
        if (c.withPicture) picture("splash.png", 60, 40);
        Splash splash(program());
        EXPECT_EQ(showAndWatch(splash), c.shown);
    }
}

TEST_F(SplashTest, NothingShownWithoutAPictureToShow) {
    struct Case {
        const char* what;
        std::function<void(const QString& splashFolder)> prepare;
    };
    const Case cases[] = {
        {"no Splash folder", [](const QString& f) { QDir(f).removeRecursively(); }},
        {"only a folder in it", [](const QString& f) { QDir().mkpath(f + "/inner"); }},
        {"a file that is no picture",
         [](const QString& f) {
             QFile file(f + "/readme.txt");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("not a picture");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(program() + "/Splash").removeRecursively();
        QDir().mkpath(program() + "/Splash");
        c.prepare(program() + "/Splash");
        Splash splash(program());
        EXPECT_FALSE(showAndWatch(splash));
    }
}

TEST_F(SplashTest, TheFirstOrdinaryFileIsThePicture) {
    picture("b.png", 80, 60);
    picture("a.png", 40, 30);
    picture(".hidden.png", 10, 10);
    QDir().mkpath(program() + "/Splash/0-folder");
    Splash splash(program());
    // The hidden file and 0-folder sort ahead of a.png but are skipped, and a.png sorts before
    // b.png, so a.png is chosen.
    EXPECT_EQ(splash.picturePath(), program() + "/Splash/a.png");
    EXPECT_TRUE(showAndWatch(splash));
    // The window adds 20 pixels under the 40 x 30 picture, for the check box.
    EXPECT_EQ(splash.size(), QSize(40, 30 + 20));
}

TEST_F(SplashTest, WindowIsThePictureWithRoomForTheCheckBox) {
    // 3000 x 2250 twips: the window is 3000 x 2550, the check box top at 2550 - 375 - 20.
    picture("p.png", 200, 150);
    Splash splash(program());
    QRect geometryWhileUp;
    ASSERT_TRUE(showAndWatch(splash, [&] { geometryWhileUp = splash.geometry(); }));
    EXPECT_EQ(splash.windowTitle(), "Quorvane");
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.size(), QSize(200, 170));
    // The image area covers the whole window, while the picture in it keeps its own 200 x 150
    // size.
    EXPECT_EQ(splash.Image1->geometry(), QRect(0, 0, 200, 170));
    EXPECT_EQ(splash.Image1->pixmap().size(), QSize(200, 150));
    // At 15 twips per pixel, the check box top of 2155 twips rounds to 144, and its 375-twip
    // height is 25 pixels.
    EXPECT_EQ(splash.Check1->geometry(), QRect(8, 144, 281, 25));
    EXPECT_EQ(splash.Check1->text(), "Hide this at next startup");
    EXPECT_FALSE(splash.Check1->isChecked());
    EXPECT_EQ(splash.Check1->font().family(), "Arial");
    EXPECT_TRUE(splash.Check1->font().bold());
    EXPECT_DOUBLE_EQ(splash.Check1->font().pointSizeF(), 9.0);

    // Lines on the four edges, clipped by the window.
    const QRect window = splash.rect();
    EXPECT_EQ(splash.Line1->geometry().intersected(window), QRect(0, 0, 1, 170));
    EXPECT_EQ(splash.Line2->geometry().intersected(window), QRect(0, 0, 200, 1));
    EXPECT_EQ(splash.Line3->geometry().intersected(window), QRect(199, 0, 1, 170));
    EXPECT_EQ(splash.Line4->geometry().intersected(window), QRect(0, 169, 200, 1));
    const QImage shot = splash.grab().toImage();
    // Each point lies on one edge line and must read black in the grabbed window.
    for (QPoint p : {QPoint(0, 80), QPoint(100, 0), QPoint(199, 80), QPoint(100, 169)})
        EXPECT_EQ(QColor(shot.pixel(p)), QColor(Qt::black)) << p.x() << "," << p.y();

    // Centred on the primary screen.
    EXPECT_EQ(geometryWhileUp.topLeft(),
              CenteredPosition(QGuiApplication::primaryScreen()->geometry(), QSize(200, 170)));
}

TEST_F(SplashTest, TheCheckBoxSwitchesTheNextSplashOff) {
    picture("p.png", 60, 40);
    Splash splash(program());
    ASSERT_TRUE(showAndWatch(splash, [&] { QTest::mouseClick(splash.Check1, Qt::LeftButton); }));
    // Clicking the box while the splash is up stores "1" at once.
    EXPECT_EQ(Settings().value(keys::ShowAgain, "-"), "1");

    Splash next(program());
    EXPECT_FALSE(showAndWatch(next));

    // Ticked and unticked again while it is up: "0" again.
    Settings().setValue(keys::ShowAgain, "0");
    Splash again(program());
    std::vector<std::string> stored;
    ASSERT_TRUE(showAndWatch(again, [&] {
        for (int i = 0; i < 2; ++i) {
            QTest::mouseClick(again.Check1, Qt::LeftButton);
            stored.push_back(Settings().value(keys::ShowAgain, "-"));
        }
    }));
    // Each click writes immediately, so ticking and then unticking stores "1" and then "0".
    EXPECT_EQ(stored, (std::vector<std::string>{"1", "0"}));
}

} // namespace
