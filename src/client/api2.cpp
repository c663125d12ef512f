#include "client/api2.hpp"

#include <algorithm>
#include <utility>

#include "display.hpp"
#include "error.hpp"
#include "interrupt.hpp"

namespace torvane {
namespace {

constexpr const char* login_path = "/json/login_session";
constexpr const char* boot_order_path = "/json/boot_order";
constexpr const char* power_path = "/json/host_power";

// A real answer nests three or four levels; anything far deeper is refused
// before it can cost stack or time further on.
constexpr int max_nesting = 64;

}  // namespace

iloApi::iloApi(std::string url_, std::string user_, std::string password_, const PeerTrust& trust)
    : url(std::move(url_)), user(std::move(user_)), password(std::move(password_)), session(trust) {
    token = get_token();
}

json iloApi::get_token() {
    const Response answer = post(login_path, login_body(user, password));
    if (answer.status != 200) {
        throw Error("Failed to get token " + answer.body);
    }
    const json document = decode_object(answer.body, "login");
    const auto key = document.find("session_key");
    return key != document.end() ? *key : json(nullptr);
}

json iloApi::get_boot_order() {
    const Response answer = session.get(url + boot_order_path);
    if (answer.status != 200) {
        throw Error("Failed to get boot order");
    }
    return decode_object(answer.body, "boot order");
}

std::string iloApi::set_boot_order(const Options& options, std::ostream& out, const DeviceDialog& choose_device) {
    const json current_order = get_boot_order();
    out << display::safe_dump(current_order) << std::endl;

    const std::vector<BootChoice> tuples = boot_tuples(current_order);
    if (tuples.empty()) {
        throw Error("the iLO lists no boot devices; nothing was changed");
    }
    const std::optional<BootChoice> first = choose_device(tuples);
    if (!first) {
        throw Error("no boot device chosen; nothing was changed");
    }

    const json body = options.persist
                          ? persistent_boot_body(moved_to_top(boot_devices_of(current_order), first->device), token)
                          : one_time_boot_body(*first, token);
    const Response answer = post(boot_order_path, body);
    if (answer.status != 200) {
        throw Error("Failed to set persistent boot");
    }
    return answer.body;
}

std::string iloApi::press_momentary() {
    const Response answer = post(power_path, power_button_body(token));
    if (answer.status != 200) {
        throw Error("Failed to press power button");
    }
    return answer.body;
}

std::string iloApi::logout() {
    // An interrupt that arrives before the logout is sent gets a logout of
    // its own; once it is on its way, none is sent a second time.
    interrupt::check();
    logout_begun_ = true;
    const Response answer = post(login_path, logout_body(token));
    // An answer arrived: the session ends here whatever it says.
    session.close();
    if (answer.status != 200) {
        throw Error("Failed to logout " + answer.body);
    }
    return answer.body;
}

Response iloApi::post(const std::string& path, const json& body) {
    return session.post_json(url + path, body.dump());
}

json decode_object(const std::string& body, const std::string& what) {
    const auto limit_depth = [&what](int depth, json::parse_event_t, json&) {
        if (depth > max_nesting) {
            throw Error("the iLO's answer to the " + what + " nests too deeply");
        }
        return true;
    };
    json document;
    try {
        document = json::parse(body, limit_depth);
    } catch (const json::parse_error& error) {
        // The parser's own text may quote the answer, which for a login holds
        // the session key: report the position only.
        throw Error("the iLO's answer to the " + what + " is not valid JSON (at byte " +
                    std::to_string(error.byte) + ")");
    } catch (const json::out_of_range&) {
        // A number beyond a double's range; again the parser's text would
        // quote the answer.
        throw Error("the iLO's answer to the " + what + " holds a number out of range");
    }
    if (!document.is_object()) {
        throw Error("the iLO's answer to the " + what + " is not a JSON object");
    }
    return document;
}

const json& boot_devices_of(const json& document) {
    const auto devices = document.find("boot_devices");
    if (devices == document.end() || !devices->is_array()) {
        throw Error("the iLO's boot order has no \"boot_devices\" list");
    }
    return *devices;
}

std::vector<BootChoice> boot_tuples(const json& document) {
    std::vector<BootChoice> tuples;
    std::size_t number = 0;
    for (const json& entry : boot_devices_of(document)) {
        ++number;
        if (!entry.is_object() || !entry.contains("device") || !entry.contains("id")) {
            throw Error("boot device " + std::to_string(number) + " has no \"device\" and \"id\"");
        }
        tuples.push_back({entry["device"], entry["id"]});
    }
    return tuples;
}

json moved_to_top(json devices, const json& name) {
    const auto named = std::find_if(devices.begin(), devices.end(), [&](const json& entry) {
        return entry.is_object() && entry.contains("device") && entry["device"] == name;
    });
    if (named != devices.end()) {
        std::rotate(devices.begin(), named, named + 1);
    }
    return devices;
}

json login_body(const std::string& user, const std::string& password) {
    return {{"method", "login"}, {"user_login", user}, {"password", password}};
}

json logout_body(const json& token) { return {{"method", "logout"}, {"session_key", token}}; }

json persistent_boot_body(const json& devices, const json& token) {
    return {{"method", "set_persistent_boot"}, {"boot_devices", devices}, {"session_key", token}};
}

json one_time_boot_body(const BootChoice& first, const json& token) {
    return {{"method", "set_one_time_boot"},
            {"device", "UEFI Target"},
            {"uefi_device", first.device},
            {"uefi_device_id", first.id},
            {"session_key", token}};
}

json power_button_body(const json& token) { return {{"method", "press_power_button"}, {"session_key", token}}; }

}  // namespace torvane
