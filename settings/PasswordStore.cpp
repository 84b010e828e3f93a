/*
 * Decides where the database password lives and moves it there: the keychain when it is enabled, a
 * session bus is known and no keychain call has failed in this run, otherwise the settings file.
 * Reads, and the file-to-keychain migration in load, wait on the keychain. Saves go through
 * saveLater, which runs at most one keychain save at a time and holds one waiting save, the latest
 * asked for. All of this shares one process-wide State. A failed or late keychain answer sets
 * keychainFailed, after which later calls use the file until resetForTesting.
 */
#include "settings/PasswordStore.h"

#include "settings/Keychain.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace quorvane {

namespace {

const QString kService = QStringLiteral("Quorvane");

// One save asked of saveLater. forgetOwner is a (server, user) pair whose keychain entry is
// removed once this save is kept.
struct PendingSave {
    QString server, user, password;
    std::optional<std::pair<QString, QString>> forgetOwner;
};

struct State {
    // Set once a keychain failed or missed the timeout: the settings file serves this run.
    bool keychainFailed = false;
    // Kept in memory beside the PasswordNotice setting, so the notice is raised at most once in a
    // run.
    bool noticeShown = false;
    std::chrono::milliseconds timeout = PasswordStore::kTimeout;
    std::function<void(const QString&)> noticeHandler;
    // True from the start of a keychain save until its callback runs. nextSave holds the single
    // save waiting behind it.
    bool saving = false;
    std::optional<PendingSave> nextSave;
};

State& state() {
    // A function-local static, built on first use and shared by every PasswordStore call.
    static State s;
    return s;
}

QString entryName(const QString& server, const QString& user) {
    // The keychain key. For example, user "app" on server "db1" gives "app@db1", always under the
    // service kService.
    return user + '@' + server;
}

// A Secret Service is reached over the session bus. Without one, asking would start a bus of
// its own (D-Bus autolaunch) that outlives the program, so a session without a bus has no
// keychain.
bool sessionBusKnown() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Either the bus address is given, or the per-user runtime folder holds the usual bus socket.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + "/bus");
#else
    return true;
#endif
}

bool usable() {
    // Once keychainFailed is set it stays set, so every later call skips the keychain.
    if (!PasswordStore::keychainEnabled() || state().keychainFailed) return false;
    // A missing bus counts as a failure, so the check is made once; later calls return early on
    // keychainFailed.
    if (!sessionBusKnown()) state().keychainFailed = true;
    return !state().keychainFailed;
}

// Marks the keychain as failed for this run unless the answer is a real one.
bool accept(const keychain::Answer& a, bool entryMayBeMissing) {
    // NotFound is a real answer only where a missing entry is expected, as in reads and removals.
    // For a write it switches the run to the file, just as NoAnswer does.
    if (a.status == keychain::Status::Ok ||
        (entryMayBeMissing && a.status == keychain::Status::NotFound))
        return true;
    state().keychainFailed = true;
    return false;
}

std::optional<QString> readKeychain(const QString& server, const QString& user) {
    const keychain::Answer a = keychain::Read(kService, entryName(server, user), state().timeout);
    if (!accept(a, true)) return std::nullopt;
    // A missing entry reads as an empty password rather than as a failure.
    return a.status == keychain::Status::NotFound ? QString() : a.text;
}

bool writeKeychain(const QString& server, const QString& user, const QString& password) {
    return accept(keychain::Write(kService, entryName(server, user), password, state().timeout),
                  false);
}

void keepInFile(const QString& password) {
    Settings settings;
    // contains is needed because qvalue with an empty fallback cannot tell an absent key from one
    // holding an empty string. The write is skipped when the file already holds this value.
    if (settings.qvalue(keys::MyPassword, {}) != password || !settings.contains(keys::MyPassword))
        settings.setValue(keys::MyPassword, password);
    // An empty password is a removal, and a disabled keychain is the user's choice, so neither
    // raises the notice.
    if (password.isEmpty() || !PasswordStore::keychainEnabled()) return;
    // Once per user, and not again in this run whatever the store says.
    if (state().noticeShown || settings.value(keys::PasswordNotice) == "Shown") return;
    state().noticeShown = true;
    settings.setValue(keys::PasswordNotice, "Shown");
    if (state().noticeHandler) state().noticeHandler(PasswordStore::noticeText());
}

// Declared ahead because startSave and saveEnded call each other through the waiting save.
void startSave(PendingSave save);

void saveEnded(const PendingSave& save, bool kept) {
    if (kept) {
        // Kept in the keychain, so the file copy, if any, goes. The old owner's entry is removed
        // only when it differs from the one just written; otherwise the new password would be
        // deleted. That removal is not waited on, and its answer is ignored.
        if (Settings().contains(keys::MyPassword)) Settings().remove(keys::MyPassword);
        if (save.forgetOwner && *save.forgetOwner != std::pair{save.server, save.user}) {
            keychain::RemoveLater(kService,
                                  entryName(save.forgetOwner->first, save.forgetOwner->second),
                                  state().timeout, [](const keychain::Answer&) {});
        }
    } else {
        // Not kept: accept has already marked the keychain failed, so the password falls back to
        // the file.
        keepInFile(save.password);
    }
    state().saving = false;
    // saving is cleared first, so the save taken out of nextSave starts as if newly asked.
    if (std::optional<PendingSave> next = std::exchange(state().nextSave, std::nullopt))
        startSave(std::move(*next));
}

void startSave(PendingSave save) {
    // Without a usable keychain or an application, the save goes to the file at once. saving is
    // never set in this case, and forgetOwner is not acted on.
    if (!usable() || !QCoreApplication::instance()) {
        keepInFile(save.password);
        return;
    }
    // Set before the call because on Windows done runs before WriteLater or RemoveLater return,
    // and saveEnded must find saving already set in order to clear it.
    state().saving = true;
    // An empty password is a removal, where NotFound counts as done.
    const bool removing = save.password.isEmpty();
    auto done = [save, removing](const keychain::Answer& a) {
        saveEnded(save, accept(a, removing));
    };
    const QString key = entryName(save.server, save.user);
    if (removing)
        keychain::RemoveLater(kService, key, state().timeout, done);
    else
        keychain::WriteLater(kService, key, save.password, state().timeout, done);
}

} // namespace

void PasswordStore::saveLater(const QString& server, const QString& user, const QString& password,
                              std::optional<std::pair<QString, QString>> forgetOwner) {
    PendingSave save{server, user, password, std::move(forgetOwner)};
    // While a save runs, the new one waits in nextSave, replacing any save already waiting there.
    if (!state().saving) {
        startSave(std::move(save));
        return;
    }
    // The entry a replaced save would have removed is still there.
    if (state().nextSave && state().nextSave->forgetOwner)
        save.forgetOwner = state().nextSave->forgetOwner;
    state().nextSave = std::move(save);
}

void PasswordStore::waitForSaves() {
    QElapsedTimer waited;
    waited.start();
    // Bounded at twice the timeout, which is 5000 ms with the 2500 ms default. Each pass runs the
    // event loop for 10 ms, so the keychain callbacks and timers that end a save can fire.
    while ((state().saving || state().nextSave) && waited.elapsed() < 2 * state().timeout.count()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

bool PasswordStore::keychainEnabled() {
    // Unset, or any value other than "off", enables the keychain; "off" matches in any case, such
    // as "OFF".
    return qEnvironmentVariable("QUORVANE_KEYCHAIN").compare("off", Qt::CaseInsensitive) != 0;
}

PasswordStore::Place PasswordStore::place() {
    // May itself mark the keychain failed when no session bus is known.
    return usable() ? Place::Keychain : Place::SettingsFile;
}

QString PasswordStore::noticeText() {
#ifdef _WIN32
    if (Settings::inRegistry())
        return "The Windows Credential Manager did not answer, so the database password is kept "
               "in your settings in the registry, " +
               Settings().filePath() +
               ", which only you can read. It moves into the Credential Manager at a start when "
               "it answers.";
#endif
    return "No keychain answered, so the database password is kept in the settings file " +
           Settings().filePath() +
           ", which only you can read. It moves into your keychain (GNOME Keyring, KWallet "
           "or another Secret Service) at a start when one answers.";
}

void PasswordStore::setNoticeHandler(std::function<void(const QString&)> handler) {
    state().noticeHandler = std::move(handler);
}

QString PasswordStore::load(const QString& server, const QString& user, bool migrate) {
    const Settings settings;
    const QString inFile = settings.qvalue(keys::MyPassword, {});
    // With migrate, keepInFile leaves the matching value as it is and only raises the notice if it
    // is due.
    if (!usable()) {
        if (!inFile.isEmpty() && migrate) keepInFile(inFile);
        return inFile;
    }
    // A password in the file wins over the keychain's.
    if (!inFile.isEmpty()) {
        if (!migrate) return inFile;
        // The file's copy goes only once the keychain holds it.
        if (writeKeychain(server, user, inFile))
            Settings().remove(keys::MyPassword);
        else
            keepInFile(inFile);
        // The file's value is returned whether or not the move succeeded.
        return inFile;
    }
    // A missing entry and a failed read both end in an empty password.
    if (std::optional<QString> stored = readKeychain(server, user)) return *stored;
    return {};
}

void PasswordStore::setTimeoutForTesting(std::chrono::milliseconds timeout) {
    state().timeout = timeout;
}

// The timeout and the notice handler are left as they are.
void PasswordStore::resetForTesting() {
    state().keychainFailed = false;
    state().noticeShown = false;
    state().saving = false;
    state().nextSave.reset();
}

} // namespace quorvane
