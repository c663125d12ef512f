#pragma once

namespace torvane::console {

// Waits for one line on standard input and drops it. Wakes at once on
// SIGINT (throws interrupt::Interrupted); end of input is an Error.
void wait_for_line();

}  // namespace torvane::console
