#pragma once
#include <string>

namespace quorvane {

// Everything the engine needs from whoever drives it: the windows, the command-line tool or a test.
class UserInterface {
public:
    virtual ~UserInterface() = default;

    // Lets the host handle pending events during long work. Answers false when the host wants the
    // running job to stop (the program is closing); the job then cleans up and returns.
    virtual bool yield() = 0;

    // The status line (the main window's status frame).
    virtual void setStatus(const std::string& caption) = 0;

    // Shows an error report whose text is already laid out (see ErrorReport.h).
    virtual void showErrorReport(const std::string& text) = 0;

    // The current local date and time in the user's regional short-date and long-time form.
    virtual std::string nowText() = 0;
};

// A host with no windows: never asks to stop, collects nothing.
class SilentUserInterface : public UserInterface {
public:
    bool yield() override { return true; }
    void setStatus(const std::string&) override {}
    void showErrorReport(const std::string&) override {}
    std::string nowText() override;
};

} // namespace quorvane
