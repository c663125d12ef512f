/*
 * Turns asynchronous signals into something ordinary code can wait on and test. The handler sets a
 * flag for its signal and writes a byte to a self-pipe; waits poll that pipe beside the caller's
 * descriptors, then read the flags to learn what came. Handled signals also stay in a separate
 * "last" slot until clear() resets it, and check() turns that slot into an Interrupted. The flags
 * and the pipe are shared by the whole process, and the pipe is opened before the first handler is
 * put in place.
 */
#include "interrupt.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "error.hpp"

namespace torvane::interrupt {
namespace {

// What the handlers write; lock-free, so safe in a handler.
std::atomic<bool> seen[NSIG];
std::atomic<int> last_handled{0};
int pipe_fds[2] = {-1, -1};

bool is_handled(int signal_number) {
    return std::find(std::begin(handled_signals), std::end(handled_signals), signal_number) !=
           std::end(handled_signals);
}

extern "C" void on_signal(int signal_number) { record(signal_number); }

void open_pipe() {
    // Both install() and Catch come here, so the descriptor test keeps it to one pipe.
    // Non-blocking matters at both ends: a full pipe cannot stall the handler, and drain() stops
    // when the pipe is empty.
    if (pipe_fds[0] < 0 && ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error(std::string("cannot create the interrupt pipe: ") + std::strerror(errno));
    }
}

void drain() noexcept {
    char buf[64];
    while (pipe_fds[0] >= 0 && ::read(pipe_fds[0], buf, sizeof buf) > 0) {
    }
}

// Catches `signal_number` unless it is ignored; `previous` gets what was there.
void catch_signal(int signal_number, struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
    ::sigaction(signal_number, nullptr, &previous);
    // The old action is queried first, without setting anything, so that an ignored signal is
    // never caught, even briefly.
    if (previous.sa_handler != SIG_IGN) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

// Milliseconds from now to `deadline`, rounded up; -1 without one.
int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) {
        return -1;
    }
    // Rounding up keeps a remaining 0.4 ms from becoming 0, which would make the wait spin. The
    // cap means that a deadline 90 s away polls for 60,000 ms first; wait_any then goes round for
    // the rest.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

}  // namespace

void install() {
    open_pipe();
    for (const int signal_number : handled_signals) {
        struct sigaction previous {};
        catch_signal(signal_number, previous);
    }
}

Catch::Catch(std::initializer_list<int> also) : also_(also) {
    open_pipe();
    // Stale flags go before the handlers are set, so a signal caught from here on is kept. A
    // handled signal's flag is left alone, since it may still be pending.
    for (const int signal_number : also_) {
        if (!is_handled(signal_number)) {
            seen[signal_number] = false;
        }
    }
    const auto catch_one = [this](int signal_number) {
        auto& [number, previous] = previous_.emplace_back();
        number = signal_number;
        catch_signal(signal_number, previous);
    };
    std::for_each(std::begin(handled_signals), std::end(handled_signals), catch_one);
    std::for_each(also_.begin(), also_.end(), catch_one);
}

Catch::~Catch() {
    for (const auto& [signal_number, previous] : previous_) {
        ::sigaction(signal_number, &previous, nullptr);
    }
    for (const int signal_number : also_) {
        if (!is_handled(signal_number)) {
            seen[signal_number] = false;
        }
    }
    // Their bytes would keep waking a wait that does not drain the pipe
    // (libcurl's); a pending handled signal is still seen by pending().
    drain();
}

void record(int signal_number) noexcept {
    // The handler may run between a failed call and the interrupted code's look at errno, and
    // write() can change it.
    const int saved_errno = errno;
    // The flag is set before the byte is written, so whoever the byte wakes finds the flag.
    seen[signal_number] = true;
    if (is_handled(signal_number)) {
        last_handled = signal_number;
    }
    if (pipe_fds[1] >= 0) {
        const char byte = 1;
        // A failed write on a full pipe loses nothing: the bytes already there wake the wait.
        [[maybe_unused]] auto n = ::write(pipe_fds[1], &byte, 1);
    }
    errno = saved_errno;
}

int pending() noexcept { return last_handled; }

bool recorded(int signal_number) noexcept { return seen[signal_number]; }

// Reading and clearing in one atomic step keeps a signal that arrives in between from being lost.
bool take(int signal_number) noexcept { return seen[signal_number].exchange(false); }

bool signal_came() noexcept {
    return std::any_of(std::begin(seen), std::end(seen), [](const std::atomic<bool>& s) { return s.load(); });
}

Wake wait_any(std::span<pollfd> fds, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::vector<pollfd> polled(fds.begin(), fds.end());
    // The pipe goes last so that the indexes of `polled` and `fds` agree.
    polled.push_back({pipe_fds[0], POLLIN, 0});  // -1 is skipped
    for (;;) {
        // Flags are tested before polling because an earlier drain() may have taken the byte of a
        // signal still recorded.
        if (signal_came()) {
            return Wake::signal;
        }
        for (pollfd& one : polled) {
            one.events = POLLIN;
            one.revents = 0;
        }
        const int ready = ::poll(polled.data(), polled.size(), poll_timeout(deadline));
        if (ready < 0 && errno != EINTR) {
            throw Error(std::string("cannot wait for input: ") + std::strerror(errno));
        }
        if (polled.back().revents != 0) {
            drain();  // the flags say what came, read after the bytes were written
        }
        bool any = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            fds[i].revents = polled[i].revents;
            any = any || polled[i].revents != 0;
        }
        if (signal_came()) {
            return Wake::signal;
        }
        if (any) {
            return Wake::ready;
        }
        // A poll cut short by the 60 s cap also returns 0, so the clock decides whether the
        // deadline has passed.
        if (ready == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
            return Wake::timed_out;
        }
    }
}

Wake wait_readable(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
    pollfd one{fd, POLLIN, 0};
    const Wake wake = wait_any(std::span(&one, 1), deadline);
    if (wake != Wake::ready) {
        return wake;
    }
    // A hang-up wins even when input is left to read.
    return (one.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? Wake::hung_up : Wake::ready;
}

bool signal_after_hangup() {
    constexpr auto moment = std::chrono::milliseconds(250);
    return wait_readable(-1, std::chrono::steady_clock::now() + moment) == Wake::signal;
}

int wake_fd() noexcept { return pipe_fds[0]; }

void check() {
    // Throwing does not clear the signal: each later check() throws again until clear().
    if (const int signal_number = pending()) {
        throw Interrupted{signal_number};
    }
}

void clear() noexcept {
    drain();
    for (const int signal_number : handled_signals) {
        seen[signal_number] = false;
    }
    last_handled = 0;
}

void die_by(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    // A blocked signal would stay pending after raise() instead of ending the process.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    // The shell's convention for a death by signal: SIGINT, 2, gives 130.
    std::_Exit(128 + signal_number);  // not reached unless the default is to ignore
}

}  // namespace torvane::interrupt
