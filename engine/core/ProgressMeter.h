#pragma once
// Passes a long job's progress to its host now and then, never going backwards.
#include "engine/core/UserInterface.h"

#include <chrono>

namespace quorvane {

class ProgressMeter {
public:
    ProgressMeter(UserInterface& ui, Progress::Job job);

    // The figures to report; the meter works out the percentage.
    Progress& state() { return p_; }
    // Reports when the last report is some time ago. Cheap enough to call per row.
    void tick() {
        if (++calls_ % 256 == 0) report(false);
    }
    // Reports when the last report is some time ago.
    void report(bool force = false);
    // The job is complete: 100 %.
    void complete();

private:
    using Clock = std::chrono::steady_clock;
    UserInterface& ui_;
    Progress p_;
    Clock::time_point last_;
    bool reported_ = false;
    unsigned calls_ = 0;
};

} // namespace quorvane
