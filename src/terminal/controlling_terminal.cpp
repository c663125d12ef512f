#include "terminal/controlling_terminal.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "interrupt.hpp"
#include "terminal/prompt_session.hpp"

namespace torvane::terminal {
namespace {

// What the signal handler needs, set before it is installed. Fixed-size so
// the handler touches no allocator.
struct SignalState {
    int fd = -1;
    termios saved{};
    std::array<char, 256> farewell{};
    std::size_t farewell_length = 0;
};
SignalState signal_state;

extern "C" void restore_and_reraise(int signal_number) {
    const SignalState& s = signal_state;
    if (s.farewell_length > 0) {
        [[maybe_unused]] auto n = ::write(s.fd, s.farewell.data(), s.farewell_length);
    }
    ::tcsetattr(s.fd, TCSANOW, &s.saved);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    // The signal stays blocked until this handler returns, then the default
    // action ends the process.
    ::raise(signal_number);
}

}  // namespace

ControllingTerminal::ControllingTerminal() : tty_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {
    if (!tty_.valid()) {
        unusable_reason_ = "no controlling terminal";
    } else if (::tcgetattr(tty_.get(), &operator_modes_) != 0) {
        unusable_reason_ = "/dev/tty is not a terminal";
    }
}

ControllingTerminal::~ControllingTerminal() {
    if (taken_over_) {
        ::tcsetattr(tty_.get(), TCSADRAIN, &operator_modes_);
    }
    // Before the terminal the handler writes to closes.
    for (const auto& [signal_number, previous] : previous_handlers_) {
        ::sigaction(signal_number, &previous, nullptr);
    }
}

bool ControllingTerminal::prompt(const termios& modes, const std::function<bool(int fd, bool again)>& attempt) const {
    return run_prompt(tty_.get(), operator_modes_, modes, "\n", attempt);
}

void ControllingTerminal::take_over(std::string_view farewell) {
    taken_over_ = true;
    if (interrupt::wake_fd() >= 0) {
        return;
    }
    signal_state.fd = tty_.get();
    signal_state.saved = operator_modes_;
    signal_state.farewell_length = std::min(farewell.size(), signal_state.farewell.size());
    std::memcpy(signal_state.farewell.data(), farewell.data(), signal_state.farewell_length);

    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigfillset(&action.sa_mask);  // one restore at a time, uninterrupted
    for (const int signal_number : interrupt::handled_signals) {
        struct sigaction previous {};
        ::sigaction(signal_number, &action, &previous);
        previous_handlers_.emplace_back(signal_number, previous);
    }
}

}  // namespace torvane::terminal
