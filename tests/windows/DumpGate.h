#pragma once
// Holds a running backup or restore at one of the engine's checkpoints and runs the test's
// action there, on the test's thread, while the job waits: no table needs to be big enough, and
// no machine fast or slow enough, for the action to land inside the job.
#include "engine/core/Yielder.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quorvane::test {

class DumpGate {
public:
    // The action runs at the hit-th time the job passes the named checkpoint. The job goes on
    // when the action has returned, or stops at once when the action has cancelled it.
    DumpGate(std::string point, std::function<void()> action, int hit = 1)
        : point_(std::move(point)), action_(std::move(action)), hit_(hit) {
        current() = this;
        Yielder::setCheckpointHookForTesting(&DumpGate::hook);
    }
    ~DumpGate() {
        Yielder::setCheckpointHookForTesting(nullptr);
        current() = nullptr;
    }
    DumpGate(const DumpGate&) = delete;
    DumpGate& operator=(const DumpGate&) = delete;

    bool reached() const { return reached_; }

private:
    static std::atomic<DumpGate*>& current() {
        static std::atomic<DumpGate*> gate{nullptr};
        return gate;
    }

    static void hook(const char* point, UserInterface& ui) {
        DumpGate* g = current();
        if (!g || g->point_ != point || ++g->hits_ != g->hit_) return;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            g->run();
            return;
        }
        // Queued on an object that dies with the gate: a test that has ended gets no call.
        QMetaObject::invokeMethod(
            &g->context_, [g] { g->run(); }, Qt::QueuedConnection);
        while (!g->done_) {
            if (!ui.yield()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void run() {
        reached_ = true;
        action_();
        done_ = true;
    }

    std::string point_;
    std::function<void()> action_;
    int hit_;
    std::atomic<int> hits_{0};
    std::atomic<bool> reached_{false};
    std::atomic<bool> done_{false};
    QObject context_;
};

} // namespace quorvane::test
