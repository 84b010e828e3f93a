#pragma once

class QWidget;

namespace quorvane {

// For scripts/e2e.sh only: with QUORVANE_E2E_SCRIPT=1 in the environment, the main window
// presses "Backup Now", waits for the script's go-ahead, restores the backup it made, answers
// the message boxes, saves screenshots and the messages into QUORVANE_E2E_OUT, and closes.
// Without that variable it does nothing.
void StartE2eScriptIfAsked(QWidget* mainWindow);

} // namespace quorvane
