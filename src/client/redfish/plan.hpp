#pragma once

// Where a boot change goes on a Redfish BMC, and what it sends, decided by
// what the system and its settings object advertise and hold, never by who
// made them: the persistent order through the settings object where the
// system names one, the one-time override where its properties are; only
// what changes, with what must travel along; nothing when it is so
// already. Pure: the resources as read in, the plan out.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace torvane::redfish {

// What a change asks for.
struct BootRequest {
    bool persistent = false;  // the order for good, else the next boot only
    // One boot of a standard override target ("Pxe", "BiosSetup", ...) in
    // place of a device (--target); never with `persistent`.
    std::optional<std::string> target{};
};

// The resource a change goes to.
enum class Resource { system, settings_object };

// Where an accepted change shows: on the system at once, or pending in the
// settings object until it is applied.
enum class Lands { applied, pending };

// A change worked out.
struct Plan {
    Resource resource = Resource::system;
    // The PATCH: {"Boot": {...}} with what changes and what must travel
    // with it; each value as read where it comes from the BMC.
    nlohmann::ordered_json body;
    bool changes = false;  // false: it is so already, and nothing needs sending
    // What the read-back of the resource must show: each Boot member named
    // with its value, those sent and those that must not have moved (the
    // override's mode as read).
    nlohmann::ordered_json expected;
    Lands lands = Lands::applied;
    // With `pending`, when it applies: the settings object's one supported
    // apply time, "OnReset" when it lists several with that one among them
    // (else the first; the body then asks for it), "next reset" when it
    // lists none.
    std::string applies;
};

// The link to the settings object that `system` names in its
// "@Redfish.Settings", as read; nullopt when it names none. Also what the
// body of a refused PATCH names at its top level, where a BMC answers a
// change of the system with the object to use instead (followed once).
std::optional<std::string> settings_object_of(const nlohmann::ordered_json& system);

// The plan of a change on `system` (as read), where `settings` is its
// settings object as read (nullopt when it names none, or it was not read).
// `positions` are the places in the system's BootOrder of the references
// chosen, the first of them the device of a one-time boot; `paths` the
// UefiDevicePath of each place's option ("" when unknown).
//
// The persistent order goes to the settings object when the system names
// one, planned from the order pending there when the object carries a
// BootOrder (a reference it lacks is refused: nothing is changed on a
// guess), else to the system: {"Boot": {"BootOrder": [...]}}, the
// references chosen first, the others in their order. It is so already
// when that order starts with them.
//
// The one-time override goes to the system, or to the settings object when
// that object carries the override's properties; the allowable values of
// those properties come from the resource it goes to, else from the other.
// It sets BootSourceOverrideEnabled "Once" (an Error where a list of
// allowed values leaves it out) and, for a device, UefiBootNext with its
// reference where allowed or where no list is given, else UefiTarget with
// its UefiDevicePath, else an Error naming what is allowed; for a target,
// that target as the BMC spells it (any case matches; one of those it
// allows, or without a list one of the standard ones, but never None,
// UefiTarget or UefiBootNext: an Error (usage) naming those allowed). The
// override's BootSourceOverrideMode travels with it as read when it is a
// string that the property's allowable values, if listed, hold; it stays
// out when null or not listed (an empty list: it cannot be written). It
// is so already when the override is "Once" to the same device or target.
Plan plan_for(const nlohmann::ordered_json& system, const std::optional<nlohmann::ordered_json>& settings,
              const std::vector<std::size_t>& positions, const BootRequest& request,
              const std::vector<std::string>& paths);

}  // namespace torvane::redfish
