#pragma once

#include <csignal>

namespace torvane::interrupt {

// Thrown where a wait notices that a signal arrived: SIGINT (the operator's
// Ctrl-C) or one of the signals that end the run (SIGTERM, SIGHUP,
// SIGQUIT). It is not an Error: it unwinds the run, restoring the terminal
// on the way, to the one place that does the signal's work.
struct Interrupted {
    int signal;
};

// The signals the run turns into Interrupted once it is logged in.
inline constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs `handler` for the handled signals, except one that the parent
// set to be ignored (nohup, a shell's background job). The handler must
// only call record().
void install(void (*handler)(int));

// Async-signal-safe: notes the signal and wakes every wait through the
// self-pipe.
void record(int signal_number) noexcept;

// The signal that arrived and was not cleared since; 0 when none.
int pending() noexcept;

// Readable while a signal is pending; waits poll it with their own fd.
// -1 before install().
int wake_fd() noexcept;

// Throws Interrupted when a signal is pending.
void check();

// Forgets a handled signal so that the logout that follows can run; a
// later signal is recorded again and abandons that logout.
void clear() noexcept;

// Ends the process the way `signal_number` does by default, so that a
// parent sees how it ended.
[[noreturn]] void die_by(int signal_number);

}  // namespace torvane::interrupt
