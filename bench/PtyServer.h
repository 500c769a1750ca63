#pragma once

// The load programs' stand-in for the matrix: a pseudo-terminal whose slave side the server under
// test opens ({PTY} in its command), the server started in a process group of its own, and both
// taken down again.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// A TCP connection to `port` on the loopback address; -1 when it is refused.
inline int ConnectLoopback(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class PtyServer {
public:
    // Opens the terminal and starts `command` with {PTY} replaced by its slave path; check
    // started() afterwards.
    explicit PtyServer(std::string command) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const std::string slave = ::ptsname(master_);
        // One slave descriptor stays open, so that the master does not report EIO while the
        // server has the device closed.
        slaveKeep_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(slaveKeep_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slaveKeep_, TCSANOW, &tio);
        for (std::size_t at; (at = command.find("{PTY}")) != std::string::npos;)
            command.replace(at, 5, slave);
        server_ = ::fork();
        if (server_ == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PtyServer() {
        stop();
        if (slaveKeep_ >= 0) ::close(slaveKeep_);
        if (master_ >= 0) ::close(master_);
    }
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    bool started() const { return server_ > 0; }
    // The server's process (the command is run with exec, so its own).
    pid_t pid() const { return server_; }
    // The matrix's side: what the server writes to the line is read here.
    int master() const { return master_; }
    // Waits up to `bound` for the server to accept connections on the loopback `port`.
    bool waitUntilListening(unsigned short port, std::chrono::seconds bound) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const int fd = ConnectLoopback(port); fd >= 0) {
                ::close(fd);
                return true;
            }
            ::poll(nullptr, 0, 20); // retry interval while the server starts
        }
        return false;
    }
    // Ends the server and everything it started.
    void stop() {
        if (server_ <= 0) return;
        ::kill(-server_, SIGTERM);
        ::kill(server_, SIGTERM);
        ::waitpid(server_, nullptr, 0);
        server_ = -1;
    }

private:
    int master_ = -1;
    int slaveKeep_ = -1;
    pid_t server_ = -1;
};
