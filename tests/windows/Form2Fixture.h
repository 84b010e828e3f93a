/*
 * Each test gets a Form2 built by open(), which cuts Timer1's timeout so the countdown moves only
 * when the test calls ticks() or timerTick(). SetUp points Settings, TEMP and XDG_CONFIG_HOME into
 * the test's TempDir before any window exists, so the window reads and writes only there. TearDown
 * destroys the window first, while every hook is still installed, then clears each Set*ForTesting
 * hook and puts the saved environment back. Widget accessors look controls up by object name and
 * flag a missing one as a failure. MakeDatabase gives the backup and restore tests a table of
 * known size.
 */
#pragma once
// What the tests of the main window share: settings, TEMP and the autostart folder in a temp
// folder of their own, message boxes recorded, the real one-second timer kept from firing.
#include "desktop/SysTray.h"
#include "settings/Settings.h"
#include "tests/support/TestServer.h"
#include "windows/common/MessageBoxes.h"
#include "windows/common/QtUserInterface.h"
#include "windows/main/Form2.h"
#include "windows/main/ManualActions.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::test {

// One recorded message box, appended to shown in the order the handler received it.
struct Shown {
    MessageKind kind;
    QString title;
    QString text;
};

class Form2Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::setFolderForTesting(QString::fromStdString((temp.path() / "settings").string()));
        backups = temp.path() / "backups";
        std::filesystem::create_directories(backups);
        // qgetenv gives a null QByteArray for an unset variable, which restore() uses to unset it
        // again rather than leave it set to an empty value.
        oldTemp_ = qgetenv("TEMP");
        oldXdg_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("TEMP", QByteArray::fromStdString(temp.str()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((temp.path() / "config").string()));
        QtUserInterface::requestCancel(false);
        // The tray reads as absent by default, so minimising is ordinary unless a test turns it
        // on.
        cSysTray::setSystemTrayAvailableForTesting(false);
        SetMessageHandlerForTesting(
            [this](MessageKind kind, const QString& title, const QString& text) {
                shown.push_back({kind, title, text});
            });
    }

    void TearDown() override {
        // The window is destroyed while its hooks and environment are still the test's own, before
        // any of them are reset.
        form.reset();
        SetMessageHandlerForTesting({});
        SetWaitClockForTesting({});
        SetFolderChooserForTesting({});
        SetRestoreFileChooserForTesting({});
        SetUrlOpenerForTesting({});
        cSysTray::setSystemTrayAvailableForTesting(std::nullopt);
        QtUserInterface::requestCancel(false);
        restore("TEMP", oldTemp_);
        restore("XDG_CONFIG_HOME", oldXdg_);
    }

    void store(const char* key, const std::string& value) { Settings().setValue(key, value); }
    // The "<missing>" default lets a test tell a key that was never written from one holding an
    // empty value.
    std::string stored(const char* key) { return Settings().value(key, "<missing>"); }

    // Loads the main window as the connection window would, for the given database.
    Form2& open(const std::string& database = "mw_none") {
        // Kept in a member so the first callback hands Form2 the current details on each call; the
        // second counts each call in backCalls.
        details = ServerDetails(database);
        form = std::make_unique<Form2>([this] { return details; }, [this] { ++backCalls; });
        // Ticks come from the test only.
        QObject::disconnect(timer(), &QTimer::timeout, nullptr, nullptr);
        return *form;
    }

    // EXPECT rather than ASSERT, because an ASSERT cannot sit in a function that returns a value;
    // a caller gets nullptr and should assert on it where it matters.
    template <class W> W* child(const char* name) {
        W* w = form->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QGroupBox* frame5() { return child<QGroupBox>("Frame5"); }
    QString status() { return frame5()->title(); }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QTimer* timer() { return form->findChild<QTimer*>(QStringLiteral("Timer1")); }
    QTreeWidget* list() { return child<QTreeWidget>("ListView2"); }
    QLineEdit* text5() { return child<QLineEdit>("Text5"); }
    QLineEdit* text7() { return child<QLineEdit>("Text7"); }
    QCheckBox* check4() { return child<QCheckBox>("Check4"); }
    QCheckBox* check11() { return child<QCheckBox>("Check11"); }

    // Column 0 text of the first selected item, or an empty string when nothing is selected, as
    // after a bad stored index.
    QString selectedCaption() {
        auto items = list()->selectedItems();
        return items.isEmpty() ? QString() : items.first()->text(0);
    }

    // Sends the backups into the test's own folder.
    void backUpHere() { text5()->setText(QString::fromStdString(backups.string()) + "/"); }
    // File names only, in directory_iterator order, which is unspecified; tests index into it only
    // when it holds one file.
    std::vector<std::string> backupFiles() {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(backups))
            names.push_back(e.path().filename().string());
        return names;
    }

    // Each call stands for one second of the disconnected timer.
    void ticks(int n) {
        for (int i = 0; i < n; ++i)
            form->timerTick();
    }

    // Texts of the recorded messages of one kind, in the order they were shown.
    std::vector<QString> texts(MessageKind kind) {
        std::vector<QString> out;
        for (auto& s : shown)
            if (s.kind == kind) out.push_back(s.text);
        return out;
    }

    // With QUORVANE_SCREENSHOTS_DIR set, pictures the window as it is now, for the README.
    static void shot(QWidget* w, const char* name) {
        const QString folder = qEnvironmentVariable("QUORVANE_SCREENSHOTS_DIR");
        // Does nothing when the variable is unset or empty.
        if (!folder.isEmpty()) w->grab().save(folder + "/" + QLatin1String(name) + ".png");
    }

    TempDir temp;
    std::filesystem::path backups;
    ConnectionDetails details;
    std::unique_ptr<Form2> form;
    std::vector<Shown> shown;
    int backCalls = 0;

private:
    static void restore(const char* name, const QByteArray& old) {
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    }

    QByteArray oldTemp_;
    QByteArray oldXdg_;
};

// A database with one table of the given number of rows (120 characters each).
inline void MakeDatabase(const std::string& name, int rows) {
    // The table starts empty; CHAR(65 + n % 26) gives the letter for each row, e.g. n = 1 gives
    // 'B' repeated 120 times, n = 25 'Z' and n = 26 'A'.
    RecreateDatabase(name);
    auto c = Admin();
    c->execute("CREATE TABLE `" + name + "`.t (id INT PRIMARY KEY, v VARCHAR(200))");
    // Set on the same connection as the insert so the recursive query may run past its default
    // depth for large row counts.
    c->execute("SET SESSION max_recursive_iterations = 1000000");
    // The query always yields row 1, so a count of zero or less skips it and leaves the table
    // empty.
    if (rows > 0)
        c->execute("INSERT INTO `" + name +
                   "`.t WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
                   std::to_string(rows) + ") SELECT n, REPEAT(CHAR(65 + n % 26), 120) FROM s");
}

} // namespace quorvane::test
