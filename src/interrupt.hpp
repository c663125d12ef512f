#pragma once

namespace torvane::interrupt {

// Thrown where a wait notices that SIGINT arrived. It is not an Error: it
// unwinds the run to the one place that does the interrupt's work.
struct Interrupted {};

// Installs `handler` for SIGINT. The handler must only call record().
void install(void (*handler)(int));

// Async-signal-safe: notes the signal and wakes every wait through the
// self-pipe.
void record() noexcept;

// True once SIGINT arrived and until clear().
bool pending() noexcept;

// Readable while an interrupt is pending; waits poll it with their own fd.
// -1 before install().
int wake_fd() noexcept;

// Throws Interrupted when one is pending.
void check();

// Forgets a handled interrupt so that the interrupt's own logout can run; a
// later SIGINT is recorded again.
void clear() noexcept;

}  // namespace torvane::interrupt
