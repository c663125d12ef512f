#pragma once

// The fleet run: a run whose --ilo selects more than one iLO of the
// settings file (fleet/selection.hpp) is many single runs, each by a
// torvane process of its own (fleet/runner.hpp), told as each ends and
// summed up (fleet/summary.hpp); and --list-ilos, which names the iLOs a
// selection selects and logs in nowhere.

#include <optional>
#include <string>

#include "options.hpp"

namespace torvane::fleet {

// How a fleet run, or --list-ilos, ended: its exit status, or the signal
// to end by (0: none).
struct Ending {
    int status = 0;
    int signal = 0;
};

// The fleet's part of the command line, before any single run: --list-ilos,
// and an --ilo that selects more than one iLO, are done here and their
// ending returned. A selection of exactly one iLO leaves it to the single
// run, `options.ilo` narrowed to its NAME; so does an --ilo that is a plain
// NAME, with nothing read. `malformed`: the parser's message where it
// refused the command line, a usage error here too.
std::optional<Ending> run(Options& options, const std::optional<std::string>& malformed);

}  // namespace torvane::fleet
