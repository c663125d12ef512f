#include "command.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "error.hpp"
#include "interrupt.hpp"
#include "posix.hpp"

namespace torvane::command {
namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped command gets between SIGTERM and SIGKILL: time for a
// password manager to put the terminal back.
constexpr std::chrono::milliseconds grace{1000};

// The controlling terminal, when this process has one and is in its
// foreground: the command's process group gets the foreground while it
// runs; then it comes back, with the modes as they were (a password manager
// stopped while it asked may have left them changed).
class Terminal {
public:
    Terminal() : tty_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        foreground_ = tty_.valid() && ::tcgetpgrp(tty_.get()) == ::getpgrp() && ::tcgetattr(tty_.get(), &modes_) == 0;
    }
    ~Terminal() {
        if (!given_) {
            return;
        }
        // From the background, as this process now is, only with SIGTTOU
        // blocked.
        sigset_t ttou, mask;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &mask);
        ::tcsetpgrp(tty_.get(), ::getpgrp());
        ::tcsetattr(tty_.get(), TCSANOW, &modes_);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The command's standard input: the terminal, or -1 for /dev/null.
    int input() const { return foreground_ ? tty_.get() : -1; }
    void give(pid_t group) {
        if (foreground_) {
            given_ = true;
            ::tcsetpgrp(tty_.get(), group);
        }
    }

private:
    posix::Fd tty_;
    termios modes_{};
    bool foreground_ = false;
    bool given_ = false;
};

// What the child needs, made ready before the fork: after it, only
// async-signal-safe calls.
struct Start {
    std::vector<char*> argv, envp;
    int input = -1;  // the terminal, or /dev/null
    bool terminal = false;
    int output = -1;    // the pipe's writing end
    int failure = -1;   // where a failed exec writes its errno (closed on exec)
    long open_max = 0;  // for the older kernels without close_range
};

[[noreturn]] void become_the_command(const Start& start) {
    ::setpgid(0, 0);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    if (start.terminal) {
        sigaction(SIGTTOU, &action, nullptr);
        ::tcsetpgrp(start.input, ::getpid());  // as the parent does: whichever comes first
    }
    // Ctrl-Z would stop it where nobody waits for that: ignored.
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = SIG_DFL;
    sigaction(SIGTTOU, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);  // ignored by torvane, not by the command
    if (::dup2(start.input, STDIN_FILENO) < 0 || ::dup2(start.output, STDOUT_FILENO) < 0) {
        const int error = errno;
        [[maybe_unused]] auto written = ::write(start.failure, &error, sizeof error);
        ::_exit(127);
    }
    // Whatever else is open here (a socket a library left open without
    // close-on-exec) is closed by the exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < start.open_max; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::execvpe(start.argv[0], start.argv.data(), start.envp.data());
    const int error = errno;
    [[maybe_unused]] auto written = ::write(start.failure, &error, sizeof error);
    ::_exit(127);
}

// Whether `pid` has ended; then `status` says how.
bool reaped(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

// The command's whole process group, stopped: SIGTERM, a moment for it to
// put the terminal back, then SIGKILL for whatever is left of the group.
void stop(pid_t pid) {
    ::kill(-pid, SIGTERM);
    int status = 0;
    const auto until = Clock::now() + grace;
    while (!reaped(pid, status) && Clock::now() < until) {
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void cannot(const std::string& what) {
    throw Error("cannot " + what + " for the password command: " + std::strerror(errno), ErrorKind::internal);
}

// A pipe, both ends closed on exec.
std::pair<posix::Fd, posix::Fd> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        cannot("make a pipe");
    }
    return {posix::Fd(ends[0]), posix::Fd(ends[1])};
}

// The errno of an exec that failed, as the child wrote it, once it has
// exec'd or ended; 0 when it started.
int exec_error(const posix::Fd& failure) {
    int error = 0;
    ssize_t told = 0;
    while ((told = ::read(failure.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return told == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// What the pipe holds now, added to `text`; false once `text` is more
// than `limit`. `closed` is set when the pipe has no more to give.
bool take_output(const posix::Fd& out, std::string& text, std::size_t limit, bool& closed) {
    char buffer[4096];
    while (!closed) {
        const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > limit) {
                return false;
            }
            continue;
        }
        closed = n == 0 || (errno != EAGAIN && errno != EINTR);
        break;
    }
    return true;
}

// The command's output until it ends, within `limit` and `patience`; a
// signal of the run stops it and ends the run.
Output collect(pid_t pid, const posix::Fd& out, std::size_t limit, std::chrono::milliseconds patience) {
    ::fcntl(out.get(), F_SETFL, O_NONBLOCK);
    Output output;
    bool closed = false;
    int status = 0;
    const auto deadline = Clock::now() + patience;
    for (;;) {
        if (const int signal_number = interrupt::pending()) {
            stop(pid);
            throw interrupt::Interrupted{signal_number};
        }
        interrupt::take(SIGCHLD);
        const bool ended = reaped(pid, status);
        // Read after the exit is seen, so that all it wrote is taken.
        if (!take_output(out, output.text, limit, closed)) {
            stop(pid);
            output.end = End::too_large;
            return output;
        }
        if (ended) {
            break;
        }
        if (interrupt::wait_readable(closed ? -1 : out.get(), deadline) == interrupt::Wake::timed_out) {
            stop(pid);
            output.end = End::too_slow;
            return output;
        }
    }
    // Whatever it left running in its group goes with it.
    ::kill(-pid, SIGKILL);
    if (WIFSIGNALED(status)) {
        output.end = End::signalled;
        output.status = WTERMSIG(status);
    } else {
        output.status = WEXITSTATUS(status);
    }
    return output;
}

}  // namespace

ChildExits::ChildExits() {
    ::sigaction(SIGCHLD, nullptr, &previous_);
    if (previous_.sa_handler == SIG_IGN) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(SIGCHLD, &fallback, nullptr);
    }
}

ChildExits::~ChildExits() { ::sigaction(SIGCHLD, &previous_, nullptr); }

Output run(const std::vector<std::string>& argv, const std::vector<std::string>& environment, std::size_t limit,
           std::chrono::milliseconds patience) {
    if (argv.empty()) {
        return {"", End::not_started, ENOENT};
    }
    auto [out, out_writer] = make_pipe();
    auto [failure, failure_writer] = make_pipe();
    // The run's signals and the command's exit wake the wait. The terminal
    // goes back before the signals do: a signal that then ends the process
    // finds it as it was.
    const ChildExits child_exits;
    const interrupt::Catch signals({SIGCHLD});
    Terminal terminal;
    posix::Fd null_input(terminal.input() < 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1);
    const Start start{.argv = posix::pointers(argv),
                      .envp = posix::pointers(environment),
                      .input = terminal.input() >= 0 ? terminal.input() : null_input.get(),
                      .terminal = terminal.input() >= 0,
                      .output = out_writer.get(),
                      .failure = failure_writer.get(),
                      .open_max = ::sysconf(_SC_OPEN_MAX)};
    const pid_t pid = ::fork();
    if (pid < 0) {
        cannot("start a process");
    }
    if (pid == 0) {
        become_the_command(start);
    }
    ::setpgid(pid, pid);
    terminal.give(pid);
    out_writer.reset();
    failure_writer.reset();
    if (const int error = exec_error(failure)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {"", End::not_started, error};
    }
    return collect(pid, out, limit, patience);
}

}  // namespace torvane::command
