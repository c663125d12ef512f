#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "https_session.hpp"
#include "options.hpp"

namespace torvane {

using json = nlohmann::ordered_json;

// One entry of the device dialog: what identifies a boot device.
struct BootChoice {
    json device;  // display name, the match key
    json id;      // any JSON value, sent back as read
};

// Asks the user for one of the boot devices; nullopt when none was chosen.
using DeviceDialog = std::function<std::optional<BootChoice>(const std::vector<BootChoice>&)>;

// The iLO's JSON interface over one HTTPS session. Constructing it logs in;
// only logout() ends the iLO session (destroying the object sends nothing).
class iloApi {
public:
    iloApi(std::string url, std::string user, std::string password, const PeerTrust& trust = {});

    // The boot-order document, decoded whole.
    json get_boot_order();

    // Reads the order, prints it on `out` as one line, lets `choose_device`
    // pick a device, then moves it to the top for good (options.persist) or
    // makes it the next boot's UEFI target. Returns the answer's body text.
    std::string set_boot_order(const Options& options, std::ostream& out, const DeviceDialog& choose_device);

    // One momentary press of the power button. Returns the answer's body text.
    std::string press_momentary();

    // Ends the iLO session and closes the HTTPS session. Returns the body text.
    std::string logout();

    bool logout_begun() const { return logout_begun_; }
    bool session_open() const { return session.is_open(); }
    const json& session_key() const { return token; }

private:
    json get_token();
    Response post(const std::string& path, const json& body);

    std::string url;
    std::string user;
    std::string password;
    HttpsSession session;
    json token;  // null when the login answer carried no "session_key"
    bool logout_begun_ = false;
};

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

// `devices` with the first entry whose "device" equals `name` moved to the
// front; every entry unchanged, the others in their order.
json moved_to_top(json devices, const json& name);

json login_body(const std::string& user, const std::string& password);
json logout_body(const json& token);
json persistent_boot_body(const json& devices, const json& token);
json one_time_boot_body(const BootChoice& first, const json& token);
json power_button_body(const json& token);

}  // namespace torvane
