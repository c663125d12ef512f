/*
 * Keeps /dev/tty open and saves its modes through foreground_modes() for the destructor to write
 * back, while prompt() hands its terminal work to run_prompt().
 */
#include "terminal/controlling_terminal.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace torvane::terminal {

ControllingTerminal::ControllingTerminal() : tty_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {
    termios modes{};
    if (!tty_.valid()) {
        unusable_reason_ = "no controlling terminal";
    } else if (::tcgetattr(tty_.get(), &modes) != 0) {
        unusable_reason_ = "/dev/tty is not a terminal";
    }
}

ControllingTerminal::~ControllingTerminal() {
    // Repeats only when a signal interrupts the call; any other error ends the loop. This runs
    // before tty_ is destroyed, so the descriptor is still open.
    while (operator_modes_ && ::tcsetattr(tty_.get(), TCSADRAIN, &*operator_modes_) != 0 && errno == EINTR) {
    }
}

bool ControllingTerminal::prompt(const PromptModes& prompt_modes,
                                 const std::function<bool(int fd, bool again)>& attempt) const {
    return run_prompt(tty_.get(), prompt_modes, "\n", attempt);
}

void ControllingTerminal::take_modes() {
    // On failure operator_modes_ keeps its previous state; if that is empty, the destructor
    // restores nothing.
    if (termios modes{}; foreground_modes(tty_.get(), modes)) {
        operator_modes_ = modes;
    }
}

bool foreground_modes(int fd, termios& modes) {
    if (::tcgetpgrp(fd) != ::getpgrp() && ::tcdrain(fd) != 0) {
        return false;
    }
    return ::tcgetattr(fd, &modes) == 0;
}

}  // namespace torvane::terminal
