/*
 * Runs the job on a worker thread inside a ConnectionCanceller scope. This thread checks
 * CancelRequested every 50 ms and cancels the job's connections once it is set. An exception
 * thrown by the job is rethrown here after the join.
 */
#include "cli/CancellableJob.h"

#include "cli/Common.h"
#include "engine/core/Connection.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace quorvane::cli {

void RunCancellable(const std::function<void()>& job) {
    ConnectionCanceller canceller;
    std::mutex m;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            ConnectionCanceller::Scope scope(canceller);
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(m);
        done = true;
        finished.notify_all();
    });
    {
        std::unique_lock lock(m);
        // After a stop is requested, cancel() is called again on each 50 ms check until the worker
        // reports done.
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; }))
            if (CancelRequested()) canceller.cancel();
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace quorvane::cli
