#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <termios.h>

#include "posix.hpp"

namespace torvane::terminal {

// The controlling terminal (/dev/tty), open for one dialog, prompt or
// question: they draw and ask there, never on standard output. It keeps the
// modes the operator had when it opened, and whoever changes them puts them
// back on every way out, a signal that ends the process included: a prompt
// through prompt() (terminal/prompt_session.hpp), the dialog through
// take_over().
class ControllingTerminal {
public:
    // Opens /dev/tty and reads its modes; usable() says whether it could.
    ControllingTerminal();
    // After take_over(): the operator's modes and the previous signal
    // handlers come back. Then the terminal closes.
    ~ControllingTerminal();
    ControllingTerminal(const ControllingTerminal&) = delete;
    ControllingTerminal& operator=(const ControllingTerminal&) = delete;

    bool usable() const { return unusable_reason_.empty(); }
    // "no controlling terminal" or "/dev/tty is not a terminal"; "" when usable.
    const std::string& unusable_reason() const { return unusable_reason_; }
    int fd() const { return tty_.get(); }
    const termios& operator_modes() const { return operator_modes_; }

    // One prompt in `modes` (run_prompt): the operator's modes come back
    // after it, around every signal and stop, each after a line feed.
    bool prompt(const termios& modes, const std::function<bool(int fd, bool again)>& attempt) const;

    // For the dialog, whose library changes the modes and the screen as it
    // goes: the operator's modes come back when this ends. Until then, while
    // the interrupt module does not take the handled signals yet (they would
    // wake the dialog's wait, and the unwinding restores), each of them
    // writes `farewell` (what leaves the screen), puts the operator's modes
    // back and ends the process the signal's default way. The handler does
    // only async-signal-safe work and its state is process-wide: one
    // terminal at a time may take over (the dialog and the prompts never
    // nest).
    void take_over(std::string_view farewell);

private:
    posix::Fd tty_;
    termios operator_modes_{};
    std::string unusable_reason_;
    bool taken_over_ = false;
    std::vector<std::pair<int, struct sigaction>> previous_handlers_;
};

}  // namespace torvane::terminal
