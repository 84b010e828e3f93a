// The password in the desktop's keychain. Keychain.* and KeychainStall.* run inside
// scripts/keychain-session.sh (a Secret Service of their own); NoKeychain.* runs with a session
// bus address that leads nowhere.
#include "desktop/Splash.h"
#include "settings/PasswordStore.h"
#include "settings/Settings.h"
#include "tests/support/TestServer.h"
#include "windows/common/MessageBoxes.h"
#include "windows/connection/Form1.h"
#include "windows/main/Form2.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorvane;

namespace {

// One database per test program: the keychain suites run side by side, each as its own process,
// and one suite's clean-up must not drop the other's database.
const std::string kDatabase = "keychain_db_" + std::to_string(::getpid());

struct Output {
    int status;
    std::string out;
};

Output shell(const std::string& command) {
    Output r{0, ""};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::array<char, 4096> buf;
    while (std::size_t n = fread(buf.data(), 1, buf.size(), p))
        r.out.append(buf.data(), n);
    const int rc = pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
    return r;
}

// What the Secret Service holds for the test account, as secret-tool reads it ("" for none).
std::string inKeychain(const std::string& user = "quorvane") {
    return shell("secret-tool lookup server Quorvane user '" + user + "@127.0.0.1'").out;
}

class PasswordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::RecreateDatabase(kDatabase); }
    static void TearDownTestSuite() { test::DropDatabase(kDatabase); }

    void SetUp() override {
        Settings::setFolderForTesting(QString::fromStdString(settingsDir.str()));
        PasswordStore::resetForTesting();
        // A busy machine must not pass for a keychain that does not answer.
        PasswordStore::setTimeoutForTesting(std::chrono::seconds(30));
        Splash::setShowTimeForTesting(std::chrono::milliseconds(0));
        SetMessageHandlerForTesting(
            [this](MessageKind, const QString&, const QString& text) { messages.push_back(text); });
    }
    void TearDown() override {
        form.reset();
        SetMessageHandlerForTesting({});
        PasswordStore::setTimeoutForTesting(PasswordStore::kTimeout);
        shell("secret-tool clear server Quorvane");
    }

    // Everything but the password, as a user who typed them earlier left them.
    void saveDetailsButPassword() {
        const ConnectionDetails d = test::ServerDetails(kDatabase);
        Settings s;
        s.setValue(keys::MyServer, d.server);
        s.setValue(keys::MyUser, d.user);
        s.setValue(keys::MyDatabase, d.database);
        s.setValue(keys::MyPort, d.port);
        s.setValue(keys::ShowAgain, "1");
    }
    // A start of the program: answers whether it went on to the main window.
    bool start() {
        form.reset();
        form = std::make_unique<Form1>(QString::fromStdString(programDir.str()));
        return form->load();
    }
    // Typed key by key, then the field is left: the password is complete.
    void typePassword(const QString& password) {
        form->Text3->clear();
        QTest::keyClicks(form->Text3, password);
        leave(form->Text3);
    }
    void leave(QLineEdit* field) {
        emit field->editingFinished();
        PasswordStore::waitForSaves();
    }
    bool passwordInFile() const { return Settings().contains(keys::MyPassword); }
    Output cliTest() const {
        return shell("env -u QUORVANE_PASSWORD QUORVANE_SETTINGS_DIR='" + settingsDir.str() +
                     "' '" + test::BuildDir() + "/cli/quorvane-cli' test");
    }
    int notices() const {
        int n = 0;
        for (const QString& m : messages)
            n += m == PasswordStore::noticeText();
        return n;
    }

    test::TempDir settingsDir, programDir;
    std::vector<QString> messages;
    std::unique_ptr<Form1> form;
};

using Keychain = PasswordTest;
using KeychainStall = PasswordTest;
using NoKeychain = PasswordTest;

} // namespace

TEST_F(Keychain, TypedPasswordGoesToTheKeychainAndServesTheNextStartAndTheTool) {
    saveDetailsButPassword();
    EXPECT_FALSE(start()) << "no password yet";
    typePassword("pa;ss");

    EXPECT_FALSE(passwordInFile());
    EXPECT_EQ(inKeychain(), "pa;ss");
    EXPECT_EQ(PasswordStore::place(), PasswordStore::Place::Keychain);

    EXPECT_TRUE(start()) << "a restart connects with the keychain's password";
    EXPECT_EQ(form->Text3->text(), "pa;ss");
    ASSERT_NE(form->mainWindow(), nullptr);
    EXPECT_FALSE(passwordInFile());

    const Output cli = cliTest();
    EXPECT_EQ(cli.status, 0) << cli.out;
    EXPECT_NE(cli.out.find("Connection successful."), std::string::npos) << cli.out;
    EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
}

TEST_F(Keychain, PlainPasswordFromBeforeMovesIntoTheKeychain) {
    saveDetailsButPassword();
    Settings().setValue(keys::MyPassword, "pa;ss");
    ASSERT_EQ(inKeychain(), "");

    EXPECT_TRUE(start());
    EXPECT_FALSE(passwordInFile());
    EXPECT_FALSE(QFile(Settings().filePath()).readAll().contains("pa;ss"));
    EXPECT_EQ(inKeychain(), "pa;ss");
    EXPECT_TRUE(start()) << "and serves the next start from there";
    EXPECT_TRUE(messages.empty());
}

TEST_F(Keychain, ThePasswordFollowsTheUserName) {
    saveDetailsButPassword();
    start();
    typePassword("pa;ss");
    form->Text2->setText("other");
    leave(form->Text2);
    EXPECT_EQ(inKeychain("other"), "pa;ss");
    PasswordStore::waitForSaves();
    EXPECT_EQ(inKeychain(), "") << "nothing is left under the earlier user";
    form->Text2->setText("quorvane");
    form->Text3->clear();
    leave(form->Text3);
    EXPECT_EQ(inKeychain(), "") << "an empty password leaves no entry";
    EXPECT_FALSE(passwordInFile());
}

TEST_F(KeychainStall, AKeychainThatDoesNotAnswerGivesWayToTheFileForThatRun) {
    const char* pid = std::getenv("QUORVANE_TEST_KEYRING_PID");
    ASSERT_NE(pid, nullptr) << "run inside scripts/keychain-session.sh";
    PasswordStore::setTimeoutForTesting(std::chrono::milliseconds(300));
    saveDetailsButPassword();
    Settings().setValue(keys::MyPassword, "pa;ss");
    ASSERT_EQ(::kill(std::atoi(pid), SIGSTOP), 0);
    const bool advanced = start();
    const PasswordStore::Place place = PasswordStore::place();
    typePassword("pa;ss");
    ::kill(std::atoi(pid), SIGCONT);

    EXPECT_TRUE(advanced) << "the password from the file served the start";
    EXPECT_EQ(place, PasswordStore::Place::SettingsFile);
    EXPECT_EQ(Settings().qvalue(keys::MyPassword, {}), "pa;ss") << "kept where it was";
    EXPECT_EQ(notices(), 1);
}

TEST_F(NoKeychain, ThePasswordStaysInThePrivateFileAndTheUserIsToldOnce) {
    saveDetailsButPassword();
    start();
    // No keystroke, nor leaving the field, opens a window that would take the next keystrokes.
    for (const QChar c : QStringLiteral("pa;ss")) {
        QTest::keyClick(form->Text3, c.toLatin1());
        ASSERT_TRUE(messages.empty());
    }
    leave(form->Text3);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_TRUE(w == form.get() || !w->isVisible()) << w->metaObject()->className();
    EXPECT_EQ(notices(), 0) << "not while the user types";
    EXPECT_EQ(Settings().qvalue(keys::MyPassword, {}), "pa;ss");
    // The notice comes with the main window.
    ASSERT_TRUE(form->PushButton3_Click());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Settings().filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(PasswordStore::place(), PasswordStore::Place::SettingsFile);
    ASSERT_EQ(notices(), 1);
    EXPECT_TRUE(messages.front().contains(Settings().filePath())) << "it says where";

    // Later starts work as before and say nothing more.
    PasswordStore::resetForTesting();
    EXPECT_TRUE(start());
    EXPECT_EQ(form->Text3->text(), "pa;ss");
    typePassword("pa;ss");
    EXPECT_EQ(notices(), 1);
    EXPECT_EQ(messages.size(), 1u);

    const Output cli = cliTest();
    EXPECT_EQ(cli.status, 0) << cli.out;
}

TEST_F(NoKeychain, APasswordFromBeforeIsKeptAndServesTheStart) {
    saveDetailsButPassword();
    Settings().setValue(keys::MyPassword, "pa;ss");
    EXPECT_TRUE(start());
    EXPECT_EQ(Settings().qvalue(keys::MyPassword, {}), "pa;ss");
    EXPECT_EQ(notices(), 1);
}
