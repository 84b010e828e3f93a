// The main of the test programs that drive windows: the widgets need a QApplication.
#include "settings/Settings.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nor the user's keychain, unless a test run provides one of its own.
    if (!qEnvironmentVariableIsSet("QUORVANE_KEYCHAIN")) qputenv("QUORVANE_KEYCHAIN", "off");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // No test may reach the user's own settings, whatever it forgets to set up.
    QTemporaryDir settings;
    quorvane::Settings::setFolderForTesting(settings.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
