/*
 * Relays TCP connections from a loopback port to the test server's port on a thread of its own,
 * and lets a test switch at any moment between forwarding, stalling and dropping. The constructor
 * binds to a port the system picks, reads that port back for port(), and then starts run(). Each
 * pass of run() reads the mode once and polls the listener, plus both sockets of every pair when
 * forwarding. It accepts new clients by opening a matching server connection for each, then relays
 * whatever arrives. Only the proxy thread touches pairs_ until the destructor stops it and joins
 * it.
 */
#pragma once
// A TCP proxy on 127.0.0.1 in front of the test server, for faults that the server itself is
// not put through (other tests share it): it forwards, stalls (keeps every connection open and
// passes nothing on, like a stopped server), or drops (closes new and open connections, like
// a server that is down).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::test {

class StallingProxy {
public:
    enum class Mode { Forward, Stall, Drop };

    explicit StallingProxy(int serverPort) : serverPort_(serverPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Port 0 lets the system choose a free port, which getsockname then reports.
        sockaddr_in a = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 16);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, once listener_ and port_ are set.
        thread_ = std::thread([this] { run(); });
    }
    ~StallingProxy() {
        // run() sees stop_ within one 10 ms poll, and pairs_ is closed only after join, so the two
        // threads never use it at the same time.
        stop_ = true;
        thread_.join();
        for (auto& [client, server] : pairs_) {
            ::close(client);
            ::close(server);
        }
        ::close(listener_);
    }
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    int port() const { return port_; }
    void set(Mode mode) { mode_ = mode; }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void run() {
        std::vector<char> buffer(1 << 16);
        while (!stop_) {
            const Mode mode = mode_;
            // Drop closes every open pair at the top of the loop; clients that arrive while
            // dropping are closed in accept.
            if (mode == Mode::Drop) {
                for (auto& [client, server] : pairs_) {
                    ::close(client);
                    ::close(server);
                }
                pairs_.clear();
            }
            // fds[0] is the listener and pair k sits at 2k+1 (client) and 2k+2 (server). In Stall
            // mode only the listener is polled, so connections stay open but nothing on them is
            // read.
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            if (mode == Mode::Forward)
                for (auto& [client, server] : pairs_) {
                    fds.push_back({client, POLLIN, 0});
                    fds.push_back({server, POLLIN, 0});
                }
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            // The mode as it is now: it may have changed while poll waited.
            if (fds[0].revents & POLLIN) accept(mode_);
            std::vector<std::size_t> closed;
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                // accept() only appends to pairs_, so an index taken from fds still names the same
                // pair; for example, fds[3] and fds[4] both map to pair 1.
                const auto& pair = pairs_[(i - 1) / 2];
                const int from = fds[i].fd;
                const int to = from == pair.first ? pair.second : pair.first;
                // A recv of 0 (the peer closed), a recv error or a failed send closes both ends of
                // the pair.
                const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
                if (n <= 0 || !sendAll(to, buffer.data(), static_cast<std::size_t>(n)))
                    closed.push_back((i - 1) / 2);
            }
            // closed is ascending and a pair's two entries are adjacent, so unique drops the
            // duplicates. Erasing from the back then keeps the smaller indices valid.
            closed.erase(std::unique(closed.begin(), closed.end()), closed.end());
            for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
                ::close(pairs_[*it].first);
                ::close(pairs_[*it].second);
                pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
    }

    void accept(Mode mode) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        if (mode == Mode::Drop) {
            ::close(client);
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(serverPort_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        pairs_.emplace_back(client, server);
    }

    static bool sendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error rather than a SIGPIPE;
            // partial sends loop until all bytes are out.
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int serverPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<Mode> mode_{Mode::Forward};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::pair<int, int>> pairs_;
};

} // namespace quorvane::test
