#pragma once
#include "engine/core/UserInterface.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace quorvane {

class ConnectionCanceller;

// The engine's host inside the windows. A backup or restore runs on a worker thread of its own
// (runInBackground) while the windows stay live; whatever the job says (status, reports,
// warnings, progress) reaches the sinks on the user-interface thread, in order, and a cancel
// reaches the job at its next yield and ends any wait for the server at once.
class QtUserInterface : public UserInterface {
public:
    using TextSink = std::function<void(const std::string&)>;
    explicit QtUserInterface(TextSink statusSink = {});
    ~QtUserInterface() override;

    // Where reports go; by default the modal "Application Error" box.
    void setReportSink(TextSink sink) { reportSink_ = std::move(sink); }
    void setWarningSink(TextSink sink) { warningSink_ = std::move(sink); }
    void setProgressSink(std::function<void(const Progress&)> sink) {
        progressSink_ = std::move(sink);
    }

    bool yield() override;
    void setStatus(const std::string& caption) override;
    void showErrorReport(const std::string& text) override;
    std::string nowText() override;
    void warn(const std::string& text) override;
    // To the progress sink, else as a caption in the status line.
    void progress(const Progress& p) override;

    // Runs the job on a worker thread and returns when it has ended; meanwhile this thread's
    // events are handled. When the program is told to end, the job is cancelled and waited for.
    // An exception from the job is thrown again here.
    void runInBackground(const std::function<void()>& job);
    // Stops the job that runInBackground runs, from the user-interface thread.
    void cancel();
    // This job was asked to stop (by cancel or by the program closing).
    bool cancelled() const;

    // Set when the program is closing: every running job stops at its next yield.
    static void requestCancel(bool cancel = true);
    static bool cancelRequested();

private:
    bool onOwnThread() const;
    // Runs f on the user-interface thread: now when called there, else queued in order.
    void deliver(std::function<void()> f);

    TextSink statusSink_;
    TextSink reportSink_;
    TextSink warningSink_;
    std::function<void(const Progress&)> progressSink_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<ConnectionCanceller> canceller_;
    std::atomic<bool> cancelled_{false};
};

} // namespace quorvane
