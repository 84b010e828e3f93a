#pragma once
// A job that a stop signal ends at once, in every phase: the signal handler can only set a flag,
// so the job runs on a thread of its own while this thread watches the flag and breaks off
// whatever the job's connections wait for (a connect, a silent server).
#include <functional>

namespace quorvane::cli {

void RunCancellable(const std::function<void()>& job);

} // namespace quorvane::cli
