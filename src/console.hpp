#pragma once

namespace torvane::console {

// Waits for one line on standard input and drops it. Wakes at once on any
// of the handled signals (throws interrupt::Interrupted); end of input is an
// Error.
void wait_for_line();

}  // namespace torvane::console
