/*
 * Checks how the autostart entry's Exec value is quoted, and that adding and removing the entry
 * works in the autostart folder under XDG_CONFIG_HOME. For each test, the fixture points
 * XDG_CONFIG_HOME at a temporary folder and restores the old value afterwards. MakeAutostart,
 * AddToStartup and RemoveFromStartup therefore all work inside that folder.
 */
#include "desktop/Autostart.h"
#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

using namespace quorvane;
using namespace quorvane::test;

namespace {

class AutostartFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // qgetenv gives a null array when the variable is unset, which is how TearDown tells unset
        // apart from set but empty.
        old_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(temp.str()));
    }
    void TearDown() override {
        if (old_.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", old_);
    }
    std::filesystem::path entry() const { return temp.path() / "autostart/quorvane.desktop"; }

    TempDir temp;

private:
    QByteArray old_;
};

} // namespace

TEST(Autostart, ExecValueIsQuotedAndEscapedAsDesktopEntriesWant) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/quorvane/quorvane", "/opt/quorvane/quorvane"},
        {"/home/ann/My Programs/quorvane", "\"/home/ann/My Programs/quorvane\""},
        {"/opt/50%/quorvane", "/opt/50%%/quorvane"},
        {"/opt/a\"b/q", "\"/opt/a\\\\\"b/q\""},
        {"/opt/$HOME/q", "\"/opt/\\\\$HOME/q\""},
        {"/opt/back\\slash/q", "\"/opt/back\\\\\\\\slash/q\""},
        {"/opt/it's/q", "\"/opt/it's/q\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopExecValue(c.path), c.exec) << c.path;
}

TEST_F(AutostartFolder, AddWritesTheEntryAndRemoveTakesItAway) {
    auto autostart = MakeAutostart();
    EXPECT_FALSE(autostart->present());
    // Removing an entry that was never added must still report success.
    EXPECT_TRUE(autostart->remove().ok) << "nothing to remove is no failure";

    // Adding when the entry already exists must also succeed.
    for (int twice = 0; twice < 2; ++twice) {
        AutostartResult added = AddToStartup();
        ASSERT_TRUE(added.ok) << added.error;
    }
    ASSERT_TRUE(std::filesystem::exists(entry()));
    EXPECT_TRUE(autostart->present());
    EXPECT_EQ(autostart->location(), entry().string());
    const std::string text = ReadFile(entry().string());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=" + QCoreApplication::applicationFilePath().toStdString() + "\n"),
              std::string::npos)
        << text;

    AutostartResult removed = RemoveFromStartup();
    ASSERT_TRUE(removed.ok) << removed.error;
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(AutostartFolder, FailuresComeBackWithAReason) {
    // A plain file named autostart where the folder should be makes the add fail.
    WriteFile((temp.path() / "autostart").string(), "a file, not a folder");
    AutostartResult added = AddToStartup();
    EXPECT_FALSE(added.ok);
    EXPECT_NE(added.error.find("autostart"), std::string::npos) << added.error;
}

TEST_F(AutostartFolder, RelativeConfigHomeIsIgnored) {
    // Under the XDG base directory rules a relative value is ignored, so the location falls back
    // to ~/.config in the home folder.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(MakeAutostart()->location().rfind(QDir::homePath().toStdString() + "/.config/", 0),
              0u);
}
