#pragma once
#include <QString>

class QWidget;

namespace quorvane {

// For scripts/e2e.sh only: the main window presses "Backup Now", waits for the script's
// go-ahead, restores the backup it made, answers the message boxes, saves screenshots and the
// messages into outFolder, and closes.
void StartE2eScript(QWidget* mainWindow, const QString& outFolder);

} // namespace quorvane
