#pragma once

// A program run for what it prints on standard output (a password
// manager's answer), as an operator's shell would run it in the foreground,
// and bounded like every read: in size, in time, and by the run's signals.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

namespace torvane::command {

enum class End {
    exited,       // it ended by itself: `status` is its exit status
    signalled,    // a signal ended it: `status` is the signal's number
    too_large,    // it printed more than the limit, and was stopped
    too_slow,     // it had not ended within the time, and was stopped
    not_started,  // it could not be run: `status` is the errno
};

struct Output {
    std::string text;  // what it printed on standard output, up to the limit and a little more
    End end = End::exited;
    int status = 0;
};

// Runs `argv` directly, never through a shell (a program named without a
// slash is looked for in PATH), with `environment` ("NAME=value" each):
// - its standard input is the controlling terminal where this process has
//   one and is in its foreground, /dev/null otherwise; its standard output
//   a pipe read here; its standard error this process's; it inherits no
//   other descriptor.
// - it runs in a process group of its own, which gets the terminal's
//   foreground while it runs, so that it can ask there (Ctrl-C then reaches
//   it alone; Ctrl-Z is ignored in it). The foreground comes back after,
//   with the terminal's modes as they were.
// Its whole process group is stopped (SIGTERM, then SIGKILL a second later)
// when it prints more than `limit` bytes, has not ended within `patience`,
// or this process gets one of interrupt::handled_signals: that signal is
// then thrown as interrupt::Interrupted once the group is gone.
// For its lifetime, SIGCHLD is not ignored: where the parent set it to be
// ignored, the default, since an ignored SIGCHLD leaves no exit to wait
// for. With an interrupt::Catch of SIGCHLD, each child's exit wakes a wait.
class ChildExits {
public:
    ChildExits();
    ~ChildExits();
    ChildExits(const ChildExits&) = delete;
    ChildExits& operator=(const ChildExits&) = delete;

private:
    struct sigaction previous_ {};
};

Output run(const std::vector<std::string>& argv, const std::vector<std::string>& environment, std::size_t limit,
           std::chrono::milliseconds patience);

}  // namespace torvane::command
