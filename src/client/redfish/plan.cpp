/*
 * Works out the change to send to a BMC for a boot request, without sending anything itself.
 * plan_for refuses a contradictory request, then picks persistent_plan, which rewrites the
 * BootOrder, or one_time_plan, which sets the one-time override. Both decide whether the change
 * goes to the system or to its settings object, and return a Plan with the body to send, the
 * values to expect on reading back, and whether anything differs from what is held now. The checks
 * throw an Error before a Plan exists, so a caller has nothing to send in that case.
 */
#include "client/redfish/plan.hpp"

#include <algorithm>
#include <cctype>

#include "client/redfish/members.hpp"
#include "error.hpp"
#include "secrets.hpp"
#include "text.hpp"

namespace torvane::redfish {
namespace {

using json = nlohmann::ordered_json;
using Values = std::optional<std::vector<std::string>>;

// The override targets a one-time boot of a device uses, and the one that
// is no boot: --target names none of them.
constexpr std::string_view not_targets[] = {"None", "UefiTarget", "UefiBootNext"};
// The standard targets, for a system that lists none.
const std::vector<std::string> standard_targets = {"Pxe",       "Floppy",      "Cd",      "Usb",       "Hdd",
                                                   "BiosSetup", "Utilities",   "Diags",   "UefiShell", "SDCard",
                                                   "UefiHttp",  "RemoteDrive", "Recovery"};

// The "Boot" object of `resource`, or an empty one.
const json& boot_of(const json* resource) {
    // Static because a reference to it is returned and has to outlive the call.
    static const json none = json::object();
    const json* boot = resource ? member(*resource, "Boot") : nullptr;
    return boot && boot->is_object() ? *boot : none;
}

// A property's "@Redfish.AllowableValues" in `boot`, its strings in order,
// each once; nullopt when it gives none.
Values allowed_in(const json& boot, const std::string& property) {
    const json* list = member(boot, property + "@Redfish.AllowableValues");
    // No list and an empty list differ: nullopt means the BMC states no limit, an empty list that
    // it allows nothing.
    if (!list || !list->is_array()) {
        return std::nullopt;
    }
    return strings_of(*list);
}

// Where the override is written, and the other resource that may say
// what its properties allow.
struct OverrideHome {
    json boot;
    json other;
    Values allowed(const std::string& property) const {
        // A list where the override is written wins even when it is empty; the other resource is
        // asked only when there is no list at all.
        const Values here = allowed_in(boot, property);
        return here ? here : allowed_in(other, property);
    }
    // As read where it is written, else in the other; null in neither.
    json value(const std::string& property) const {
        // A member that is present but null counts as found here, so the other resource's value
        // does not replace it.
        const json* here = member(boot, property);
        const json* there = member(other, property);
        return here ? *here : there ? *there : json(nullptr);
    }
    // As read where it is written; null when it is not there.
    json held(const std::string& property) const {
        // one_time_plan compares against this and not value(): a setting shown only by the other
        // resource still has to be written here.
        const json* here = member(boot, property);
        return here ? *here : json(nullptr);
    }
};

// When a change to the settings object applies, from the system's
// SupportedApplyTimes; where it lists several, `body` asks for the one
// named, so that what is told is what the BMC does.
std::string apply_time(const json& system, json& body) {
    // Adds to `body` at its top level, beside "Boot", so it must run after the body is built;
    // assigning the body later would lose the entry.
    const json* settings = member(system, "@Redfish.Settings");
    const json* times = settings ? member(*settings, "SupportedApplyTimes") : nullptr;
    std::vector<std::string> listed;
    for (const json& time : times && times->is_array() ? *times : json::array()) {
        if (time.is_string() && !has(listed, time.get<std::string>())) {
            listed.push_back(time.get<std::string>());
        }
    }
    // With no times listed nothing is asked for, and this text is only what the plan reports.
    if (listed.empty()) {
        return "next reset";
    }
    // ["Immediate", "OnReset"] gives "OnReset" and a request for it in the body; ["Immediate"]
    // alone gives "Immediate" and leaves the body as it is, there being nothing to choose.
    std::string chosen = has(listed, "OnReset") ? "OnReset" : listed.front();
    if (listed.size() > 1) {
        body["@Redfish.SettingsApplyTime"] = {{"ApplyTime", chosen}};
    }
    return chosen;
}

const json& order_of(const json& system) {
    const json* boot = member(system, "Boot");
    const json* order = boot ? member(*boot, "BootOrder") : nullptr;
    // A missing order throws even when the settings object has one, because positions are counted
    // in the system's order.
    if (!order || !order->is_array()) {
        throw Error("the system has no Boot.BootOrder: this BMC does not show a boot order over Redfish",
                    ErrorKind::answer);
    }
    return *order;
}

// The reference at `position` of the system's BootOrder, as read.
const json& reference_at(const json& system, const std::vector<std::size_t>& positions, std::size_t place) {
    const json& order = order_of(system);
    // Two bounds are checked: that `positions` has an entry at `place`, and that this entry lies
    // inside the BootOrder. An empty `positions` therefore throws.
    if (place >= positions.size() || positions[place] >= order.size()) {
        throw Error("a change names no entry of the system's BootOrder");
    }
    return order[positions[place]];
}

Plan persistent_plan(const json& system, const std::optional<json>& settings,
                     const std::vector<std::size_t>& positions) {
    const json& current = order_of(system);
    const bool to_settings = settings_object_of(system).has_value();
    const json* pending = settings ? member(boot_of(&*settings), "BootOrder") : nullptr;
    // A change already waiting in the settings object is the starting point, so that this one adds
    // to it and does not undo it. Without a pending array the system's own order is used.
    const json& from = to_settings && pending && pending->is_array() ? *pending : current;
    json order = json::array();
    for (std::size_t place = 0; place < positions.size(); ++place) {
        const json& reference = reference_at(system, positions, place);
        // Positions index the system's order while `from` may be the pending one, so a chosen
        // reference can be absent there; it is refused, not added.
        if (std::ranges::find(from, reference) == from.end()) {
            throw Error("the order pending in the system's settings object leaves out " +
                            secrets::quoted(reference.dump()) + "; nothing was changed",
                        ErrorKind::answer);
        }
        order.push_back(reference);
    }
    // The chosen entries lead and the rest follow in the order they had. With the system at [A, B,
    // C], [B, A, C] pending and position 2 chosen, the result is [C, B, A].
    for (const json& reference : from) {
        if (std::ranges::find(order, reference) == order.end()) {
            order.push_back(reference);
        }
    }
    Plan plan;
    plan.resource = to_settings ? Resource::settings_object : Resource::system;
    plan.body = {{"Boot", {{"BootOrder", order}}}};
    // Measured against `from`, so an order that is already pending counts as no change.
    plan.changes = order != from;
    plan.expected = {{"BootOrder", order}};
    if (to_settings) {
        plan.lands = Lands::pending;
        // Has to follow the assignment of plan.body, which it may add to.
        plan.applies = apply_time(system, plan.body);
    }
    return plan;
}

// The target --target names, as the BMC spells it.
std::string matched_target(const Values& allowed, const std::string& asked) {
    std::vector<std::string> targets;
    // The filter applies to the BMC's list as well as the standard one, so naming "UefiBootNext"
    // is refused even where the system allows it.
    for (const std::string& target : allowed ? *allowed : standard_targets) {
        if (std::ranges::find(not_targets, target) == std::end(not_targets)) {
            targets.push_back(target);
        }
    }
    // Compares without regard to case, and the listed spelling is returned: "pxe" is sent as
    // "Pxe".
    const auto same = [&asked](const std::string& target) {
        return std::ranges::equal(target, asked, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    if (const auto found = std::ranges::find_if(targets, same); found != targets.end()) {
        return *found;
    }
    // Three cases: no list from the BMC, a list with nothing left after the filter, and a list
    // without the name asked for.
    const std::string listed = !allowed          ? "the standard targets are " + joined(targets, ", ")
                               : targets.empty() ? std::string("the system allows none")
                                                 : "the system allows " + secrets::quoted(joined(targets, ", "));
    throw Error("--target \"" + asked + "\": " + listed + "; nothing was sent", ErrorKind::usage);
}

// The override's target and device members for the device at `position`.
json device_override(const OverrideHome& home, const json& reference, const std::string& path) {
    const Values targets = home.allowed("BootSourceOverrideTarget");
    // UefiBootNext is preferred, and also assumed when the BMC lists no targets. It needs only the
    // boot order's reference, where UefiTarget needs a device path.
    if (!targets || has(*targets, "UefiBootNext")) {
        return {{"BootSourceOverrideTarget", "UefiBootNext"}, {"BootNext", reference}};
    }
    if (has(*targets, "UefiTarget") && !path.empty()) {
        return {{"BootSourceOverrideTarget", "UefiTarget"}, {"UefiTargetBootSourceOverride", path}};
    }
    const std::string why = has(*targets, "UefiTarget") ? "; UefiTarget needs the option's UefiDevicePath, which " +
                                                              secrets::quoted(reference.dump()) + " lacks"
                                                        : "";
    throw Error("the BMC cannot boot a chosen device once: its BootSourceOverrideTarget allows " +
                    secrets::quoted(joined(*targets, ", ")) + ", neither UefiBootNext nor UefiTarget" + why +
                    "; nothing was sent",
                ErrorKind::answer);
}

// The override's mode as read, where it travels with the override.
std::optional<json> travelling_mode(const OverrideHome& home) {
    const json mode = home.value("BootSourceOverrideMode");
    const Values allowed = home.allowed("BootSourceOverrideMode");
    // A mode the BMC shows but does not list as allowed is left out of the request; with no list,
    // any string mode goes along.
    if (!mode.is_string() || (allowed && !has(*allowed, mode.get<std::string>()))) {
        return std::nullopt;
    }
    return mode;
}

Plan one_time_plan(const json& system, const std::optional<json>& settings, const std::vector<std::size_t>& positions,
                   const BootRequest& request, const std::vector<std::string>& paths) {
    const json settings_boot = boot_of(settings ? &*settings : nullptr);
    // The settings object is used only if it shows both members the override needs; otherwise the
    // change goes to the system, even when a settings object exists.
    const bool to_settings = settings_object_of(system) && member(settings_boot, "BootSourceOverrideEnabled") &&
                             member(settings_boot, "BootSourceOverrideTarget");
    // The two resources swap roles here, so the helpers below look first where the override will
    // be written.
    const OverrideHome home{to_settings ? settings_boot : boot_of(&system),
                            to_settings ? boot_of(&system) : settings_boot};
    // Only a list without "Once" refuses the request; a BMC that gives no list is taken to accept
    // it.
    if (const Values enabled = home.allowed("BootSourceOverrideEnabled"); enabled && !has(*enabled, "Once")) {
        throw Error("the BMC does not allow a one-time boot: its BootSourceOverrideEnabled allows " +
                        secrets::quoted(joined(*enabled, ", ")) + "; nothing was sent",
                    ErrorKind::answer);
    }
    json boot = {{"BootSourceOverrideEnabled", "Once"}};
    if (request.target) {
        boot["BootSourceOverrideTarget"] = matched_target(home.allowed("BootSourceOverrideTarget"), *request.target);
    } else {
        // `paths` is indexed by place in the BootOrder, like the value in `positions`, not by
        // place in `positions`. The 0 for an empty `positions` only avoids reading front(), since
        // reference_at then throws.
        const std::size_t position = positions.empty() ? 0 : positions.front();
        boot.update(
            device_override(home, reference_at(system, positions, 0), position < paths.size() ? paths[position] : ""));
    }
    Plan plan;
    // Computed before the mode joins `boot`: the mode is only repeated as read, and one found in
    // the other resource alone would otherwise count as a change.
    plan.changes = !std::ranges::all_of(boot.items(),
                                        [&home](const auto& item) { return home.held(item.key()) == item.value(); });
    plan.expected = boot;
    // The mode is expected unchanged even when travelling_mode leaves it out of the body, so
    // read_back can report one that reverted. With "UEFI" shown but only "Legacy" allowed, "UEFI"
    // is expected but not sent.
    if (const json mode = home.value("BootSourceOverrideMode"); mode.is_string()) {
        plan.expected["BootSourceOverrideMode"] = mode;
    }
    if (const auto mode = travelling_mode(home)) {
        boot["BootSourceOverrideMode"] = *mode;
    }
    plan.body = {{"Boot", boot}};
    if (to_settings) {
        plan.resource = Resource::settings_object;
        plan.lands = Lands::pending;
        plan.applies = apply_time(system, plan.body);
    }
    return plan;
}

}  // namespace

std::optional<std::string> settings_object_of(const json& system) {
    const json* settings = member(system, "@Redfish.Settings");
    // Gives nullopt as well when the link's "@odata.id" is missing or no string; both plans then
    // address the system.
    return settings ? link_of(*settings, "SettingsObject") : std::nullopt;
}

Plan plan_for(const json& system, const std::optional<json>& settings, const std::vector<std::size_t>& positions,
              const BootRequest& request, const std::vector<std::string>& paths) {
    // Checked first, so the contradiction is reported whatever the system's data looks like.
    if (request.target && request.persistent) {
        throw Error("--target boots a target once: leave out --persist (-p); nothing was sent", ErrorKind::usage);
    }
    if (request.persistent) {
        // Device paths are not passed on, since a boot order is made of references alone.
        return persistent_plan(system, settings, positions);
    }
    return one_time_plan(system, settings, positions, request, paths);
}

}  // namespace torvane::redfish
