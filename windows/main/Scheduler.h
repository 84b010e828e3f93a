#pragma once
#include <QString>

#include <array>

namespace quorvane {

struct IntervalChoice {
    const char* caption;
    int seconds;
};

// The rows of the interval list, in their order; "OftenIndex" is the 1-based position.
inline constexpr std::array<IntervalChoice, 11> kIntervals{{
    {"Backup every 5 minutes", 300},
    {"Backup every 10 minutes", 600},
    {"Backup every 15 minutes", 900},
    {"Backup every 20 minutes", 1200},
    {"Backup every 30 minutes", 1800},
    {"Backup every 1 hour", 3600},
    {"Backup every 2 hours", 7200},
    {"Backup every 4 hours", 14400},
    {"Backup every 8 hours", 28800},
    {"Backup every 16 hours", 57600},
    {"Backup every 24 hours", 86400},
}};

// The interval of the row with exactly this caption; 0 for any other text.
int IntervalSeconds(const QString& caption);

// Seconds as a time of day "hh:mm:ss": a day or more wraps, a negative count shows its size.
QString FormatCountdown(int seconds);

inline constexpr const char* kSwitchTurnOn = "Turn On Auto Backup";
inline constexpr const char* kSwitchTurnOff = "Turn Off Auto Backup";
inline constexpr const char* kCountdownPrefix = "Next backup will occur in ";
inline constexpr const char* kAutoBackupIsOff = "Auto Backup is Off.";
inline constexpr const char* kAutoBackupTurnedOff = "Auto Backup is Turned Off.";
inline constexpr const char* kBackupRunning = "Backup is running in background...";

} // namespace quorvane
