#pragma once

// How each iLO's run of a fleet run ended, and the status of the whole.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvane::fleet {

enum class Ended {
    unchanged,    // status 0, nothing changed (or, under --check, nothing would)
    changed,      // status 0 with a change made or a press sent; status 3: one would be
    not_applied,  // status 4: --verify found the change or press not carried out
    failed,       // any other status, or a signal: its document's error says why
    not_started,  // never started: the fleet run was interrupted first
};

// One iLO's ending, from its run's exit status (128 + N where signal N
// ended it) and its --json document.
Ended ended(int status, const nlohmann::ordered_json& document);

// The fleet run's exit status, from the exit statuses of the runs that
// ended (128 + N for signal N): 0 when every one ended with 0; otherwise the
// first of 1 (one failed), 4 (one was not carried out), 3 (one would
// change) that applies; 130 after an interrupt (`interrupted`), whatever
// the runs did.
int fleet_status(const std::vector<int>& statuses, bool interrupted);

}  // namespace torvane::fleet
