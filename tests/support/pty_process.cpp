/*
 * Starts a program on pipes and, if wanted, a pseudo-terminal, and gathers what it writes in one
 * buffer per stream. Nothing reads in the background: output moves only while a wait runs pump(),
 * directly or through expect(). Each buffer has a mark that a match moves forward, so waits on one
 * stream have to follow the order in which its text arrives. wait() reaps the child, drains what
 * is left and keeps the result for later calls; the destructor kills and reaps a child that was
 * not waited for.
 */
#include "support/pty_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// The condition is evaluated just before the call, so errno still belongs to the call that failed.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

PtyProcess::PtyProcess(const std::string& program, const Setup& setup) {
    // Everything the child needs is built before fork: after it, the child
    // of this threaded process only calls async-signal-safe functions.
    std::vector<std::string> argv_text = setup.wrapper;
    argv_text.push_back(program);
    // With a wrapper {"/bin/a", "b"}, /bin/a is executed with the arguments b, program and then
    // args. execve searches no PATH, so the first word has to be a path.
    const std::string executable = argv_text.front();
    argv_text.insert(argv_text.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not change from here until execve.
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : setup.env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    // This list is the whole environment of the child; nothing is inherited from the test process.
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors out of the new program, and out of others started
    // meanwhile, whose copy of a writing end would hold back end-of-file. dup2 clears the flag on
    // the copies at 0, 1 and 2.
    check(pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
    int slave = -1;
    if (setup.terminal) {
        winsize size{setup.rows, setup.cols, 0, 0};
        check(openpty(&master_, &slave, nullptr, nullptr, &size) == 0, "openpty");
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        tcgetattr(master_, &initial_modes_);
        // The same descriptor under two names: screen_fd_ can be set to -1 to end polling while
        // master_ stays usable.
        screen_fd_ = master_;
    }
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int full_fd = setup.stdout_to == Stdout::dev_full ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;

    pid_ = fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        // Only a session leader without a controlling terminal can take one, so this has to
        // precede TIOCSCTTY.
        setsid();
        if (slave >= 0) {
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, STDIN_FILENO);
        } else {
            dup2(null_fd, STDIN_FILENO);
        }
        dup2(out_pipe[1], STDOUT_FILENO);
        if (setup.stdout_to == Stdout::dev_full) dup2(full_fd, STDOUT_FILENO);
        if (setup.stdout_to == Stdout::closed) close(STDOUT_FILENO);
        if (setup.stdout_to == Stdout::terminal && slave >= 0) dup2(slave, STDOUT_FILENO);
        dup2(setup.stderr_on_terminal && slave >= 0 ? slave : err_pipe[1], STDERR_FILENO);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        execve(executable.c_str(), argv.data(), envp.data());
        // _exit runs no exit handlers and flushes no buffers copied from the test process; 127 is
        // the shell's status for a command not found.
        _exit(127);
    }
    close(null_fd);
    if (full_fd >= 0) close(full_fd);
    if (slave >= 0) close(slave);
    // If the parent kept a writing end, its reads would never see end-of-file and the drain in
    // wait() would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

PtyProcess::~PtyProcess() {
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // screen_fd_ is left out because it is master_ or -1; closing both would close one descriptor
    // twice.
    for (int fd : {master_, out_fd_, err_fd_}) {
        if (fd >= 0) close(fd);
    }
}

// False means that no stream was left to poll. A time-out or an interrupted poll returns true, so
// callers keep their own deadline.
bool PtyProcess::pump(std::chrono::milliseconds limit) {
    // The pty master stays open after the program ends, so that its modes
    // can still be read; it is only no longer polled.
    struct Source {
        int* fd;
        std::string* buffer;
    } sources[] = {{&screen_fd_, &screen_}, {&out_fd_, &out_}, {&err_fd_, &err_}};
    pollfd fds[3];
    int count = 0;
    Source* polled[3];
    for (auto& source : sources) {
        if (*source.fd >= 0) {
            fds[count] = {*source.fd, POLLIN, 0};
            polled[count++] = &source;
        }
    }
    if (count == 0) return false;
    if (poll(fds, count, static_cast<int>(limit.count())) <= 0) return true;
    for (int i = 0; i < count; ++i) {
        // Any event counts, not just POLLIN, since a hang-up may be reported alone and has to be
        // read to find the end.
        if (fds[i].revents == 0) continue;
        char chunk[4096];
        const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        if (n > 0) {
            polled[i]->buffer->append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // A pty master reads EIO once the last slave is closed.
            if (*polled[i]->fd != master_) close(*polled[i]->fd);
            *polled[i]->fd = -1;
        }
    }
    return true;
}

bool PtyProcess::expect(const std::string& buffer, std::size_t& mark, const std::string& text,
                        std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (bool last_look = false;;) {
        const auto found = buffer.find(text, mark);
        if (found != std::string::npos) {
            // A 5-character match at 40 leaves the mark at 45, so the same text has to be written
            // again to match again. A failed wait leaves the mark alone.
            mark = found + text.size();
            return true;
        }
        if (last_look) return false;
        // Even out of time, take once what is ready now: output written to
        // this stream before the text just read from another may still be
        // unread, because one poll only reports what was ready when it woke.
        const auto left = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                     std::chrono::milliseconds(0), std::chrono::milliseconds(100));
        const bool streams_open = pump(left);
        // Waiting goes in slices of at most 100 ms; when the time is up or the streams are closed,
        // one more search covers what this pump brought.
        last_look = left.count() == 0 || !streams_open;
    }
}

bool PtyProcess::expect_screen(const std::string& text, std::chrono::milliseconds limit) {
    return expect(screen_, screen_mark_, text, limit);
}

bool PtyProcess::expect_stdout(const std::string& text, std::chrono::milliseconds limit) {
    return expect(out_, out_mark_, text, limit);
}

bool PtyProcess::expect_stderr(const std::string& text, std::chrono::milliseconds limit) {
    return expect(err_, err_mark_, text, limit);
}

void PtyProcess::type(const std::string& keys) {
    if (master_ >= 0) {
        // A short write counts as a failure, since the program would get only part of the keys.
        // Without a terminal the call does nothing.
        check(write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()), "write");
    }
}

void PtyProcess::signal(int number) { kill(pid_, number); }

void PtyProcess::resize(unsigned short rows, unsigned short cols) {
    winsize size{rows, cols, 0, 0};
    // Setting a new size on the master makes the kernel send SIGWINCH to the terminal's foreground
    // process group.
    ioctl(master_, TIOCSWINSZ, &size);
}

void PtyProcess::set_modes(const termios& modes) { tcsetattr(master_, TCSANOW, &modes); }

void PtyProcess::close_stdout() {
    pump(std::chrono::milliseconds(0));
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
}

void PtyProcess::hang_up() {
    if (master_ >= 0) close(master_);
    master_ = screen_fd_ = -1;
}

termios PtyProcess::modes() const {
    termios modes{};
    tcgetattr(master_, &modes);
    return modes;
}

Exit PtyProcess::wait(std::chrono::milliseconds limit) {
    // A child can be reaped only once, so later calls return the stored result.
    if (ended_) return exit_;
    const auto deadline = Clock::now() + limit;
    int raw = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) break;
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
            break;
        }
        // Reading while waiting keeps the program from blocking on a full pipe, in which case it
        // would never end.
        pump(std::chrono::milliseconds(20));
    }
    // The child is gone: take what is left in the pipes.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        pump(std::chrono::milliseconds(200));
    }
    // Takes only what is ready, without waiting for an end; the descriptor is copied again each
    // round because pump() may have set it to -1.
    for (pollfd fd{screen_fd_, POLLIN, 0}; screen_fd_ >= 0 && poll(&fd, 1, 0) > 0; fd.fd = screen_fd_) {
        pump(std::chrono::milliseconds(0));
    }
    ended_ = true;
    // A run killed at the limit therefore reports status -1 and SIGKILL.
    exit_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    exit_.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return exit_;
}

}  // namespace testing_support
