#pragma once

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <poll.h>

namespace torvane::interrupt {

// Thrown where a wait notices that a signal arrived: SIGINT (the operator's
// Ctrl-C) or one of the signals that end the run (SIGTERM, SIGHUP,
// SIGQUIT). It is not an Error: it unwinds the run, restoring the terminal
// on the way, to the one place that does the signal's work.
struct Interrupted {
    int signal;
};

// The signals that end the run: from install() on, and within a Catch
// before it, they are recorded and turned into Interrupted.
inline constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The run-wide handlers of the handled signals, except one that the parent
// set to be ignored (nohup, a shell's background job). Each handler only
// records the signal and writes a byte in the one self-pipe, which wakes
// whatever waits.
void install();

// For its lifetime, the handled signals (whether or not install() ran) and
// `also` are caught the same way, each unless ignored; then the previous
// handlers come back, and what `also` recorded is forgotten. A handled
// signal stays pending. Scopes do not nest: a dialog, or a prompt.
class Catch {
public:
    explicit Catch(std::initializer_list<int> also);
    ~Catch();
    Catch(const Catch&) = delete;
    Catch& operator=(const Catch&) = delete;

private:
    std::vector<int> also_;
    std::vector<std::pair<int, struct sigaction>> previous_;
};

// Async-signal-safe, what every handler calls: notes the signal and wakes
// the waits through the self-pipe.
void record(int signal_number) noexcept;

// The handled signal that arrived last and was not cleared since; 0 when none.
int pending() noexcept;

// Whether `signal_number` was recorded (and not taken or forgotten since).
bool recorded(int signal_number) noexcept;

// As recorded(), and forgets it: for a signal that a Catch takes, such as
// SIGWINCH.
bool take(int signal_number) noexcept;

// Whether any signal was recorded and not dealt with: what ends a wait.
bool signal_came() noexcept;

enum class Wake {
    ready,      // `fd` has input
    hung_up,    // the other end is gone (or `fd` failed): a read tells what is left
    timed_out,  // the deadline passed
    signal,     // a signal was recorded, even just before the wait began
};

// Waits until one of the above. A signal wins over input.
Wake wait_readable(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The same wait over several descriptors (each polled for POLLIN; -1 is
// skipped): ready when one of them has input or hung up, their revents
// then saying which. A signal still wins, but the revents that the same
// wait saw are kept.
Wake wait_any(std::span<pollfd> fds, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// After a terminal hung up (a wait saw hung_up, or a read its end): the
// kernel wakes the terminal's readers just before it sends SIGHUP to the
// session, so that signal may still be on its way. Whether a handled
// signal came, waiting a moment for it.
bool signal_after_hangup();

// Readable while a recorded signal wakes the waits: for a wait of its own
// (libcurl's), which must then look at pending(). -1 before install() or a
// Catch.
int wake_fd() noexcept;

// Throws Interrupted when a handled signal is pending.
void check();

// Forgets a handled signal so that the logout that follows can run; a
// later signal is recorded again and abandons that logout.
void clear() noexcept;

// Ends the process the way `signal_number` does by default, so that a
// parent sees how it ended.
[[noreturn]] void die_by(int signal_number);

}  // namespace torvane::interrupt
