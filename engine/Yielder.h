#pragma once
#include "engine/UserInterface.h"

#include <chrono>

namespace quorvane {

// Thrown when the host asks a running job to stop. Not a std::exception, so that handlers for
// ordinary failures do not take a cancel for an error.
struct Cancelled {};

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
        if (!ui_.yield()) {
            stopped_ = true;
            throw Cancelled{};
        }
        last_ = Clock::now();
    }

private:
    using Clock = std::chrono::steady_clock;
    UserInterface& ui_;
    Clock::time_point last_;
    unsigned calls_ = 0;
    bool stopped_ = false;
};

} // namespace quorvane
