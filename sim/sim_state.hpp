// The one state that both front ends of the simulated iLO serve: the boot
// devices in their persistent order, the one-time boot, the power and the
// sessions of each interface. Whoever holds Server's lock may touch it.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ilosim {

using Clock = std::chrono::steady_clock;

// object[key], or null when it is no object or has no such member.
inline nlohmann::ordered_json member(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nlohmann::ordered_json() : *it;
}

// A boot device: the entry as the JSON interface reads and writes it, and
// the names the Redfish interface gives it, fixed when the server starts.
struct BootDevice {
    nlohmann::ordered_json entry;
    std::string reference;  // BootOptionReference, Boot####: the entry's "id" when it is one
    std::string option_id;  // the BootOption's Id: its place in the first order, from 1
    std::string path;       // UefiDevicePath
};

// The Boot members of a ComputerSystem that make up its override.
inline constexpr const char* override_members[] = {"BootSourceOverrideEnabled", "BootSourceOverrideTarget",
                                                   "BootSourceOverrideMode", "BootNext",
                                                   "UefiTargetBootSourceOverride"};

// The Redfish boot source override.
struct BootOverride {
    std::string enabled = "Disabled";  // Disabled, Once, Continuous
    std::string target = "None";
    std::string mode = "UEFI";
    nlohmann::ordered_json boot_next = nullptr;    // a BootOptionReference
    nlohmann::ordered_json uefi_target = nullptr;  // a UefiDevicePath
};

struct SystemState {
    std::string id;
    std::vector<BootDevice> devices;  // in persistent boot order
    // The JSON interface's one_time_boot, as it was sent there or as it
    // follows from `boot` when Redfish set it.
    nlohmann::ordered_json one_time = nullptr;
    BootOverride boot;
    bool on = true;  // the settled power
    struct Transition {
        bool to;
        Clock::time_point until;
    };
    std::optional<Transition> transition;  // a reset under way
    // The settings object's Boot members, applied at the next boot.
    nlohmann::ordered_json pending = nlohmann::ordered_json::object();

    // The entries as the JSON interface shows them.
    nlohmann::ordered_json entries() const;
    // BootOrder: the references in boot order.
    nlohmann::ordered_json references() const;
    // The devices in the BootOptions collection's order, which is not the
    // boot order: the first order, reversed.
    std::vector<const BootDevice*> collection() const;
    const BootDevice* by_reference(const nlohmann::ordered_json& reference) const;
    const BootDevice* by_path(const nlohmann::ordered_json& path) const;

    // The JSON interface's set_persistent_boot: false unless `sent` holds
    // the same entries (compared whole) in another order; they are kept as sent.
    bool reorder_entries(const nlohmann::ordered_json& sent);
    // Redfish's BootOrder: false unless `references` is a reordering.
    bool reorder_references(const nlohmann::ordered_json& references);
    // The first device goes last (the fault of an order changed between a
    // client's read and its write).
    void rotate();

    // The JSON interface's set_one_time_boot of `device`, kept as sent.
    void set_one_time(const nlohmann::ordered_json& one_time, const BootDevice& device);
    void set_override(const BootOverride&);
    // Applies Redfish Boot members already checked: BootOrder and the override's.
    void apply_boot(const nlohmann::ordered_json& boot);
    // `boot` with the members of `members` that change the override.
    static BootOverride merged(BootOverride boot, const nlohmann::ordered_json& members);

    // Ends a transition whose time has come; a boot applies the pending settings.
    void settle(Clock::time_point now);
    // On, Off, PoweringOn or PoweringOff (call settle first).
    std::string power_state() const;
    // The JSON interface's press: the power changes at once.
    void press_at_once();
    // A Redfish ResetType already checked; `delay` until the power settles.
    void reset(const std::string& type, std::chrono::milliseconds delay, Clock::time_point now);

private:
    void power_to(bool to, std::chrono::milliseconds delay, Clock::time_point now);
    void boot_up();
};

// 32 random hex digits: a session key or token.
std::string random_key();

// A system's devices named for Redfish from the entries of the JSON interface.
SystemState make_system(std::string id, const nlohmann::ordered_json& entries, bool on);

struct RedfishSession {
    std::string id, token, user;
};

struct State {
    std::vector<SystemState> systems;  // the first is the one the JSON interface serves
    std::set<std::string> json_sessions;
    std::string last_json_key;
    std::vector<RedfishSession> redfish_sessions;
    std::vector<std::string> redfish_tokens;  // every one handed out
    int next_session = 1;
    int next_task = 1;
    int order_races = 0;  // PATCHes still to find the order changed since it was read

    SystemState* system(const std::string& id);
    const RedfishSession* session_of_token(const std::string& token) const;
};

}  // namespace ilosim
