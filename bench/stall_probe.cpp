// Measures how long the windows' event loop can stall while the main window's work runs: the
// backup is driven exactly as the main window drives it (SaveAll on the windows' host, on a worker
// thread, with status and reports coming back to the event loop), while a 1 ms timer records the
// gaps between its firings. Then the same for a connect to a port that accepts and never answers,
// cancelled after two seconds as closing the window would.
//
//   QUORVANE_PASSWORD=... stall_probe --host H --port P --user U --database D --folder DIR
//
// Prints one line of key=value pairs (times in milliseconds) and the backup file's path.
#include "engine/backup/Backup.h"
#include "engine/core/Connection.h"
#include "windows/common/MessageBoxes.h"
#include "windows/common/QtUserInterface.h"

#include <QApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

    struct Gaps {
        double longest = 0, longestAt = 0, p99 = 0, p50 = 0, last = 0, total = 0;
        std::size_t firings = 0;
    };
    auto measure = [&](Clock::time_point started, Clock::time_point finished) {
        Gaps g;
        std::vector<double> gaps;
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            double gap = ms(ticks[i] - ticks[i - 1]);
            gaps.push_back(gap);
            if (gap > g.longest) {
                g.longest = gap;
                g.longestAt = ms(ticks[i - 1] - started);
            }
        }
        g.p99 = percentile(gaps, 0.99);
        g.p50 = percentile(gaps, 0.50);
        g.last = gaps.empty() ? 0.0 : gaps.back();
        g.total = ms(finished - started);
        g.firings = ticks.size() >= 2 ? ticks.size() - 2 : 0;
        return g;
    };

    // Runs one job on the windows' host while the timer counts, and answers its gaps.
    auto probe = [&](const std::function<void(QtUserInterface&)>& job) {
        Gaps gaps;
        QTimer::singleShot(0, [&] {
            QtUserInterface ui;
            ticks.clear();
            const Clock::time_point started = Clock::now();
            ticks.push_back(started);
            job(ui);
            const Clock::time_point finished = Clock::now();
            ticks.push_back(finished);
            gaps = measure(started, finished);
            QCoreApplication::quit();
        });
        timer.start();
        app.exec();
        timer.stop();
        return gaps;
    };

    BackupOutcome outcome;
    const Gaps backup = probe([&](QtUserInterface& ui) {
        BackupRequest r;
        r.connectionString = BuildConnectionStringDatabaseFirst(d);
        r.folder = opt["folder"];
        r.serverName = d.server;
        r.databaseName = d.database;
        ui.runInBackground([&] { outcome = SaveAll(r, ui); });
    });
    if (!outcome.ok) {
        std::cerr << "stall_probe: backup failed: " << outcome.error << "\n" << reported << "\n";
        return 1;
    }

    // A listening socket that is never accepted from: the client's TCP connect succeeds and
    // the server's greeting never comes.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(silent, 8) != 0 ||
        ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::cerr << "stall_probe: no listening socket\n";
        return 1;
    }
    ConnectionDetails nobody = d;
    nobody.server = "127.0.0.1";
    nobody.port = std::to_string(ntohs(a.sin_port));
    BackupOutcome connectOutcome;
    double cancelToReturn = 0;
    const Gaps connect = probe([&](QtUserInterface& ui) {
        Clock::time_point cancelled;
        QTimer::singleShot(2000, [&] {
            cancelled = Clock::now();
            ui.cancel();
        });
        BackupRequest r;
        r.connectionString = BuildConnectionStringDatabaseFirst(nobody);
        r.folder = opt["folder"];
        r.serverName = nobody.server;
        r.databaseName = nobody.database;
        ui.runInBackground([&] { connectOutcome = SaveAll(r, ui); });
        cancelToReturn = ms(Clock::now() - cancelled);
    });
    ::close(silent);

    std::printf("backup_ms=%.1f firings=%zu max_ms=%.1f max_at_ms=%.1f p99_ms=%.2f p50_ms=%.2f "
                "last_gap_ms=%.1f connect_ms=%.1f connect_max_ms=%.1f connect_p99_ms=%.2f "
                "cancel_ms=%.1f\n",
                backup.total, backup.firings, backup.longest, backup.longestAt, backup.p99,
                backup.p50, backup.last, connect.total, connect.longest, connect.p99,
                cancelToReturn);
    std::printf("%s\n", outcome.path.c_str());
    return 0;
}
