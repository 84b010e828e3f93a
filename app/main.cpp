#include "desktop/SingleInstance.h"
#include "desktop/SysTray.h"
#include "windows/common/StopSignals.h"
#include "windows/connection/Form1.h"
#include "windows/main/Form2.h"

#include <QApplication>

namespace {

// A later start brings forward the window the user last had: the main window (out of the
// tray, as a click on its icon does) while the connection window is hidden, else the
// connection window.
void bringForward(quorvane::Form1& form1) {
    if (quorvane::Form2* form2 = form1.mainWindow(); form2 && !form1.isVisible()) {
        form2->trayIcon()->handleMouseMessage(cSysTray::WmLButtonUp, 0);
        return;
    }
    form1.showNormal();
    form1.raise();
    form1.activateWindow();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // One scheduler per user: a second start hands over to the running copy and ends.
    quorvane::SingleInstance instance;
    if (!instance.claim()) return instance.callRunning() ? 0 : 1;
    // The program ends when one of its two windows is closed, not when a message box closes
    // while both are hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    quorvane::CancelOnStopSignals();
    quorvane::Form1 form1;
    QObject::connect(&instance, &quorvane::SingleInstance::raiseRequested, &form1,
                     [&form1] { bringForward(form1); });
    form1.load();
    return app.exec();
}
