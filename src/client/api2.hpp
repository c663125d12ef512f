#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/exact_json.hpp"
#include "client/interface.hpp"
#include "https_session.hpp"

namespace torvane {

using json = nlohmann::ordered_json;

// The boot-order document: decoded, which the code reasons with (names, ids,
// comparisons), and each entry of its "boot_devices" exactly as read, which
// is what goes back to the iLO and what the dump and --json show. On Redfish
// the document is made of what the system says: "boot_devices" in its
// BootOrder, each {"device": the option's DisplayName, "id": its
// reference}, then what the listing's document adds (`observed`).
struct BootOrder {
    json document;
    std::vector<ExactEntry> entries;
    // Redfish only: "power_state" and "boot_override" as read; null on the
    // JSON interface, which shows neither.
    json observed{};
};

// One entry of the device dialog: what identifies a boot device.
struct BootChoice {
    json device;             // display name, the match key
    json id;                 // any JSON value, sent back as read
    std::size_t position{};  // its place in "boot_devices", from 0
};

// Asks the user for one of the boot devices, opening on `preselected`;
// nullopt when none was chosen.
using DeviceDialog =
    std::function<std::optional<BootChoice>(const std::vector<BootChoice>&, std::optional<std::size_t> preselected)>;
// Shows the boot-order document that was read.
using OrderView = std::function<void(const BootOrder& current_order)>;

// What the change flow is asked for: the command line's part that it reads.
struct ChangeRequest {
    bool persistent = false;                 // move the entry to the top for good, else boot it once
    std::optional<std::string> device{};     // preselects the entry of this exact name
    std::optional<std::string> device_id{};  // preselects the entry of this id
    std::vector<std::string> order{};        // --order: the ids that go first, in this order (persistent only)
    bool check = false;                      // work the change out, send nothing
    bool verify = false;                     // read the change back (a one-time one on Redfish only)
};

// What a boot-order change did, or would do under --check.
struct BootChange {
    BootOrder before;   // as read
    BootChoice chosen;  // under --order, the first entry it lists
    // Under --order, the positions of the entries it lists, in its order;
    // empty otherwise, when the chosen entry alone goes first.
    std::vector<std::size_t> order;
    bool persistent = false;
    bool changes = false;  // the body worked out changes the boot settings
    bool checked = false;  // --check: worked out, not sent
    bool sent = false;     // sent, and the iLO accepted it
    // Under --verify: whether what was read back is what was sent (the
    // order with the chosen entry first and the others as they were, or on
    // Redfish the one-time override); nullopt where it was not read back.
    std::optional<bool> verified;
    // Redfish only: when the change takes effect, "now", or "next reset"
    // where the system names a settings object; "" on the JSON interface.
    std::string applies;
    bool accepted_only = false;  // Redfish: answered 202, accepted to be carried out
};

// What a press of the power button is asked for.
struct PressRequest {
    std::optional<std::string> power_state{};  // "On" or "Off": press only when it is not so already (Redfish)
    bool check = false;                        // with power_state: tell whether a press is needed; send none
    bool verify = false;                       // wait until the power state changes (Redfish)
    int wait_seconds = 30;                     // how long --verify waits
};

// What a press did. On the JSON interface only `pressed` is known.
struct PressOutcome {
    bool pressed = false;
    bool checked = false;            // --check: nothing was sent
    bool needed = false;             // --check: a press would be sent
    bool accepted_only = false;      // Redfish: answered 202
    bool power_state_read = false;   // Redfish: the power state was read before
    json before{};                   // Redfish: PowerState before the press, as read
    json after{};                    // Redfish, under --verify: PowerState at the end of the wait
    std::optional<bool> verified{};  // under --verify: the state changed (or is the one asked for) in time
    int waited_seconds = 0;          // how long --verify waited
};

// What became of the change requests of a run, kept by the client that
// sends them: a change may or may not have been carried out until its
// answer is in.
struct ChangeLedger {
    bool sent = false;      // a change request went out, whatever happened after
    bool in_doubt = false;  // one is out, and its answer has not come whole
    bool accepted = false;  // the iLO answered one with success

    // The answer of `send()`, a change request, with the account kept;
    // `success` says which statuses carry the change out.
    template <typename Send, typename Success>
    Response send(Send&& send, Success&& success) {
        sent = true;
        in_doubt = true;
        Response answer = send();
        in_doubt = false;
        accepted = accepted || success(answer.status);
        return answer;
    }
};

namespace redfish {
class Client;
}

// The iLO over one HTTPS session, through its JSON interface or, where the
// settings chose it, through DMTF Redfish (client/redfish.*): the same
// operations either way. Constructing it logs in; only logout() ends the
// iLO session (destroying the object sends nothing).
class iloApi {
public:
    // `waits` hears of exchanges that keep the run waiting, the login's included.
    iloApi(std::string url, std::string user, std::string password, const PeerTrust& trust = {}, WaitReport waits = {},
           const Interface& interface = {});
    ~iloApi();
    iloApi(const iloApi&) = delete;
    iloApi& operator=(const iloApi&) = delete;

    // The boot-order document, decoded whole, and its entries as read.
    BootOrder get_boot_order();

    // Reads the order, hands it to `show_order`, lets `choose_device` pick a
    // device (opening on the one the request names), then sends what the
    // interface's plan step works out. Under request.verify it reads the
    // change back: on the JSON interface a persistent one only.
    BootChange set_boot_order(const ChangeRequest& request, const OrderView& show_order,
                              const DeviceDialog& choose_device);

    // One momentary press of the power button; on Redfish, only when the
    // power state is not the one asked for, and watched under --verify.
    PressOutcome press_momentary(const PressRequest& request = {});

    Api api() const { return redfish_ ? Api::redfish : Api::json; }

    // Ends the iLO session and closes the HTTPS session.
    void logout();

    // The logout of a run that ends any other way (an error, the parser's
    // endings, a signal): at most once, within its own short limit, and
    // silent, since the error that ended the run is the one that matters.
    // Nothing when a logout was already sent.
    void logout_quietly() noexcept;

    bool logout_begun() const { return logout_begun_; }
    // True while a change (boot order, power button) is sent and its answer
    // has not come: a run abandoned then cannot know whether the iLO acted.
    bool change_in_doubt() const { return changes.in_doubt; }
    // True once a change request went out, whatever happened after.
    bool change_sent() const { return changes.sent; }
    // True once the iLO answered a change request with success, whatever
    // failed after (a read-back, the logout).
    bool change_accepted() const { return changes.accepted; }
    bool session_open() const { return session.is_open(); }
    // The secret that proves the session: the JSON interface's session key,
    // or Redfish's X-Auth-Token (as a JSON string).
    const json& session_key() const { return token; }

private:
    json get_token();
    std::string boot_order_text();
    Response post(const std::string& path, const json& body, Exchange exchange,
                  long limit_ms = HttpsSession::time_limit_ms, long finish_after_signal_ms = 0);
    bool read_back(const json& expected);
    Response send_change(const std::string& path, const std::string& body, Exchange exchange);

    std::string url;
    std::string user;
    std::string password;
    HttpsSession session;
    json token;  // null when the login answer carried no "session_key"
    bool logout_begun_ = false;
    ChangeLedger changes;
    std::unique_ptr<redfish::Client> redfish_;  // set where the settings chose Redfish
};

// The limit of the quiet logout: a dead iLO must not double the wait. A
// login whose answer is on its way when a signal arrives gets as long to
// finish, so that its session can be logged out.
inline constexpr long quiet_logout_limit_ms = 3'000;

// One line on standard error: a login given up after that wait may have
// left a session open on the iLO.
void tell_login_given_up();

// Decoding and building, kept apart from the session so that they can be
// tested and fuzzed on their own.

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

// The planning step of a change, before anything is sent: the entries at
// `positions` go to the top for good, in that order (request.persistent),
// or the entry at the first becomes the next boot's UEFI target.
struct BootPlan {
    std::string body;  // what goes to the iLO, every entry exactly as read
    bool changes;      // sending `body` changes the boot settings
    // Not under --check; nor when the request names the devices (--device,
    // --device-id, --order) and the order starts with them already, so that
    // a script's runs stay idempotent.
    bool send;
};
BootPlan plan_boot_change(const std::vector<ExactEntry>& entries, const std::vector<std::size_t>& positions,
                          const ChangeRequest& request, const json& token);

// A request that cannot be carried out as it stands, refused before
// anything is read: --order with a one-time change, or with --device or
// --device-id. The refusal, if any; check_change_request throws it as an
// Error (usage).
std::optional<std::string> change_request_refusal(const ChangeRequest& request);
void check_change_request(const ChangeRequest& request);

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

// What goes first under a change: --order's positions, else the chosen entry.
std::vector<std::size_t> first_positions(const BootChange& change);

json login_body(const std::string& user, const std::string& password);
json logout_body(const json& token);
// The bodies of a change, which carry entries, or their "device" and "id",
// exactly as read.
std::string persistent_boot_body(const std::vector<ExactEntry>& devices, const json& token);
std::string one_time_boot_body(const ExactEntry& first, const json& token);
std::string power_button_body(const json& token);

}  // namespace torvane
