/*
 * Turns the limits of a Redfish run into checks that throw once one is passed. The deadline is
 * fixed once, at the start, and each exchange gets a share of what is left; kept bytes add up in
 * the same RunBounds across collections. The time waited is only read here, so the code that waits
 * has to add it.
 */
#include "client/redfish/bounds.hpp"

#include <algorithm>
#include <string>

#include "error.hpp"
#include "limits.hpp"

namespace torvane::redfish {

using std::chrono::milliseconds;

RunBounds bounds_from(std::chrono::steady_clock::time_point start) { return {start + limits::run_time_limit}; }

long exchange_limit_ms(const RunBounds& bounds, std::chrono::steady_clock::time_point now) {
    // The cast drops fractions, so less than a whole millisecond left counts as time up, and a
    // limit of 0 is not returned for what remains.
    const auto left = std::chrono::duration_cast<milliseconds>(bounds.deadline - now);
    if (left <= milliseconds(0)) {
        throw Error("the run's exchanges with the BMC took longer than " + std::string(limits::run_time_limit_shown) +
                        " in all; nothing more is sent",
                    ErrorKind::timeout);
    }
    return std::min<milliseconds>(left, limits::time_limit).count();
}

milliseconds retry_budget_left(const RunBounds& bounds) {
    // Waits may overshoot the budget; the result is then 0, not negative.
    return std::max(milliseconds(0), milliseconds(limits::retry_budget) - bounds.waited);
}

void check_members(std::string_view collection, std::size_t listed) {
    if (listed > limits::max_collection_members) {
        throw Error("the BMC's collection " + std::string(collection) + " lists more than " +
                        std::string(limits::max_collection_members_shown) + " members; refused",
                    ErrorKind::answer);
    }
}

void count_kept(RunBounds& bounds, const nlohmann::ordered_json& member, std::string_view collection) {
    // Counts the member's compact JSON text. The replace handler keeps invalid UTF-8 from throwing
    // here, and the sum is stored before the check, so once it is past the limit later calls throw
    // too.
    bounds.kept_bytes += member.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size();
    if (bounds.kept_bytes > limits::max_kept_bytes) {
        throw Error("the members of the BMC's collection " + std::string(collection) + " hold more than " +
                        std::string(limits::max_kept_shown) + " of what torvane keeps of them; refused",
                    ErrorKind::answer);
    }
}

nlohmann::ordered_json kept_fields(const nlohmann::ordered_json& resource,
                                   std::initializer_list<std::string_view> names) {
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    if (!resource.is_object()) {
        return kept;
    }
    // Walking the resource, not the names, keeps the resource's own order; a name it lacks is left
    // out rather than set to null.
    for (const auto& [name, value] : resource.items()) {
        if (std::ranges::find(names, name) != names.end()) {
            kept[name] = value;
        }
    }
    return kept;
}

nlohmann::ordered_json kept_option(const nlohmann::ordered_json& option) {
    return kept_fields(option, {"@odata.id", "Id", "BootOptionReference", "DisplayName", "UefiDevicePath"});
}

}  // namespace torvane::redfish
