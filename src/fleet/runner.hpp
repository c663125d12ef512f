#pragma once

// The runs of a fleet run: one torvane process per iLO, each a whole
// single run of its own, at most so many at once and never two at once for
// one BMC, read through pipes in one wait loop with the run's signals; the
// parent never speaks to a BMC. Single-threaded, as the rest of torvane.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace torvane::fleet {

struct Job {
    std::string name;                      // the iLO's NAME: its run's --ilo
    std::string bmc;                       // its host and port: two jobs of one BMC never run at once
    std::vector<std::string> environment;  // the run's whole environment, "NAME=value" each
};

// How a run ended, and what it wrote.
struct Finished {
    int status = 0;     // its exit status; 128 + N where signal N ended it
    int signal = 0;     // that N; 0 when it exited
    std::string out;    // its standard output: the --json document
    std::string err;    // its standard error, up to a bound
    bool whole = true;  // false: its standard output passed the bound, and the rest was dropped
};

struct Runs {
    std::string program;                 // the torvane to run (/proc/self/exe)
    std::vector<std::string> arguments;  // after the program name, before --ilo=NAME
    std::size_t at_once = 16;
    // Each run as it ends, in the order they end; false: start no more.
    std::function<bool(const Job&, Finished&&)> ended;
    // After the runs started or ended: how many run now.
    std::function<void(std::size_t running)> progress;
};

struct Stopped {
    // The handled signal (interrupt.hpp) that stopped the runs: SIGINT
    // when only Ctrl-C came, else the last other; 0 when none came.
    int signal = 0;
    std::vector<std::size_t> not_started;  // the jobs never started, by index, in order
};

// Runs `jobs` in their order, each as soon as the bound and its BMC allow:
// `runs.program` with `runs.arguments` and --ilo=NAME, in a session of its
// own (no controlling terminal), standard input /dev/null, standard output
// and error read here. A handled signal starts no more and is sent on to
// every run going (each ends as a single run does: its logout, its line
// about a change in doubt); every signal after it too. Returns once every
// run started has ended. Throws Error only where the wait itself fails.
Stopped run_all(const std::vector<Job>& jobs, const Runs& runs);

}  // namespace torvane::fleet
