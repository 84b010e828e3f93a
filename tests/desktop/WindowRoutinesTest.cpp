#include "desktop/WindowRoutines.h"
#include "desktop/Cursor.h"
#include "tests/support/TestServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <gtest/gtest.h>

using namespace quorvane;

namespace {

TEST(CenterForm, MiddleOfTheScreenWithoutClamping) {
    struct Case {
        QRect screen;
        QSize window;
        QPoint expected;
    };
    const Case cases[] = {
        // 6000 twips on 19200 twips: 400 px on 1280 px.
        {{0, 0, 1280, 1024}, {400, 300}, {440, 362}},
        {{0, 0, 1280, 1024}, {401, 301}, {439, 361}},
        {{0, 0, 1280, 1024}, {1500, 1100}, {-110, -38}},
        {{0, 0, 1280, 1024}, {1501, 1024}, {-111, 0}},
        {{1920, 100, 1280, 1024}, {400, 300}, {2360, 462}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CenteredPosition(c.screen, c.window), c.expected)
            << c.window.width() << "x" << c.window.height();

    QWidget w;
    w.resize(300, 200);
    CenterForm(&w);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w.pos(), CenteredPosition(screen, QSize(300, 200)));
    w.resize(screen.width() + 100, 50);
    CenterForm(&w);
    EXPECT_EQ(w.pos().x(), screen.x() - 50);
}

TEST(ApplySystemColors, DialogColourForTheWindowFramesLabelsAndButtonsOfChoice) {
    QWidget window;
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    auto* frame = new QGroupBox("frame", &window);
    auto* label = new QLabel("label", frame);
    auto* check = new QCheckBox("check", frame);
    auto* option = new QRadioButton("option", &window);
    auto* text = new QLineEdit(frame);
    auto* button = new QPushButton("button", &window);
    auto* list = new QListWidget(&window);
    auto* progress = new QProgressBar(&window);
    QPalette yellow = text->palette();
    yellow.setColor(QPalette::Base, Qt::yellow);
    text->setPalette(yellow);

    ApplySystemColors(&window);

    const QColor face = ButtonFaceColor();
    ASSERT_NE(face, QColor(Qt::white));
    for (QWidget* w : std::initializer_list<QWidget*>{&window, frame, label, check, option}) {
        EXPECT_EQ(w->palette().color(QPalette::Window), face) << w->metaObject()->className();
        EXPECT_TRUE(w->autoFillBackground()) << w->metaObject()->className();
    }
    EXPECT_EQ(text->palette().color(QPalette::Base), QColor(Qt::yellow));
    for (QWidget* w : std::initializer_list<QWidget*>{text, button, list, progress}) {
        EXPECT_FALSE(w->autoFillBackground()) << w->metaObject()->className();
        EXPECT_EQ(w->palette().color(QPalette::Button), face) << w->metaObject()->className();
    }
    EXPECT_FALSE(button->testAttribute(Qt::WA_SetPalette));
    EXPECT_FALSE(list->testAttribute(Qt::WA_SetPalette));
    EXPECT_FALSE(progress->testAttribute(Qt::WA_SetPalette));
}

TEST(SkinFramework, EachSettingDecidesWhatTheSkinReaches) {
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.str()) + "/skin.cjs";
    const QString sheet = "QLabel { color: rgb(9, 8, 7); }";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(sheet.toUtf8());
    }
    struct Case {
        const char* what;
        bool colours, windowBackground, newWindows;
        bool windowSheet, childSheet, appSheet;
    };
    const Case cases[] = {
        {"nothing switched on", false, false, false, false, false, false},
        {"colours for the controls", true, false, false, false, true, false},
        {"colours with the window", true, true, false, true, false, false},
        {"and later windows", true, true, true, true, false, true},
        {"later windows without colours", false, true, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        auto* label = new QLabel("x", &window);
        SkinFramework skin;
        ASSERT_TRUE(skin.loadSkin(path));
        if (c.windowBackground)
            skin.setApplyOptions(skin.applyOptions() | SkinFramework::SkinWindowBackground);
        skin.setApplyColors(c.colours);
        skin.setApplyToNewWindows(c.newWindows);
        skin.applySkinTo(&window);
        EXPECT_EQ(window.styleSheet(), c.windowSheet ? sheet : QString());
        EXPECT_EQ(label->styleSheet(), c.childSheet ? sheet : QString());
        EXPECT_EQ(qApp->styleSheet(), c.appSheet ? sheet : QString());
        qApp->setStyleSheet(QString());
    }

    SkinFramework missing;
    EXPECT_FALSE(missing.loadSkin(path + ".gone"));
    missing.setApplyColors(true);
    QWidget window;
    missing.applySkinTo(&window);
    EXPECT_TRUE(window.styleSheet().isEmpty());
}

TEST(ApplySkinIfPresent, OnlyWithTheSkinFile) {
    test::TempDir program;
    const QString folder = QString::fromStdString(program.str());
    QWidget window;
    auto* label = new QLabel("x", &window);
    QPalette white = label->palette();
    white.setColor(QPalette::Window, Qt::white);
    label->setPalette(white);

    SkinFramework skin;
    ApplySkinIfPresent(&window, skin, folder);
    EXPECT_FALSE(skin.isLoaded());
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(Qt::white));

    QDir().mkpath(folder + "/x/o.cjs"); // a folder of that name is no skin
    ApplySkinIfPresent(&window, skin, folder);
    EXPECT_FALSE(skin.isLoaded());
    QDir(folder + "/x").removeRecursively();

    QDir().mkpath(folder + "/x");
    QFile f(SkinFilePath(folder));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("QWidget { font-weight: bold; }");
    f.close();
    ApplySkinIfPresent(&window, skin, folder);
    EXPECT_TRUE(skin.isLoaded());
    EXPECT_EQ(label->palette().color(QPalette::Window), ButtonFaceColor());
    EXPECT_EQ(window.styleSheet(), "QWidget { font-weight: bold; }");
    qApp->setStyleSheet(QString());
}

TEST(DesktopFolderWithSlash, DesktopOrHomeWithExactlyOneSeparator) {
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    test::TempDir dir;
    const QString base = QString::fromStdString(dir.str());
    struct Case {
        const char* what;
        QString home;
        QString makeFolder; // created before the call, relative to home
        QString userDirs;   // the contents of user-dirs.dirs, if any
        QString expected;   // relative to home
    };
    const Case cases[] = {
        {"desktop folder", base + "/a", "Desktop", {}, "Desktop/"},
        {"no desktop folder", base + "/b", {}, {}, ""},
        {"home with a trailing separator", base + "/c/", "Desktop", {}, "Desktop/"},
        {"desktop named by the user's folders", base + "/d", "Arbeitsfläche",
         "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche/\"\n", "Arbeitsfläche/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir().mkpath(c.home);
        const QString home = QDir::cleanPath(c.home);
        if (!c.makeFolder.isEmpty()) QDir().mkpath(home + "/" + c.makeFolder);
        qputenv("HOME", QFile::encodeName(c.home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
        if (!c.userDirs.isEmpty()) {
            QDir().mkpath(home + "/.config");
            QFile f(home + "/.config/user-dirs.dirs");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.userDirs.toUtf8());
        }
        EXPECT_EQ(DesktopFolderWithSlash(), home + "/" + c.expected);
    }
    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);

    const QString real = DesktopFolderWithSlash();
    EXPECT_TRUE(real.endsWith('/'));
    EXPECT_FALSE(real.endsWith("//"));
}

TEST(ProgramIcon, DrawnAtTheUsualSizes) {
    const QIcon icon = ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48}) {
        const QImage image = icon.pixmap(size, size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        // Something is drawn, and the corners stay clear.
        EXPECT_NE(image.pixelColor(size / 2, size / 2).alpha(), 0);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
}

TEST(LoadCursorFile, OnlyPicturesBecomePointers) {
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.str()) + "/file.cur";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\0\0\2\0\1\0garbage", 14);
    }
    EXPECT_FALSE(LoadCursorFile(path).has_value());
    EXPECT_FALSE(LoadCursorFile(path + ".gone").has_value());
}

} // namespace
