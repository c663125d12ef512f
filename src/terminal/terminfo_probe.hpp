#pragma once

// The terminfo probe lives apart from dialog.cpp because <term.h> defines a
// macro for every capability name, `tab` and `back_tab` among them, which
// would break Key.

#include <string>

namespace torvane::terminal {

// Checks, without sending it anything, that the terminal type ($TERM) on `fd`
// can draw a full-screen dialog: newterm() itself already switches to the
// alternate screen, so the check must come first. False, with `reason` set,
// when the terminal cannot be used.
bool probe_terminal(int fd, std::string& reason);

}  // namespace torvane::terminal
