#include "terminal/prompt_session.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "interrupt.hpp"
#include "posix.hpp"
#include "terminal/controlling_terminal.hpp"

namespace torvane::terminal {
namespace {

constexpr std::array stop_signals = {SIGTSTP, SIGTTIN, SIGTTOU};

// The first recorded of the stop signals, 0 when none.
int recorded_stop() {
    for (const int signal_number : stop_signals) {
        if (interrupt::recorded(signal_number)) {
            return signal_number;
        }
    }
    return 0;
}

// Puts the modes back. A SIGTTOU means the shell has the terminal again
// (and its own modes on it): then there is nothing to put back.
void restore(int fd, const termios& modes) {
    while (::tcsetattr(fd, TCSADRAIN, &modes) != 0 && errno == EINTR && !interrupt::recorded(SIGTTOU)) {
    }
}

// One attempt in the prompt's modes, while its signals are caught: whether
// it completed. The operator's modes come back on every way out, after
// `farewell` unless it completed. `shown`: whether an attempt was made
// before (and its prompt written), set once this one is made.
bool attempt_once(int fd, const PromptModes& prompt_modes, std::string_view farewell,
                  const std::function<bool(int fd, bool again)>& attempt, bool& shown) {
    termios operator_modes{};
    if (!foreground_modes(fd, operator_modes)) {
        return false;  // in the background: SIGTTOU came, and stops the prompt until `fg`
    }
    const termios modes = prompt_modes(operator_modes);
    // TCSAFLUSH drops what was typed ahead: it was echoed, or could answer
    // a question not yet shown. Interrupted: a signal came.
    if (::tcsetattr(fd, TCSAFLUSH, &modes) != 0) {
        return false;
    }
    struct PutBack {
        int fd;
        const termios& modes;
        std::string_view farewell;
        bool done = false;
        ~PutBack() {
            if (!done) {
                [[maybe_unused]] auto n = ::write(fd, farewell.data(), farewell.size());
            }
            restore(fd, modes);
        }
    } put_back{fd, operator_modes, farewell};
    put_back.done = attempt(fd, std::exchange(shown, true));
    return put_back.done;
}

}  // namespace

bool write_to_prompt(int fd, std::string_view text, const std::string& what_failed, ErrorKind kind) {
    const int failure = posix::write_all(fd, text, interrupt::signal_came);
    if (failure != 0 && failure != EINTR) {
        throw Error(what_failed + ": " + std::strerror(failure), kind);
    }
    return failure == 0;
}

std::optional<ssize_t> read_input(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const interrupt::Wake wake = interrupt::wait_readable(fd);
        if (wake == interrupt::Wake::signal || (wake == interrupt::Wake::hung_up && interrupt::signal_after_hangup())) {
            return std::nullopt;
        }
        if (const ssize_t n = ::read(fd, buffer, size); n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

bool run_prompt(int fd, const PromptModes& prompt_modes, std::string_view farewell,
                const std::function<bool(int fd, bool again)>& attempt) {
    interrupt::check();
    for (bool shown = false;;) {
        bool done = false;
        int stop = 0;
        bool continued = false;
        {
            const interrupt::Catch signals({SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT});
            done = attempt_once(fd, prompt_modes, farewell, attempt, shown);
            stop = recorded_stop();
            continued = interrupt::recorded(SIGCONT);
        }
        if (const int ending = interrupt::pending()) {
            ::raise(ending);     // by default, the end of the process
            interrupt::check();  // else the run-wide handler took it: its way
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
