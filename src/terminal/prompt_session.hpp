#pragma once

#include <functional>
#include <string_view>

#include <termios.h>

namespace torvane::terminal {

// One prompt on the terminal `fd` in `prompt_modes` (echo off, or key by
// key), as the BSDs' and OpenSSH's passphrase prompt does it, so that job
// control never leaves it stopped for good:
//
// - while the prompt is up, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP,
//   SIGTTIN and SIGTTOU only record that they came, and cut the wait short
//   (no handler touches the terminal; a caught SIGTTOU turns a change of
//   modes from the background into an interrupted call, never a stop);
// - then this flow writes `farewell`, puts `operator_modes` back, puts the
//   previous handlers back and sends the recorded signal to itself, now with
//   its usual effect: a terminating one ends the process (by default), a
//   stop stops it here with the terminal already as the operator had it;
// - after a stop (`fg`), the prompt starts over, its modes set again before
//   a key is read; so it does after SIGCONT alone (a stop by SIGSTOP).
//
// `attempt(fd, again)` writes the prompt (`again` after a stop) and reads
// the answer; on EINTR it asks prompt_interrupted() and returns false when
// that says so. Returns true when an attempt completed, false when the
// terminal refused the prompt's modes. A terminating signal that the
// program's own handler (interrupt.hpp) took throws interrupt::Interrupted.
bool run_prompt(int fd, const termios& operator_modes, const termios& prompt_modes, std::string_view farewell,
                const std::function<bool(int fd, bool again)>& attempt);

// True once a signal recorded by run_prompt has come during this attempt.
bool prompt_interrupted() noexcept;

// Waits until `fd` has input: true then, false when a signal recorded by
// run_prompt came first (even just before the wait began). An attempt
// calls it before each read.
bool wait_for_input(int fd);

}  // namespace torvane::terminal
