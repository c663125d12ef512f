#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <termios.h>

#include "error.hpp"

namespace torvane::terminal {

// The prompt's modes (echo off, or key by key) made from the operator's.
using PromptModes = std::function<termios(termios operator_modes)>;

// One prompt on the terminal `fd`, as the BSDs' and OpenSSH's passphrase
// prompt does it, so that job control never leaves it stopped for good nor
// the terminal in its modes:
//
// - each attempt takes the operator's modes in the foreground
//   (foreground_modes(), terminal/controlling_terminal.hpp): from the
//   background (`torvane &`) the terminal holds the shell's line-editor
//   modes, so the job first stops there (SIGTTOU) and the attempt starts
//   over after `fg`;
// - while an attempt is up, the handled signals (interrupt.hpp), SIGTSTP,
//   SIGTTIN, SIGTTOU and SIGCONT only record that they came, and cut the
//   wait short (interrupt::Catch: no handler touches the terminal, and a
//   caught SIGTTOU turns a change of modes from the background into an
//   interrupted call, never a stop);
// - then this flow writes `farewell`, puts the operator's modes back, puts
//   the previous handlers back and sends the recorded signal to itself, now
//   with its usual effect: a handled one ends the process (by default), a
//   stop stops it here with the terminal already as the operator had it;
// - after a stop (`fg`), the prompt starts over; so it does after SIGCONT
//   alone (a stop by SIGSTOP), its modes taken and set again before a key
//   is read.
//
// `attempt(fd, again)` writes the prompt (`again` when an earlier attempt
// wrote it) and reads the answer, with write_to_prompt() and read_input(),
// and returns false when they say that a signal came. Returns true when an
// attempt completed, false when the terminal refused the prompt's modes. A
// handled signal that the run-wide handler (interrupt::install) took throws
// interrupt::Interrupted. ControllingTerminal::prompt() is the usual way in.
bool run_prompt(int fd, const PromptModes& prompt_modes, std::string_view farewell,
                const std::function<bool(int fd, bool again)>& attempt);

// Writes all of `text` to the prompt's terminal `fd`: true then, false when
// a signal recorded by run_prompt cut it short. A failed write is an
// Error(`what_failed`: the reason) of `kind`.
bool write_to_prompt(int fd, std::string_view text, const std::string& what_failed,
                     ErrorKind kind = ErrorKind::internal);

// Waits until `fd` has input and reads it into `buffer`: what read() says
// (-1 with errno when it failed, 0 at the end of input), or nullopt when a
// signal recorded by run_prompt came first (even just before the wait began),
// or came just after the terminal hung up.
std::optional<ssize_t> read_input(int fd, char* buffer, std::size_t size);

}  // namespace torvane::terminal
