#include "desktop/SysTray.h"

#include <QPixmap>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace {

QIcon someIcon(Qt::GlobalColor colour) {
    QPixmap p(16, 16);
    p.fill(colour);
    return QIcon(p);
}

} // namespace

TEST(SysTray, InTrayAddsOnceAndRemovesOnce) {
    cSysTray tray;
    EXPECT_FALSE(tray.InTray());
    tray.setInTray(false);
    EXPECT_FALSE(tray.iconAdded());

    tray.setTrayIcon(someIcon(Qt::red));
    tray.setInTray(true);
    QSystemTrayIcon* added = tray.platformIcon();
    ASSERT_NE(added, nullptr);
    tray.setInTray(true);
    EXPECT_EQ(tray.platformIcon(), added);
    EXPECT_TRUE(tray.InTray());

    tray.setInTray(false);
    EXPECT_FALSE(tray.iconAdded());
    EXPECT_FALSE(tray.InTray());
    tray.setInTray(false);
    EXPECT_FALSE(tray.iconAdded());
}

TEST(SysTray, TipIsCutAtAWordTo63CharactersAndUsedAtTheNextAdd) {
    cSysTray tray;
    const QString failed =
        "Last backup failed at 12/9/26 1:08 PM: Lost connection to server during query";
    tray.setTrayTip(failed);
    EXPECT_EQ(tray.TrayTip(), failed);
    tray.setInTray(true);
    const QString shown = tray.platformIcon()->toolTip();
    EXPECT_EQ(shown,
              QString("Last backup failed at 12/9/26 1:08 PM: Lost connection to") + QChar(0x2026));
    EXPECT_LE(shown.size(), 63);
    EXPECT_EQ(cSysTray::ShortTip(QString(70, 'a')).size(), 63); // one long word: cut in it

    tray.setTrayTip("Quorvane");
    EXPECT_EQ(tray.platformIcon()->toolTip(), "Quorvane");
    tray.setTrayTip("");
    EXPECT_EQ(tray.platformIcon()->toolTip(), "");
}

TEST(SysTray, ANullIconIsIgnored) {
    cSysTray tray;
    const QIcon red = someIcon(Qt::red);
    tray.setTrayIcon(red);
    tray.setInTray(true);
    tray.setTrayIcon(QIcon());
    EXPECT_EQ(tray.TrayIcon().cacheKey(), red.cacheKey());
    EXPECT_EQ(tray.platformIcon()->icon().cacheKey(), red.cacheKey());

    const QIcon blue = someIcon(Qt::blue);
    tray.setTrayIcon(blue);
    EXPECT_EQ(tray.platformIcon()->icon().cacheKey(), blue.cacheKey());
}

TEST(SysTray, MouseMessagesBecomeEvents) {
    cSysTray tray;
    QSignalSpy move(&tray, &cSysTray::MouseMove);
    QSignalSpy down(&tray, &cSysTray::MouseDown);
    QSignalSpy up(&tray, &cSysTray::MouseUp);
    QSignalSpy dbl(&tray, &cSysTray::MouseDblClick);
    struct Case {
        int message;
        QSignalSpy* spy;
        int button; // 0: no button argument
    } cases[] = {
        {0x200, &move, 0}, {0x201, &down, 1}, {0x202, &up, 1},  {0x203, &dbl, 1},
        {0x204, &down, 2}, {0x205, &up, 2},   {0x206, &dbl, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (QSignalSpy* s : {&move, &down, &up, &dbl})
            s->clear();
        tray.handleMouseMessage(c.message, 0);
        for (QSignalSpy* s : {&move, &down, &up, &dbl})
            EXPECT_EQ(s->count(), s == c.spy ? 1 : 0);
        const QList<QVariant> args = c.spy->takeFirst();
        if (c.button) {
            EXPECT_EQ(args.at(0).toInt(), c.button);
            EXPECT_EQ(args.at(1).toInt(), 0);
        } else {
            EXPECT_EQ(args.at(0).toInt(), 0);
        }
    }
    // Middle button and anything else: nothing.
    for (int other : {0x207, 0x208, 0x209, 0x465, 0})
        tray.handleMouseMessage(other, 0);
    EXPECT_EQ(move.count() + down.count() + up.count() + dbl.count(), 0);
}

TEST(SysTray, ClicksOnThePlatformIconArriveAsButtonEvents) {
    cSysTray tray;
    tray.setInTray(true);
    QSignalSpy down(&tray, &cSysTray::MouseDown);
    QSignalSpy up(&tray, &cSysTray::MouseUp);
    QSignalSpy dbl(&tray, &cSysTray::MouseDblClick);
    emit tray.platformIcon()->activated(QSystemTrayIcon::Trigger);
    emit tray.platformIcon()->activated(QSystemTrayIcon::Context);
    emit tray.platformIcon()->activated(QSystemTrayIcon::DoubleClick);
    emit tray.platformIcon()->activated(QSystemTrayIcon::MiddleClick);
    ASSERT_EQ(down.count(), 2);
    EXPECT_EQ(down.at(0).at(0).toInt(), 1);
    EXPECT_EQ(down.at(1).at(0).toInt(), 2);
    ASSERT_EQ(up.count(), 2);
    EXPECT_EQ(up.at(0).at(0).toInt(), 1);
    EXPECT_EQ(up.at(1).at(0).toInt(), 2);
    ASSERT_EQ(dbl.count(), 1);
    EXPECT_EQ(dbl.at(0).at(0).toInt(), 1);
}

TEST(SysTray, DestroyingItTakesTheIconOut) {
    auto tray = std::make_unique<cSysTray>();
    tray->setInTray(true);
    QPointer<QSystemTrayIcon> icon = tray->platformIcon();
    ASSERT_FALSE(icon.isNull());
    tray.reset();
    EXPECT_TRUE(icon.isNull());
}
