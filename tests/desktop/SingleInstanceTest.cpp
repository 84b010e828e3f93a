/*
 * Checks that only one SingleInstance per folder can claim it. A refused copy's callRunning makes
 * the claiming one emit raiseRequested. The claim ends when its object is destroyed, and objects
 * for different folders get different server names and do not block each other.
 */
#include "desktop/SingleInstance.h"
#include "tests/support/TestServer.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quorvane;

namespace {

QString folderOf(const test::TempDir& dir) {
    return QString::fromStdString(dir.str());
}

} // namespace

TEST(SingleInstance, ASecondCopyIsRefusedAndRaisesTheFirst) {
    test::TempDir dir;
    SingleInstance first(folderOf(dir));
    ASSERT_TRUE(first.claim());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        SingleInstance second(folderOf(dir));
        EXPECT_FALSE(second.claim());
        EXPECT_TRUE(second.callRunning());
        // Answered from the first copy's event loop.
        EXPECT_TRUE(raised.count() == start || raised.wait(5000));
        EXPECT_EQ(raised.count(), start);
    }
}

TEST(SingleInstance, TheLockEndsWithItsCopy) {
    test::TempDir dir;
    {
        SingleInstance first(folderOf(dir));
        ASSERT_TRUE(first.claim());
        EXPECT_TRUE(QFileInfo::exists(first.lockPath()));
    }
    // The first object was destroyed at the closing brace, so a new one can claim the folder.
    SingleInstance next(folderOf(dir));
    EXPECT_TRUE(next.claim());
}

TEST(SingleInstance, CopiesOfOtherStoresRunSideBySide) {
    test::TempDir one, two;
    SingleInstance a(folderOf(one)), b(folderOf(two));
    EXPECT_NE(a.serverName(), b.serverName());
    EXPECT_TRUE(a.claim());
    EXPECT_TRUE(b.claim());
}

TEST(SingleInstance, NobodyToCallAnswersFalse) {
    test::TempDir dir;
    SingleInstance lonely(folderOf(dir));
    // With no copy running, the call gives up after 200 ms and returns false.
    EXPECT_FALSE(lonely.callRunning(std::chrono::milliseconds(200)));
}
