#pragma once

#include <optional>
#include <string>

namespace torvane::terminal {

// Asks for a password on the controlling terminal (/dev/tty) with echo off,
// as ssh and sudo do. Returns nullopt when there is no terminal. The
// terminal's modes come back on every way out, including the handled
// signals (interrupt.hpp) during the prompt, which then end the process the
// signal's default way; after Ctrl-Z and `fg` the prompt starts over with
// echo off (terminal/prompt_session.hpp).
std::optional<std::string> read_password(const std::string& prompt);

// Whether there is a terminal that read_password() can ask on.
bool has_terminal();

}  // namespace torvane::terminal
