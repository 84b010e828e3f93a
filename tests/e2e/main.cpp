// quorvane-e2e: the program as users run it, driven by a script that presses its buttons. Built
// for scripts/e2e.sh only; the program users run has no such driver.
#include "tests/e2e/E2eScript.h"
#include "windows/common/StopSignals.h"
#include "windows/connection/Form1.h"
#include "windows/main/Form2.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    quorvane::CancelOnStopSignals();
    quorvane::Form1 form1;
    form1.load();
    if (!form1.mainWindow()) {
        std::fprintf(stderr, "quorvane-e2e: the saved connection details did not connect\n");
        return 1;
    }
    QString out = qEnvironmentVariable("QUORVANE_E2E_OUT");
    if (out.isEmpty()) out = QDir::currentPath() + "/e2e-out";
    quorvane::StartE2eScript(form1.mainWindow(), out);
    return app.exec();
}
