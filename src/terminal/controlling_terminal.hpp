#pragma once

#include <functional>
#include <optional>
#include <string>

#include <termios.h>

#include "posix.hpp"
#include "terminal/prompt_session.hpp"

namespace torvane::terminal {

// The controlling terminal (/dev/tty), open for one dialog, prompt or
// question: they draw and ask there, never on standard output. Whoever
// changes its modes takes the operator's first, in the foreground, and puts
// them back on every way out: a prompt through prompt()
// (terminal/prompt_session.hpp), the dialog through take_modes().
class ControllingTerminal {
public:
    // Opens /dev/tty and checks that it is a terminal; usable() says
    // whether it could.
    ControllingTerminal();
    // After take_modes(): the operator's modes come back. Then the terminal
    // closes.
    ~ControllingTerminal();
    ControllingTerminal(const ControllingTerminal&) = delete;
    ControllingTerminal& operator=(const ControllingTerminal&) = delete;

    bool usable() const { return unusable_reason_.empty(); }
    // "no controlling terminal" or "/dev/tty is not a terminal"; "" when usable.
    const std::string& unusable_reason() const { return unusable_reason_; }
    int fd() const { return tty_.get(); }

    // One prompt in the modes that `prompt_modes` makes of the operator's
    // (run_prompt): the operator's modes come back after it, around every
    // signal and stop, each after a line feed.
    bool prompt(const PromptModes& prompt_modes, const std::function<bool(int fd, bool again)>& attempt) const;

    // For the dialog, whose library changes the modes and the screen as it
    // goes: takes the operator's modes (foreground_modes()), which come back
    // when this closes.
    void take_modes();

private:
    posix::Fd tty_;
    std::string unusable_reason_;
    std::optional<termios> operator_modes_;
};

// The operator's modes of the terminal `fd`, read in the foreground: in the
// background (`torvane &`) the terminal holds the shell's, a line editor's
// (often without echo, or CR to NL). From there a call that changes nothing
// (tcdrain) gets the process group SIGTTOU, as any change of modes would:
// by default the process stops until `fg` and then reads them; where
// SIGTTOU is caught, false (the call was interrupted); where it is ignored,
// the modes as they are.
bool foreground_modes(int fd, termios& modes);

}  // namespace torvane::terminal
