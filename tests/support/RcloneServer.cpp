/*
 * Runs rclone serve as a child process for the copy tests and writes the config that names it. The
 * constructor makes the served folder, points RCLONE_CONFIG at the test's config file and calls
 * start. start forks rclone with its output in serve.log, polls that log for the address it
 * listens on, and only then writes the config with that port. stop kills and reaps the child, and
 * a later start asks for the port it remembered. AllCommandLines reads /proc so that tests can
 * look through every process's arguments.
 */
#include "tests/support/RcloneServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace quorvane::test {

namespace {

std::string obscured(const std::string& password) {
    std::string out;
    // The password goes in on standard input, as the user's own `rclone config` would take it.
    if (RunShell("printf '%s\\n' '" + password + "' | rclone obscure -", &out) != 0)
        throw std::runtime_error("rclone obscure failed");
    // The trailing line ends of the command's output are trimmed so that the pass line of the
    // config ends only once.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace

RcloneServer::RcloneServer(const std::string& kind) : kind_(kind) {
    served_ = dir_.str() + "/served";
    config_ = dir_.str() + "/rclone.conf";
    fs::create_directories(served_);
    setenv("RCLONE_CONFIG", config_.c_str(), 1);
    start();
}

RcloneServer::~RcloneServer() {
    // The destructor ends the server with SIGTERM and reaps it; only stop uses SIGKILL.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

void RcloneServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void RcloneServer::start() {
    const std::string log = dir_.str() + "/serve.log";
    // port_ is 0 on the first start, so the system picks a port; every later start asks for the
    // remembered one, so the remotes written into the config stay valid.
    const std::string addr = "127.0.0.1:" + std::to_string(port_);
    // "--dir-cache-time 0s": the tests change the served files behind the server's back.
    std::vector<std::string> argv = {"rclone", "serve", kind_, "--addr", addr, "--user", "q",
                                     "--cache-dir", dir_.str() + "/cache", "--config", config_,
                                     "--dir-cache-time", "0s", served_};
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    // O_TRUNC keeps the text of an earlier start from matching the regex with its old port;
    // O_CLOEXEC means only the copies made as descriptors 1 and 2 reach rclone.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // The server's password comes from its environment, never its command line: the tests
        // look for it in every process's command line.
        ::setenv("RCLONE_PASS", kPassword, 1);
        ::execvp("rclone", raw.data());
        ::_exit(127);
    }
    ::close(fd);
    // Ready once it says where it listens (port 0 the first time: the system picks one).
    const std::regex listening("127\\.0\\.0\\.1:([0-9]+)");
    // 3000 polls of 10 ms give the server about 30 seconds to report its address.
    for (int i = 0; i < 3000; ++i) {
        std::smatch m;
        const std::string text = ReadFile(log);
        // A line that still shows port 0 is not the real address, so it is skipped.
        if (std::regex_search(text, m, listening) && m[1] != "0") {
            port_ = std::stoi(m[1]);
            writeConfig();
            return;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // The child has already been reaped, so pid_ goes to -1 and neither stop nor the
            // destructor signals that process id again.
            pid_ = -1;
            throw std::runtime_error("rclone serve " + kind_ + " ended: " + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("rclone serve " + kind_ + " did not start");
}

void RcloneServer::writeConfig() {
    std::ofstream c(config_);
    c << "[" << kind_ << "test]\n";
    if (kind_ == "sftp")
        c << "type = sftp\nhost = 127.0.0.1\nport = " << port_ << "\nshell_type = none\n";
    else
        c << "type = webdav\nurl = http://127.0.0.1:" << port_ << "/\nvendor = other\n";
    // The password goes into the config only in its obscured form.
    c << "user = q\npass = " << obscured(kPassword) << "\n";
}

std::string RcloneServer::remote(const std::string& sub) const {
    return kind_ + "test:" + sub;
}

std::string RcloneServer::folder(const std::string& sub) const {
    return sub.empty() ? served_ : served_ + "/" + sub;
}

std::string AllCommandLines() {
    std::string all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        // An entry that is not a process has no cmdline to open and gives an empty line, which is
        // skipped.
        std::string line((std::istreambuf_iterator<char>(in)), {});
        for (char& c : line)
            if (c == '\0') c = ' ';
        if (!line.empty()) all += line + "\n";
    }
    return all;
}

} // namespace quorvane::test
