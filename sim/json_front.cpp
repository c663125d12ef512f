/*
 * Answers POSTs and the one GET on the /json paths from the shared state. A request is first named
 * from its path and the body's "method"; answer then takes that name, turns away bad paths, types
 * and names, and handles the login and the boot-order read itself. The other exchanges go to
 * write, but only once the body has shown a key found in state.json_sessions. Login puts keys
 * there and logout erases them. The first system is the one read and changed, so state.systems
 * must not be empty.
 */
#include "sim/json_front.hpp"

#include <strings.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace ilosim::json_front {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* json_type = "application/json";
constexpr const char* cookie_name = "sessionKey";

// Which exchange a POST is: its path and the body's "method". The
// exchange name is the method itself.
constexpr std::pair<std::string_view, std::string_view> post_exchanges[] = {
    {"/json/login_session", "login"},
    {"/json/login_session", "logout"},
    {"/json/boot_order", "set_persistent_boot"},
    {"/json/boot_order", "set_one_time_boot"},
    {"/json/host_power", "press_power_button"},
};

json error_body(const std::string& message, const std::string& details = {}) {
    json body = {{"message", message}};
    if (!details.empty()) body["details"] = details;
    return body;
}

// The value of one cookie in a Cookie header such as "a=1; sessionKey=abc".
std::string cookie_value(std::string_view header, std::string_view name) {
    // For "a=1; sessionKey=abc" the first pass cuts off "a=1", the second drops the leading space
    // and returns "abc". The std::min calls turn npos into the end of the text, so the last item
    // needs no semicolon.
    while (!header.empty()) {
        const auto end = std::min(header.find(';'), header.size());
        auto item = header.substr(0, end);
        item.remove_prefix(std::min(item.find_first_not_of(' '), item.size()));
        // The size test makes item[name.size()] a valid index, and the '=' keeps a longer name
        // such as "sessionKey2" from matching.
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=')
            return std::string(item.substr(name.size() + 1));
        header.remove_prefix(std::min(end + 1, header.size()));
    }
    return {};
}

bool is_json_type(const std::string& content_type) {
    // "Application/JSON ; charset=utf-8" passes: the parameters go, then the trailing space, and
    // case is ignored.
    auto base = content_type.substr(0, content_type.find(';'));
    base.erase(base.find_last_not_of(' ') + 1);
    return strcasecmp(base.c_str(), json_type) == 0;
}

}  // namespace

std::string exchange_name(const httplib::Request& req, const json& body) {
    if (req.method == "GET") return req.path == "/json/boot_order" ? "get_boot_order" : "unknown";
    const json method = member(body, "method");
    for (const auto& [path, name] : post_exchanges)
        if (req.path == path && method == std::string(name)) return std::string(name);
    return "unknown";
}

// A write of a session the body proves: its error message, or "" when done.
std::string write(State& state, const Config& cfg, const std::string& name, const json& body) {
    SystemState& system = state.systems.front();
    if (name == "logout") {
        // get would throw on a key that is not a string; answer has checked that before it calls
        // here.
        state.json_sessions.erase(member(body, "session_key").get<std::string>());
    } else if (name == "set_persistent_boot") {
        if (!system.reorder_entries(member(body, "boot_devices")))
            return "boot_devices must be a reordering of the current devices";
    } else if (name == "set_one_time_boot") {
        const auto it = std::ranges::find_if(system.devices, [&](const BootDevice& device) {
            return member(device.entry, "device") == member(body, "uefi_device") &&
                   member(device.entry, "id") == member(body, "uefi_device_id");
        });
        // Must stay ahead of the use of *it below, which is the end iterator when no device
        // matches both values.
        if (member(body, "device") != "UEFI Target" || it == system.devices.end()) return "no such UEFI target";
        system.set_one_time({{"device", "UEFI Target"},
                             {"uefi_device", member(body, "uefi_device")},
                             {"uefi_device_id", member(body, "uefi_device_id")}},
                            *it);
    } else if (name == "press_power_button") {
        if (!cfg.press_ignored) system.press_at_once();
    }
    return "";
}

int answer(State& state, const Config& cfg, const std::string& name, const httplib::Request& req, const json& body,
           httplib::Response& res) {
    const auto reply = [&](int status, const json& reply_body) {
        res.status = status;
        res.set_content(reply_body.dump(), json_type);
        return status;
    };
    const SystemState& system = state.systems.front();
    const json lost = error_body("JS_ERR_LOST_SESSION");
    // The path is judged first, so an unknown one gets 404 whatever its method or type. GET
    // /json/boot_order passes because the POST rows list the same path.
    if (std::ranges::none_of(post_exchanges, [&](const auto& e) { return e.first == req.path; }))
        return reply(404, error_body("JS_ERR_NOT_FOUND"));
    // A classic client bug: posting JSON as a form.
    if (req.method == "POST" && !is_json_type(req.get_header_value("Content-Type")))
        return reply(415, error_body("JS_ERR_BAD_REQUEST", "Content-Type must be application/json"));
    if (name == "unknown")
        return reply(400, req.method == "POST" && !body.is_object() ? error_body("JS_ERR_BAD_REQUEST", "malformed JSON")
                                                                    : error_body("JS_ERR_UNSUPPORTED_METHOD"));
    if (name == "login") {
        if (member(body, "user_login") != cfg.user || member(body, "password") != cfg.password)
            return reply(403, error_body("JS_ERR_LOST_SESSION", "Invalid login"));
        // Leaves before a key is made, so no session is recorded and no cookie is set.
        if (cfg.omit_session_key) return reply(200, json::object());
        // With a fixed key each login hands out the same one, so a single logout ends the session
        // for all of them.
        state.last_json_key = cfg.fixed_session_key.value_or(random_key());
        state.json_sessions.insert(state.last_json_key);
        // The same key goes out twice: the boot-order read looks for it in the cookie, the writes
        // in the body.
        res.set_header("Set-Cookie",
                       std::string(cookie_name) + "=" + state.last_json_key + "; Path=/; Secure; HttpOnly");
        return reply(200, {{"session_key", state.last_json_key}, {"user_name", cfg.user}, {"login_priv", true}});
    }
    if (name == "get_boot_order") {
        if (!state.json_sessions.contains(cookie_value(req.get_header_value("Cookie"), cookie_name)))
            return reply(403, lost);
        return reply(200, {{"boot_mode", "uefi"},
                           {"boot_devices", system.entries()},
                           {"one_time_boot", system.one_time},
                           {"power", system.on ? "ON" : "OFF"}});
    }
    // Every write proves its session in the body; the cookie is not needed.
    const json key = member(body, "session_key");
    // The type test comes first because get throws on anything but a string.
    if (!key.is_string() || !state.json_sessions.contains(key.get<std::string>())) return reply(403, lost);
    const std::string refused = write(state, cfg, name, body);
    return refused.empty() ? reply(200, json::object()) : reply(400, error_body("JS_ERR_BAD_REQUEST", refused));
}

}  // namespace ilosim::json_front
