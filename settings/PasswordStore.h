#pragma once
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace quorvane {

// The database password lives in the desktop's keychain (Secret Service, KWallet, Credential
// Manager), under the program's name and the user@server it belongs to. Where no keychain
// answers, it stays in the settings file, readable by its owner only, and the user is told
// once. Keychain calls wait for their answer in a local event loop (a QCoreApplication must
// exist), never longer than the timeout; a keychain that misses it is not asked again in this
// run.
class PasswordStore {
public:
    enum class Place { Keychain, SettingsFile };

    // The saved password for server and user. A password in the settings file (from an older
    // version, or from a run without a keychain) is the newest; with migrate, it moves into the
    // keychain and leaves the file once the keychain has confirmed the write.
    static QString load(const QString& server, const QString& user, bool migrate = true);
    // Keeps password for server and user (an empty one removes it), without waiting for the
    // keychain: a slow or locked keychain must not stall the windows. Saves run one after another;
    // a save asked for while one runs replaces any that has not started. forgetOwner (server, user)
    // is removed from the keychain once the new entry is there.
    static void saveLater(const QString& server, const QString& user, const QString& password,
                          std::optional<std::pair<QString, QString>> forgetOwner = {});
    // Waits, at most twice the timeout, until the saves from saveLater have ended.
    static void waitForSaves();

    // Where this run keeps the password.
    static Place place();

    // The notice, shown once per user when the password is kept in the settings file.
    static QString noticeText();
    static void setNoticeHandler(std::function<void(const QString&)> handler);

    // QUORVANE_KEYCHAIN=off keeps the password in the settings file without a notice (test
    // runs that must not reach the user's keychain).
    static bool keychainEnabled();

    static constexpr std::chrono::milliseconds kTimeout{2500};
    static void setTimeoutForTesting(std::chrono::milliseconds timeout);
    // Forgets that a keychain missed its answer, and whether the notice was shown in this run.
    static void resetForTesting();
};

} // namespace quorvane
