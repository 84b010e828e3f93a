#pragma once
// The automatic backup's schedule, one tick a second: the count rises towards the interval, and
// the backup is due when it reaches it. Whoever ticks it (the main window's timer, a test) does
// the work and says when a backup starts and ends.
#include <climits>
#include <stdexcept>

namespace quorvane {

class Schedule {
public:
    // What a tick that reached the interval does.
    enum class Due {
        NotYet,    // the count has not reached the interval (or there is none)
        Resume,    // switched off meanwhile: the tick does not count, switching on resumes here
        StartOver, // another dump is at work: one at a time, the count starts over
        Start,     // the automatic backup starts now
    };

    // A new choice of interval restarts the count.
    void choose(int seconds) {
        interval_ = seconds;
        elapsed_ = 0;
    }
    // The interval as the list shows it now, without restarting the count.
    void setInterval(int seconds) { interval_ = seconds; }
    // One tick; throws std::overflow_error rather than wrap.
    void count() {
        if (elapsed_ == INT_MAX) throw std::overflow_error("Overflow");
        ++elapsed_;
    }
    // Whether a tick that counted may start the backup. timerOn: automatic backup is still on;
    // otherDump: "Backup Now" or a restore is at work.
    Due due(bool timerOn, bool otherDump) {
        if (interval_ <= 0 || elapsed_ < interval_) return Due::NotYet;
        if (!timerOn) {
            elapsed_ = interval_ - 1;
            return Due::Resume;
        }
        if (otherDump) {
            elapsed_ = 0;
            return Due::StartOver;
        }
        return Due::Start;
    }
    // While the automatic backup runs, ticks leave the count where it is.
    void backupStarted() { running_ = true; }
    void backupEnded() { running_ = false; }
    void restart() { elapsed_ = 0; }

    bool backupRunning() const { return running_; }
    int interval() const { return interval_; }
    int elapsed() const { return elapsed_; }
    int remaining() const { return interval_ - elapsed_ > 0 ? interval_ - elapsed_ : 0; }

private:
    int interval_ = 0;
    int elapsed_ = 0;
    bool running_ = false;
};

} // namespace quorvane
