/*
 * Keeps the boot devices, override and power of each simulated system in step for two interfaces
 * that describe them differently. make_system names the devices once; reordering then moves whole
 * devices, so their names travel with them. An override set through either interface is written to
 * both one_time and boot. Delayed power changes wait in a transition until settle is called with a
 * late enough time, and reaching power on applies the pending settings once. Time comes in as an
 * argument, so nothing here waits.
 */
#include "sim/sim_state.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <openssl/rand.h>

namespace ilosim {
namespace {

using json = nlohmann::ordered_json;

// Accepts "Boot" and four hex digits: Boot000A passes, Boot10 and boot0001 do not. The length test
// comes first, so begin() + 4 stays in range.
bool is_reference(const json& id) {
    if (!id.is_string()) return false;
    const auto& text = id.get_ref<const std::string&>();
    return text.size() == 8 && text.starts_with("Boot") &&
           std::all_of(text.begin() + 4, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The format must take exactly one unsigned value; a result over 63 characters would be cut off.
std::string hex_name(const char* format, unsigned number) {
    char text[64];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

// Entries compare whole, as JSON values (member order aside).
bool same_entry(const json& a, const json& b) { return nlohmann::json(a) == nlohmann::json(b); }

}  // namespace

// Each byte gives two digits, high half first: 0x3f becomes "3f". A failing generator throws, so a
// predictable key is never returned.
std::string random_key() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (const unsigned char b : bytes) {
        key += digits[b >> 4];
        key += digits[b & 15];
    }
    return key;
}

SystemState make_system(std::string id, const json& entries, bool on) {
    SystemState system;
    system.id = std::move(id);
    system.on = on;
    // An entry's own "id" where it is a Boot#### not taken before, else the
    // first free Boot#### from 1000 on.
    std::set<std::string> used;
    // An empty string marks an entry that still needs a generated name.
    std::vector<std::string> references(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // All the entries' own ids are claimed before any name is generated. With ids Boot1000,
        // none and Boot1000, the first keeps its id and the others become Boot1001 and Boot1002.
        const json id_member = member(entries[i], "id");
        if (is_reference(id_member) && used.insert(id_member.get<std::string>()).second)
            references[i] = id_member.get<std::string>();
    }
    unsigned next = 0x1000;
    for (auto& reference : references) {
        while (reference.empty()) {
            const std::string candidate = hex_name("Boot%04X", next++);
            if (used.insert(candidate).second) reference = candidate;
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto place = static_cast<unsigned>(i);
        // The first entry gets option id "1" and Pci(0x1C,0x0), the eleventh "11" and
        // Pci(0x1C,0xA).
        system.devices.push_back({entries[i], references[i], std::to_string(place + 1),
                                  hex_name("PciRoot(0x0)/Pci(0x1C,0x%X)/Pci(0x0,0x0)", place)});
    }
    return system;
}

json SystemState::entries() const {
    json array = json::array();
    for (const auto& device : devices) array.push_back(device.entry);
    return array;
}

json SystemState::references() const {
    json array = json::array();
    for (const auto& device : devices) array.push_back(device.reference);
    return array;
}

// The pointers lead into devices, so they must not be kept across a reordering.
std::vector<const BootDevice*> SystemState::collection() const {
    std::vector<const BootDevice*> listed;
    for (const auto& device : devices) listed.push_back(&device);
    std::ranges::sort(listed, [](const BootDevice* a, const BootDevice* b) {
        // Compares as numbers, since as text "9" would sort above "10". The ids must be decimal,
        // as make_system writes them, or stoul throws.
        return std::stoul(a->option_id) > std::stoul(b->option_id);
    });
    return listed;
}

// A value that is not a string equals no reference and gives null. The pointer found leads into
// devices and does not outlast a change of that vector.
const BootDevice* SystemState::by_reference(const json& reference) const {
    const auto it = std::ranges::find_if(devices, [&](const BootDevice& d) { return reference == d.reference; });
    return it == devices.end() ? nullptr : &*it;
}

const BootDevice* SystemState::by_path(const json& path) const {
    const auto it = std::ranges::find_if(devices, [&](const BootDevice& d) { return path == d.path; });
    return it == devices.end() ? nullptr : &*it;
}

// The new order is built aside, so a refusal halfway leaves devices untouched.
bool SystemState::reorder_entries(const json& sent) {
    if (!sent.is_array() || sent.size() != devices.size()) return false;
    std::vector<BootDevice> reordered;
    std::vector<bool> taken(devices.size());
    for (const json& entry : sent) {
        // Skipping taken devices pairs each stored entry at most once: for stored A and B, a sent
        // A, A is refused, while two identical stored entries can both be matched.
        std::size_t i = 0;
        while (i < devices.size() && (taken[i] || !same_entry(devices[i].entry, entry))) ++i;
        if (i == devices.size()) return false;
        taken[i] = true;
        reordered.push_back(devices[i]);
        // The sent entry may order its members differently, so it replaces the stored one; the
        // reference, option id and path stay with the device.
        reordered.back().entry = entry;
    }
    devices = std::move(reordered);
    return true;
}

bool SystemState::reorder_references(const json& sent) {
    if (!sent.is_array() || sent.size() != devices.size()) return false;
    std::vector<BootDevice> reordered;
    std::vector<bool> taken(devices.size());
    for (const json& reference : sent) {
        const BootDevice* device = by_reference(reference);
        if (!device) return false;
        // by_reference points into devices, so the distance from its start is the index.
        const auto i = static_cast<std::size_t>(device - devices.data());
        // With equal sizes, every reference known and none repeated, the list must be a
        // permutation.
        if (taken[i]) return false;
        taken[i] = true;
        reordered.push_back(*device);
    }
    devices = std::move(reordered);
    return true;
}

// A, B, C becomes B, C, A. The size test keeps begin() + 1 valid for an empty list.
void SystemState::rotate() {
    if (devices.size() > 1) std::rotate(devices.begin(), devices.begin() + 1, devices.end());
}

// Mirrors the choice into boot so that Redfish shows it too. boot_next is cleared because the path
// now names the device; the mode stays as it was.
void SystemState::set_one_time(const json& sent, const BootDevice& device) {
    one_time = sent;
    boot.enabled = "Once";
    boot.target = "UefiTarget";
    boot.boot_next = nullptr;
    boot.uefi_target = device.path;
}

void SystemState::set_override(const BootOverride& wanted) {
    boot = wanted;
    // Only these two targets name a device; an unknown path or reference gives null.
    const BootDevice* device = boot.target == "UefiTarget"     ? by_path(boot.uefi_target)
                               : boot.target == "UefiBootNext" ? by_reference(boot.boot_next)
                                                               : nullptr;
    // Tested before the device, so a disabled override clears one_time even when it still names a
    // known device.
    if (boot.enabled == "Disabled" || boot.target == "None") {
        one_time = nullptr;
    } else if (device) {
        one_time = {{"device", "UEFI Target"},
                    {"uefi_device", member(device->entry, "device")},
                    {"uefi_device_id", member(device->entry, "id")}};
    } else {
        // Reached by targets that name no device, such as "Pxe", and by those whose device was not
        // found.
        one_time = {{"device", boot.target}};
    }
}

BootOverride SystemState::merged(BootOverride boot, const json& members) {
    const auto text = [&](const char* key, std::string& into) {
        // Values of another type are ignored and the old text stays. The two members below are
        // taken as they come, so a null there clears the old value.
        if (member(members, key).is_string()) into = members[key].get<std::string>();
    };
    text("BootSourceOverrideEnabled", boot.enabled);
    text("BootSourceOverrideTarget", boot.target);
    text("BootSourceOverrideMode", boot.mode);
    if (members.contains("BootNext")) boot.boot_next = members["BootNext"];
    if (members.contains("UefiTargetBootSourceOverride")) boot.uefi_target = members["UefiTargetBootSourceOverride"];
    return boot;
}

void SystemState::apply_boot(const json& members) {
    if (members.contains("BootOrder")) reorder_references(members["BootOrder"]);
    // A lone BootOrder must not reach set_override, which would replace a one_time kept as sent
    // with one derived from boot.
    if (std::ranges::any_of(override_members, [&](const char* key) { return members.contains(key); }))
        set_override(merged(boot, members));
}

void SystemState::settle(Clock::time_point now) {
    if (!transition || now < transition->until) return;
    // Read before the reset that discards it. A restart passes here with `on` already true and
    // still boots, which applies the pending settings.
    on = transition->to;
    transition.reset();
    if (on) boot_up();
}

std::string SystemState::power_state() const {
    if (transition) return transition->to ? "PoweringOn" : "PoweringOff";
    return on ? "On" : "Off";
}

// Toggles the settled power, not the one a transition heads for: pressed during PoweringOn from
// off, it turns the system on at once.
void SystemState::press_at_once() {
    transition.reset();
    on = !on;
    if (on) boot_up();
}

void SystemState::reset(const std::string& type, std::chrono::milliseconds delay, Clock::time_point now) {
    // Requests are judged by where the power is heading, so a button press during PoweringOn
    // starts a power-off. ForceRestart always starts a transition to on; "On" does so only when
    // heading off.
    const bool heading_on = transition ? transition->to : on;
    if (type == "PushPowerButton") {
        power_to(!heading_on, delay, now);
    } else if (type == "ForceRestart" || (type == "On" && !heading_on)) {
        power_to(true, delay, now);
    } else if ((type == "ForceOff" || type == "GracefulShutdown") && heading_on) {
        power_to(false, delay, now);
    }
}

void SystemState::power_to(bool to, std::chrono::milliseconds delay, Clock::time_point now) {
    transition = Transition{to, now + delay};
    // With no delay the transition is already due and ends within this call.
    settle(now);
}

void SystemState::boot_up() {
    if (pending.empty()) return;
    // pending is emptied before it is applied, so the same settings do not take effect again at
    // the next boot.
    const json members = std::exchange(pending, json::object());
    apply_boot(members);
}

SystemState* State::system(const std::string& id) {
    const auto it = std::ranges::find_if(systems, [&](const SystemState& s) { return s.id == id; });
    return it == systems.end() ? nullptr : &*it;
}

const RedfishSession* State::session_of_token(const std::string& token) const {
    const auto it = std::ranges::find_if(redfish_sessions, [&](const RedfishSession& s) { return s.token == token; });
    // An empty token never matches, whatever the sessions hold.
    return token.empty() || it == redfish_sessions.end() ? nullptr : &*it;
}

}  // namespace ilosim
