/*
 * Sorts the exit statuses of single runs: one run's into an Ended, its document settling status 0,
 * and those of a whole fleet into one status, the gravest winning.
 */
#include "fleet/status.hpp"

#include <algorithm>

namespace torvane::fleet {

Ended ended(int status, const nlohmann::ordered_json& document) {
    switch (status) {
    case 0: {
        const auto said = [&document](const char* member) {
            // value() throws on anything but an object, hence the check first; an absent member
            // becomes null, which is not true.
            return document.is_object() && document.value(member, nlohmann::ordered_json()) == true;
        };
        return said("changed") || said("pressed") ? Ended::changed : Ended::unchanged;
    }
    case 3: return Ended::changed;
    case 4: return Ended::not_applied;
    default: return Ended::failed;
    }
}

int fleet_status(const std::vector<int>& statuses, bool interrupted) {
    const auto any = [&statuses](auto condition) { return std::any_of(statuses.begin(), statuses.end(), condition); };
    if (interrupted) {
        return 130;
    }
    // Order is rank: 0, 3, 4 give 4; adding a 1 or 127 gives 1.
    if (any([](int status) { return status != 0 && status != 3 && status != 4; })) {
        return 1;
    }
    if (any([](int status) { return status == 4; })) {
        return 4;
    }
    return any([](int status) { return status == 3; }) ? 3 : 0;
}

}  // namespace torvane::fleet
