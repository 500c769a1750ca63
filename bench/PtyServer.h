#pragma once

// The load programs' stand-in for the matrix: a pseudo-terminal whose slave side the server under
// test opens ({PTY} in its command), the server started in a process group of its own, and both
// taken down again.

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
    // The matrix's side: what the server writes to the line is read here.
    int master() const { return master_; }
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
