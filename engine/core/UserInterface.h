#pragma once
#include <string>

namespace quorvane {

// How far a long job has come. Totals are 0 where unknown; percent is -1 where it cannot be told.
struct Progress {
    enum class Job { Backup, Restore, Verify } job = Job::Backup;
    long long tablesDone = 0;
    long long tablesTotal = 0;
    long long rows = 0;
    long long rowsTotal = 0; // the server's estimate
    long long bytesDone = 0;
    long long bytesTotal = 0;
    double percent = -1;
};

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

    // Something left out or doubtful that does not stop the job: one line naming the object and
    // the reason. The job still succeeds unless the host asked for strictness.
    virtual void warn(const std::string& text) { (void)text; }

    // Called now and then during a long job; never more often than the job yields.
    virtual void progress(const Progress& p) { (void)p; }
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
