#include "terminal/prompt_session.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "interrupt.hpp"
#include "posix.hpp"

namespace torvane::terminal {
namespace {

constexpr auto& ending_signals = interrupt::handled_signals;
constexpr std::array stop_signals = {SIGTSTP, SIGTTIN, SIGTTOU};
// Stopped by anything else (SIGSTOP) the prompt learns only that it goes
// on, while the shell may have put echo on meanwhile: it starts over too.
constexpr std::array restart_signals = {SIGCONT};

volatile std::sig_atomic_t recorded[NSIG] = {};
// A byte per signal, so that a wait that began a moment after the signal
// came still ends at once.
int wake_pipe[2] = {-1, -1};

extern "C" void record(int signal_number) {
    const int saved_errno = errno;
    recorded[signal_number] = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe[1], "", 1);
    errno = saved_errno;
}

// The record-only handlers, for as long as it lives; the previous ones come
// back with it.
class RecordSignals {
public:
    RecordSignals() {
        for (auto& seen : recorded) {
            seen = 0;
        }
        if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_pipe[0] = wake_pipe[1] = -1;  // then a wait ends by EINTR alone
        }
        struct sigaction action {};
        action.sa_handler = record;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a wait ends with EINTR
        std::size_t i = 0;
        for (const int signal_number : ending_signals) {
            install(signal_number, action, previous_[i++]);
        }
        for (const int signal_number : stop_signals) {
            install(signal_number, action, previous_[i++]);
        }
        for (const int signal_number : restart_signals) {
            install(signal_number, action, previous_[i++]);
        }
    }
    ~RecordSignals() {
        std::size_t i = 0;
        for (const int signal_number : ending_signals) {
            ::sigaction(signal_number, &previous_[i++], nullptr);
        }
        for (const int signal_number : stop_signals) {
            ::sigaction(signal_number, &previous_[i++], nullptr);
        }
        for (const int signal_number : restart_signals) {
            ::sigaction(signal_number, &previous_[i++], nullptr);
        }
        for (int& end : wake_pipe) {
            if (end >= 0) {
                ::close(end);
            }
            end = -1;
        }
    }
    RecordSignals(const RecordSignals&) = delete;
    RecordSignals& operator=(const RecordSignals&) = delete;

private:
    // A signal that was ignored stays ignored: sent again, it would do
    // nothing, and the prompt would start over and over.
    static void install(int signal_number, const struct sigaction& action, struct sigaction& previous) {
        ::sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) {
            ::sigaction(signal_number, &action, nullptr);
        }
    }
    std::array<struct sigaction, std::size(ending_signals) + stop_signals.size() + restart_signals.size()> previous_{};
};

// The first recorded of `signals`, 0 when none.
template <typename Signals>
int first_recorded(const Signals& signals) {
    for (const int signal_number : signals) {
        if (recorded[signal_number]) {
            return signal_number;
        }
    }
    return 0;
}

// Puts the modes back. A SIGTTOU means the shell has the terminal again
// (and its own modes on it): then there is nothing to put back.
void restore(int fd, const termios& modes) {
    while (::tcsetattr(fd, TCSADRAIN, &modes) != 0 && errno == EINTR && !recorded[SIGTTOU]) {
    }
}

bool signal_came() noexcept {
    return first_recorded(ending_signals) != 0 || first_recorded(stop_signals) != 0 ||
           first_recorded(restart_signals) != 0;
}

// Waits until `fd` has input: true then, false when a signal recorded by
// run_prompt came first.
bool wait_for_input(int fd) {
    for (;;) {
        if (signal_came()) {
            return false;
        }
        pollfd ready[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (::poll(ready, wake_pipe[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
            return true;  // the read that follows reports what is wrong
        }
        if ((ready[0].revents != 0) && !signal_came()) {
            return true;
        }
    }
}

}  // namespace

bool write_to_prompt(int fd, std::string_view text, const std::string& what_failed, ErrorKind kind) {
    const int failure = posix::write_all(fd, text, signal_came);
    if (failure != 0 && failure != EINTR) {
        throw Error(what_failed + ": " + std::strerror(failure), kind);
    }
    return failure == 0;
}

std::optional<ssize_t> read_input(int fd, char* buffer, std::size_t size) {
    for (;;) {
        if (!wait_for_input(fd)) {
            return std::nullopt;
        }
        if (const ssize_t n = ::read(fd, buffer, size); n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

bool run_prompt(int fd, const termios& operator_modes, const termios& prompt_modes, std::string_view farewell,
                const std::function<bool(int fd, bool again)>& attempt) {
    for (bool again = false;; again = true) {
        bool done = false;
        int ending = 0;
        int stop = 0;
        bool continued = false;
        {
            const RecordSignals record_only;
            struct Restore {
                int fd;
                const termios& modes;
                std::string_view farewell;
                const bool& done;
                ~Restore() {
                    if (!done) {
                        [[maybe_unused]] auto n = ::write(fd, farewell.data(), farewell.size());
                    }
                    restore(fd, modes);
                }
            } const restore_on_the_way_out{fd, operator_modes, farewell, done};
            // TCSAFLUSH drops what was typed ahead: it was echoed, or could
            // answer a question not yet shown. Interrupted: a signal came.
            if (::tcsetattr(fd, TCSAFLUSH, &prompt_modes) == 0) {
                done = attempt(fd, again);
            }
            ending = first_recorded(ending_signals);
            stop = first_recorded(stop_signals);
            continued = first_recorded(restart_signals) != 0;
        }
        if (ending != 0) {
            ::raise(ending);     // by default, the end of the process
            interrupt::check();  // else the program's own handler took it: its way
            return false;
        }
        // One stop, even when several signals asked for it; none when the
        // shell has resumed the job already (the rest of it stopped while
        // this one was restoring the terminal), or this one would stop alone
        // with nobody to wake it.
        if (stop != 0 && !continued) {
            ::raise(stop);
        }
        if (done || (stop == 0 && !continued)) {
            return done;  // not done and not stopped: the terminal refused the modes
        }
    }
}

}  // namespace torvane::terminal
