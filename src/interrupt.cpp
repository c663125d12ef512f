#include "interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "error.hpp"

namespace torvane::interrupt {
namespace {

std::atomic<int> last_signal{0};
int pipe_fds[2] = {-1, -1};

void drain() noexcept {
    char buf[64];
    while (pipe_fds[0] >= 0 && read(pipe_fds[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace

void install(void (*handler)(int)) {
    if (pipe_fds[0] < 0 && pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error("cannot create the interrupt pipe");
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
    for (const int signal_number : handled_signals) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

void record(int signal_number) noexcept {
    const int saved_errno = errno;
    last_signal.store(signal_number);
    if (pipe_fds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = write(pipe_fds[1], &byte, 1);
    }
    errno = saved_errno;
}

int pending() noexcept { return last_signal.load(); }

int wake_fd() noexcept { return pipe_fds[0]; }

void check() {
    if (const int signal_number = pending()) {
        throw Interrupted{signal_number};
    }
}

void clear() noexcept {
    drain();
    last_signal.store(0);
}

void die_by(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    std::_Exit(128 + signal_number);  // not reached unless the default is to ignore
}

}  // namespace torvane::interrupt
