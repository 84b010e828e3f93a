#pragma once
#include "engine/UserInterface.h"

#include <functional>

class QLabel;
class QGroupBox;

namespace quorvane {

// The engine's host inside the windows: yields to the Qt event loop, shows reports in the
// error box, writes the status caption through a callback.
class QtUserInterface : public UserInterface {
public:
    explicit QtUserInterface(std::function<void(const std::string&)> statusSink = {});
    bool yield() override;
    void setStatus(const std::string& caption) override;
    void showErrorReport(const std::string& text) override;
    std::string nowText() override;
    // The progress caption in the status line.
    void progress(const Progress& p) override;

    // Set when the program is closing: the running job stops at its next yield.
    static void requestCancel(bool cancel = true);
    static bool cancelRequested();

private:
    std::function<void(const std::string&)> statusSink_;
};

} // namespace quorvane
