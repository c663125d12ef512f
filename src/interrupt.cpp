#include "interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "error.hpp"

namespace torvane::interrupt {
namespace {

std::atomic<bool> flag{false};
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
    sigaction(SIGINT, &action, nullptr);
}

void record() noexcept {
    const int saved_errno = errno;
    flag.store(true);
    if (pipe_fds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = write(pipe_fds[1], &byte, 1);
    }
    errno = saved_errno;
}

bool pending() noexcept { return flag.load(); }

int wake_fd() noexcept { return pipe_fds[0]; }

void check() {
    if (pending()) {
        throw Interrupted{};
    }
}

void clear() noexcept {
    drain();
    flag.store(false);
}

}  // namespace torvane::interrupt
