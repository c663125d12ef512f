/*
 * Compares the Boot members a plan expects with the resource read back, and names the result.
 */
#include "client/redfish/outcome.hpp"

namespace torvane::redfish {

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::applied: return "applied";
    case Outcome::pending: return "pending";
    case Outcome::did_not_stick: return "did_not_stick";
    }
    // Reached only by a value outside the enum.
    return "applied";
}

Verdict read_back(const Plan& plan, const nlohmann::ordered_json& resource) {
    const auto boot = resource.is_object() ? resource.find("Boot") : resource.end();
    Verdict result;
    for (const auto& [name, value] : plan.expected.items()) {
        // The tests run in this order so that at() is not reached for a missing member, which
        // counts as differing; a BootOrder must match in sequence too.
        const bool shown = boot != resource.end() && boot->is_object() && boot->contains(name) &&
                           boot->at(name) == value;
        if (!shown) {
            result.differs.push_back(name);
        }
    }
    result.outcome = !result.differs.empty()        ? Outcome::did_not_stick
                     : plan.lands == Lands::pending ? Outcome::pending
                                                    : Outcome::applied;
    return result;
}

}  // namespace torvane::redfish
