#pragma once

#include <optional>
#include <string>

namespace torvane::terminal {

// Shows `text` (lines whose network parts have their controls escaped
// already: each line is made safe for the terminal's character set here,
// display.hpp) and asks `question` on the controlling terminal (/dev/tty),
// as ssh does about a new host key. The answer is read key by key: only
// "y" or "yes" (any case), then Enter, says yes; any other answer says no,
// and Esc or Ctrl-D say no at once. Returns nullopt when there is no
// terminal. Keys typed before the question are dropped, so that none can
// answer it. The terminal's modes come back on every way out; the handled
// signals (interrupt.hpp) end the process the signal's default way; after
// Ctrl-Z and `fg` the question is asked again (terminal/prompt_session.hpp).
std::optional<bool> ask_yes_no(const std::string& text, const std::string& question);

}  // namespace torvane::terminal
