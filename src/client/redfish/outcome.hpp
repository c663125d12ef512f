#pragma once

// What became of a boot change the BMC accepted, from the resource it went
// to as read back: applied (the system shows it), pending (the settings
// object shows it, to apply later), or did not stick (the read-back shows
// other values: a value refused after the answer, a mode that reverted).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "client/redfish/plan.hpp"

namespace torvane::redfish {

enum class Outcome { applied, pending, did_not_stick };

// The outcome's word in --json's "outcome": "applied", "pending",
// "did_not_stick".
std::string_view outcome_name(Outcome outcome);

struct Verdict {
    Outcome outcome = Outcome::applied;
    // With did_not_stick: the Boot members whose values read back differ
    // from the plan's expected ones ("BootSourceOverrideMode",
    // "BootOrder"), in the plan's order; a member missing counts.
    std::vector<std::string> differs;
};

// The outcome of `plan` given `resource`, the one it went to as read back:
// did_not_stick when any member of plan.expected reads otherwise in its
// "Boot", else where the plan lands.
Verdict read_back(const Plan& plan, const nlohmann::ordered_json& resource);

}  // namespace torvane::redfish
