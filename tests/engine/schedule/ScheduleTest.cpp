// When the automatic backup falls due, without a window or a clock: ticks by hand.
#include "engine/schedule/Schedule.h"

#include <gtest/gtest.h>

using quorvane::Schedule;
using Due = Schedule::Due;

namespace {

// Ticks until the count reaches the interval; answers the decision of the last tick.
Due tickUntilDue(Schedule& s, bool timerOn = true, bool otherDump = false) {
    Due d = Due::NotYet;
    for (int i = 0; i < s.interval() && d == Due::NotYet; ++i) {
        s.count();
        d = s.due(timerOn, otherDump);
    }
    return d;
}

} // namespace

TEST(Schedule, TheBackupFallsDueOnceTheCountReachesTheInterval) {
    for (int seconds : {300, 86400}) { // the shortest and the longest choice
        Schedule s;
        s.choose(seconds);
        for (int i = 1; i < seconds; ++i) {
            s.count();
            ASSERT_EQ(s.due(true, false), Due::NotYet) << i;
        }
        EXPECT_EQ(s.remaining(), 1);
        s.count();
        EXPECT_EQ(s.due(true, false), Due::Start);
        EXPECT_EQ(s.remaining(), 0);
    }
}

TEST(Schedule, WhatATickThatReachedTheIntervalDoes) {
    struct Case {
        bool timerOn, otherDump;
        Due due;
        int elapsedAfter; // of an interval of 300
    } cases[] = {
        {true, false, Due::Start, 300},
        {false, false, Due::Resume, 299}, // switched off: resumes just before the backup
        {false, true, Due::Resume, 299},  // off wins over another dump
        {true, true, Due::StartOver, 0},  // "Backup Now" or a restore at work
    };
    for (const auto& c : cases) {
        Schedule s;
        s.choose(300);
        EXPECT_EQ(tickUntilDue(s, c.timerOn, c.otherDump), c.due);
        EXPECT_EQ(s.elapsed(), c.elapsedAfter);
    }
}

TEST(Schedule, ARunningBackupHoldsTheCountAndANewChoiceRestartsIt) {
    Schedule s;
    s.choose(300);
    ASSERT_EQ(tickUntilDue(s), Due::Start);
    s.backupStarted();
    EXPECT_TRUE(s.backupRunning());
    s.backupEnded();
    s.restart();
    EXPECT_EQ(s.elapsed(), 0);
    for (int i = 0; i < 100; ++i)
        s.count();
    s.setInterval(600); // the list shows another row: the count goes on
    EXPECT_EQ(s.elapsed(), 100);
    s.choose(900); // the user chose another row
    EXPECT_EQ(s.elapsed(), 0);
    EXPECT_EQ(s.remaining(), 900);
    Schedule none; // no interval: never due
    none.count();
    EXPECT_EQ(none.due(true, false), Due::NotYet);
}
