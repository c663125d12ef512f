#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace torvane::terminal {

// A full-screen single-choice dialog drawn on the controlling terminal, never
// on standard output. Returns the index of the confirmed entry, or nullopt
// when the user cancels. The labels may come from the network: they are
// made safe for that terminal (display.hpp) before they are drawn.
//
// It opens on `preselected` (the first entry when there is none). Without a
// usable terminal (no /dev/tty, or a terminal type that cannot draw it) it
// does not fail: it answers `preselected` when there is one, and otherwise
// writes a one-line reason on standard error and counts as cancelled.
//
// When a signal arrives (SIGINT, SIGTERM, SIGHUP, SIGQUIT) it restores the
// terminal and throws interrupt::Interrupted.
std::optional<std::size_t> choose(const std::string& title, const std::string& text,
                                  const std::vector<std::string>& labels,
                                  std::optional<std::size_t> preselected = std::nullopt);

}  // namespace torvane::terminal
