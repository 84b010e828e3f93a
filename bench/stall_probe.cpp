// Measures how long the windows' event loop can stall while a backup runs on it: the backup is
// driven exactly as the main window drives it (SaveAll with the windows' host, which yields through
// QCoreApplication::processEvents), while a 1 ms timer records the gaps between its firings.
//
//   QUORVANE_PASSWORD=... stall_probe --host H --port P --user U --database D --folder DIR
//
// Prints one line of key=value pairs (times in milliseconds) and the backup file's path.
#include "engine/Backup.h"
#include "engine/Connection.h"
#include "windows/common/MessageBoxes.h"
#include "windows/common/QtUserInterface.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    // The probe has no screen of its own; the windows' host still needs a widget application.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]).rfind("--", 0) == 0) opt[argv[i] + 2] = argv[i + 1];
    for (const char* key : {"host", "port", "user", "database", "folder"})
        if (!opt.count(key)) {
            std::cerr << "usage: stall_probe --host H --port P --user U --database D "
                         "--folder DIR (password in QUORVANE_PASSWORD)\n";
            return 2;
        }

    ConnectionDetails d;
    d.server = opt["host"];
    d.port = opt["port"];
    d.user = opt["user"];
    d.database = opt["database"];
    const char* pw = std::getenv("QUORVANE_PASSWORD");
    d.password = pw ? pw : "";

    // A report box would wait for a click and look like a stall of its own.
    std::string reported;
    SetMessageHandlerForTesting(
        [&](MessageKind, const QString&, const QString& text) { reported = text.toStdString(); });

    std::vector<Clock::time_point> ticks;
    ticks.reserve(1 << 20);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });

    BackupOutcome outcome;
    std::string lastStatus;
    Clock::time_point started, finished;
    QTimer::singleShot(0, [&] {
        QtUserInterface ui([&](const std::string& s) { lastStatus = s; });
        BackupRequest r;
        r.connectionString = BuildConnectionStringDatabaseFirst(d);
        r.folder = opt["folder"];
        r.serverName = d.server;
        r.databaseName = d.database;
        ticks.clear();
        started = Clock::now();
        ticks.push_back(started);
        outcome = SaveAll(r, ui);
        finished = Clock::now();
        ticks.push_back(finished);
        timer.stop();
        QCoreApplication::quit();
    });
    timer.start();
    app.exec();

    if (!outcome.ok) {
        std::cerr << "stall_probe: backup failed: " << outcome.error << "\n" << reported << "\n";
        return 1;
    }
    std::vector<double> gaps;
    double longest = 0, longestAt = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        double g = ms(ticks[i] - ticks[i - 1]);
        gaps.push_back(g);
        if (g > longest) {
            longest = g;
            longestAt = ms(ticks[i - 1] - started);
        }
    }
    std::printf("backup_ms=%.1f firings=%zu max_ms=%.1f max_at_ms=%.1f p99_ms=%.2f p50_ms=%.2f "
                "last_gap_ms=%.1f\n",
                ms(finished - started), ticks.size() - 2, longest, longestAt,
                percentile(gaps, 0.99), percentile(gaps, 0.50), gaps.empty() ? 0.0 : gaps.back());
    std::printf("%s\n", outcome.path.c_str());
    return 0;
}
