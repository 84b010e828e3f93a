#include "windows/common/StopSignals.h"
#include "windows/connection/Form1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The program ends when one of its two windows is closed, not when a message box closes
    // while both are hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    quorvane::CancelOnStopSignals();
    quorvane::Form1 form1;
    form1.load();
    return app.exec();
}
