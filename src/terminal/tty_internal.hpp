#pragma once

// Terminal plumbing shared by the dialog and the password prompt,
// implemented in tty.cpp. (The terminfo probe lives there rather than in
// dialog.cpp because <term.h> defines a macro for every capability name,
// `tab` and `back_tab` among them, which would break Key.)

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <termios.h>

namespace torvane::terminal {

// Both change the terminal's modes, and a signal that ends the process
// meanwhile must not leave the operator's shell without echo or inside the
// alternate screen. While this lives, each of `signals` writes `farewell` to
// `fd`, puts the `saved` modes back and then ends the process the signal's
// default way. The handler does only async-signal-safe work (write,
// tcsetattr, sigaction, raise). The destructor puts the previous handlers
// back.
//
// The handler's state is process-wide, so only one may live at a time (the
// dialog and the prompt never nest).
class RestoreOnSignal {
public:
    RestoreOnSignal(int fd, const termios& saved, std::string_view farewell, const std::vector<int>& signals);
    ~RestoreOnSignal();
    RestoreOnSignal(const RestoreOnSignal&) = delete;
    RestoreOnSignal& operator=(const RestoreOnSignal&) = delete;

private:
    std::vector<std::pair<int, struct sigaction>> previous_;
};

// Checks, without sending it anything, that the terminal type ($TERM) on `fd`
// can draw a full-screen dialog: newterm() itself already switches to the
// alternate screen, so the check must come first. Returns the bytes that
// leave the screen as endwin() would (attributes, keypad, cursor, alternate
// screen, mouse reports), for a signal handler that cannot call endwin();
// nullopt, with `reason` set, when the terminal cannot be used.
std::optional<std::string> probe_terminal(int fd, std::string& reason);

}  // namespace torvane::terminal
