#pragma once
#include "engine/core/UserInterface.h"

#include <atomic>
#include <chrono>

namespace quorvane {

// Thrown when the host asks a running job to stop. Not a std::exception, so that handlers for
// ordinary failures do not take a cancel for an error.
struct Cancelled {};

// Called by a job at its named checkpoints ("table rows": before a table's rows are read;
// "statement": before a restore statement is sent), on the job's own thread. Tests hold a job
// there to act at a known point; nothing else sets one.
using CheckpointHook = void (*)(const char* point, UserInterface& ui);

// Hands control to the host every 20 ms at most. Once the host has asked to
// stop, it is not asked again (clean-up may still pass through here).
class Yielder {
public:
    explicit Yielder(UserInterface& ui) : ui_(ui), last_(Clock::now()) {}

    // For tight loops: reads the clock only every few calls.
    void maybe() {
        if (++calls_ % 16 == 0) now();
    }
    void now() {
        if (stopped_ || Clock::now() - last_ < std::chrono::milliseconds(20)) return;
        ask();
    }
    // A yield at a named point of the job. Held there by a test, the host is asked at once
    // afterwards, so that a stop requested meanwhile is seen before the job goes on.
    void checkpoint(const char* point) {
        if (CheckpointHook hook = hookSlot().load()) {
            hook(point, ui_);
            if (!stopped_) ask();
            return;
        }
        now();
    }

    static void setCheckpointHookForTesting(CheckpointHook hook) { hookSlot().store(hook); }

private:
    using Clock = std::chrono::steady_clock;

    void ask() {
        if (!ui_.yield()) {
            stopped_ = true;
            throw Cancelled{};
        }
        last_ = Clock::now();
    }
    static std::atomic<CheckpointHook>& hookSlot() {
        static std::atomic<CheckpointHook> hook{nullptr};
        return hook;
    }

    UserInterface& ui_;
    Clock::time_point last_;
    unsigned calls_ = 0;
    bool stopped_ = false;
};

} // namespace quorvane
