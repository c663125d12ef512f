#pragma once

// The boot order as both interfaces read it, and the pieces of the change
// flow that are the same for both: the device dialog's entries, the
// entries that the options name, the order with some entries moved first.
// Pure: nothing here sends anything.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/exact_json.hpp"

namespace torvane {

using json = nlohmann::ordered_json;

// What an interface keeps of a read for its own next steps (a plan, a
// press), handed back to it with the read: nothing is parked between calls.
struct Detail {
    virtual ~Detail() = default;
};

// The boot-order document: decoded, which the code reasons with (names, ids,
// comparisons), and each entry of its "boot_devices" exactly as read, which
// is what goes back to the iLO and what the dump and --json show. On Redfish
// the document is made of what the system says: "boot_devices" in its
// BootOrder, each {"device": the option's DisplayName, "id": its
// reference}, then what the listing's document adds (`observed`).
struct BootOrder {
    json document;
    std::vector<ExactEntry> entries;
    // What the interface observes beyond the order ("power_state",
    // "boot_override"), as read; null where it observes nothing more.
    json observed{};
    std::shared_ptr<const Detail> detail{};  // the interface's own
};

// One entry of the device dialog: what identifies a boot device.
struct BootChoice {
    json device;             // display name, the match key
    json id;                 // any JSON value, sent back as read
    std::size_t position{};  // its place in "boot_devices", from 0
};

// What the change flow is asked for: the command line's part that it reads.
struct ChangeRequest {
    bool persistent = false;                 // move the entry to the top for good, else boot it once
    std::optional<std::string> device{};     // preselects the entry of this exact name
    std::optional<std::string> device_id{};  // preselects the entry of this id
    std::vector<std::string> order{};        // --order: the ids that go first, in this order (persistent only)
    std::optional<std::string> target{};     // --target: a standard target booted once, in place of a device
    bool check = false;                      // work the change out, send nothing
    bool verify = false;                     // read the change back
};

// A request that cannot be carried out as it stands, refused before
// anything is read: --order with a one-time change, or with --device or
// --device-id. The refusal, if any; check_change_request throws it as an
// Error (usage).
std::optional<std::string> change_request_refusal(const ChangeRequest& request);
void check_change_request(const ChangeRequest& request);

// Decodes an answer that must be a JSON object; `what` names the exchange in
// the error message. Refuses nesting deeper than any iLO answer has.
json decode_object(const std::string& body, const std::string& what);

// The document's "boot_devices" array, or an Error.
const json& boot_devices_of(const json& document);

// The device dialog's entries, one per boot device in order; an Error for an
// entry that is not an object or lacks "device" or "id".
std::vector<BootChoice> boot_tuples(const json& document);
// The listing's names: each boot device's "device", in order; an Error for
// an entry that is not an object or lacks "device" (an "id" is not needed).
std::vector<json> boot_device_names(const json& document);

// A device's name or id as the options name it: a text as it is, any other
// value as its JSON text.
std::string id_text(const json& value);

// The positions of the entries that --order's `ids` name, in its order (an
// id as --device-id takes it: a string id as its text, any other id as its
// JSON text; the first entry of an id). An Error (usage) for an id that
// names no entry or is given twice, listing the ids and names the iLO has,
// so that nothing is changed on a guess.
std::vector<std::size_t> order_positions(const std::vector<BootChoice>& tuples, const std::vector<std::string>& ids);

// The entry that --device (`name`: an exact "device" text) and --device-id
// (`id`: a string id as its text, any other id as its JSON text) point at:
// the first that matches all that is given; nullopt when neither is given.
// An Error when nothing matches, since guessing could change the wrong
// device.
std::optional<std::size_t> preselected_device(const std::vector<BootChoice>& tuples,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& id);

// The whole document as one line of JSON, each boot device as read.
std::string document_text(const BootOrder& order);

// `devices` (decoded, or as read) with the entry at `position` moved to the
// front; every entry unchanged, the others in their order.
template <typename List>
List moved_to_top(List devices, std::size_t position) {
    if (position < devices.size()) {
        const auto chosen = devices.begin() + static_cast<std::ptrdiff_t>(position);
        std::rotate(devices.begin(), chosen, chosen + 1);
    }
    return devices;
}

// `devices` with the entries at `positions` first, in that order, and the
// others after them in their own order; every entry unchanged. Positions
// past the end are left out.
template <typename List>
List moved_to_front(const List& devices, const std::vector<std::size_t>& positions) {
    List moved = devices;  // of the same kind: an empty JSON array stays one
    moved.clear();
    std::vector<bool> taken(devices.size(), false);
    for (const std::size_t position : positions) {
        if (position < devices.size() && !taken[position]) {
            moved.push_back(devices[position]);
            taken[position] = true;
        }
    }
    for (std::size_t position = 0; position < devices.size(); ++position) {
        if (!taken[position]) {
            moved.push_back(devices[position]);
        }
    }
    return moved;
}

// The one rule of a change: sent unless under --check, or when it changes
// nothing and the request names the devices (--device, --device-id,
// --order), so that a script's runs stay idempotent. Chosen in the dialog,
// it is sent as it stands.
bool change_to_send(const ChangeRequest& request, bool changes);

// Whether the order starts with the entries at `positions`, in that order.
bool starts_with(const std::vector<std::size_t>& positions);

}  // namespace torvane
