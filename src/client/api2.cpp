#include "client/api2.hpp"

#include <algorithm>
#include <utility>

#include "client/exact_json.hpp"
#include "client/redfish.hpp"
#include "error.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "secrets.hpp"

namespace torvane {
namespace {

constexpr const char* login_path = "/json/login_session";
constexpr const char* boot_order_path = "/json/boot_order";
constexpr const char* power_path = "/json/host_power";

// A real answer nests three or four levels; anything far deeper is refused
// before it can cost stack or time further on.
constexpr int max_nesting = 64;

// The `number`th boot device (from 1) as the code reasons with it: an object
// with a "device", and with an "id" where the change needs one.
const json& checked_entry(const json& entry, std::size_t number, bool with_id) {
    if (!entry.is_object() || !entry.contains("device") || (with_id && !entry.contains("id"))) {
        throw Error("boot device " + std::to_string(number) + " has no \"device\"" + (with_id ? " and \"id\"" : ""),
                    ErrorKind::answer);
    }
    return entry;
}

// A device's name or id as the options name it: a text as it is, any other
// value as its JSON text.
std::string id_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Every device as a refusal lists them, so that the operator can pick one:
// "NAME" (ID), ...
std::string listing(const std::vector<BootChoice>& tuples) {
    std::string listed;
    for (const BootChoice& tuple : tuples) {
        listed += (listed.empty() ? "\"" : ", \"") + id_text(tuple.device) + "\" (" + id_text(tuple.id) + ")";
    }
    return listed;
}

}  // namespace

iloApi::iloApi(std::string url_, std::string user_, std::string password_, const PeerTrust& trust, WaitReport waits,
               const Interface& interface)
    : url(std::move(url_)), user(std::move(user_)), password(std::move(password_)), session(trust) {
    session.report_waits(std::move(waits));
    if (interface.api == Api::redfish) {
        redfish_ = std::make_unique<redfish::Client>(session, changes, url, interface.system);
        redfish_->log_in(user, password);
        token = redfish_->token();
    } else {
        token = get_token();
    }
}

iloApi::~iloApi() = default;

void tell_login_given_up() {
    output::notice("the login was given up " + std::to_string(quiet_logout_limit_ms / 1000) +
                   " seconds after the signal, with no answer from the iLO yet; a session may be left open on the "
                   "iLO until its idle timeout ends it");
}

json iloApi::get_token() {
    // A login cut short by a signal would leave its session open: it gets
    // time to finish, and the run's way out logs that session out. Still
    // unanswered then, it is abandoned, and the operator is told.
    interrupt::check();  // not sent yet: nothing is left open
    Response answer;
    try {
        answer = post(login_path, login_body(user, password), Exchange::login, HttpsSession::time_limit_ms,
                      quiet_logout_limit_ms);
    } catch (const interrupt::Interrupted&) {
        tell_login_given_up();
        throw;
    }
    if (answer.status != 200) {
        // 401 and 403 are the iLO's answers to a wrong user name or password.
        const bool credentials = answer.status == 401 || answer.status == 403;
        throw Error("Failed to get token " + secrets::quoted(answer.body),
                    credentials ? ErrorKind::auth : ErrorKind::refused);
    }
    const json document = decode_object(answer.body, "login");
    const auto key = document.find("session_key");
    return key != document.end() ? *key : json(nullptr);
}

BootOrder iloApi::get_boot_order() {
    if (redfish_) {
        return redfish_->boot_order();
    }
    const std::string text = boot_order_text();
    BootOrder order{decode_object(text, "boot order"), {}};
    order.entries = exact_boot_devices(text);
    return order;
}

std::string iloApi::boot_order_text() {
    Response answer = session.get(url + boot_order_path, Exchange::boot_order_read);
    if (answer.status != 200) {
        throw Error("Failed to get boot order", ErrorKind::refused);
    }
    return std::move(answer.body);
}

BootChange iloApi::set_boot_order(const ChangeRequest& request, const OrderView& show_order,
                                  const DeviceDialog& choose_device) {
    check_change_request(request);
    BootChange change;
    change.before = get_boot_order();
    change.persistent = request.persistent;
    change.checked = request.check;
    show_order(change.before);

    const std::vector<BootChoice> tuples = boot_tuples(change.before.document);
    if (tuples.empty()) {
        throw Error("the iLO lists no boot devices; nothing was changed", ErrorKind::answer);
    }
    // --order names every entry it moves: no dialog.
    change.order = order_positions(tuples, request.order);
    const std::optional<BootChoice> chosen = !change.order.empty()
                                                 ? std::optional(tuples.at(change.order.front()))
                                                 : choose_device(tuples, preselected_device(tuples, request.device,
                                                                                            request.device_id));
    if (!chosen) {
        throw Error("no boot device chosen; nothing was changed", ErrorKind::not_confirmed);
    }
    change.chosen = *chosen;
    if (redfish_) {
        redfish_->change(change, request);
        return change;
    }

    const BootPlan plan = plan_boot_change(change.before.entries, first_positions(change), request, token);
    change.changes = plan.changes;
    if (!plan.send) {
        return change;
    }
    if (send_change(boot_order_path, plan.body, Exchange::boot_order_change).status != 200) {
        throw Error("Failed to set persistent boot", ErrorKind::refused);
    }
    change.sent = true;
    if (request.verify && request.persistent) {
        change.verified = read_back(moved_to_front(boot_devices_of(change.before.document), first_positions(change)));
    }
    return change;
}

bool iloApi::read_back(const json& expected) {
    try {
        return boot_devices_of(get_boot_order().document) == expected;
    } catch (const Error& error) {
        throw Error(std::string("the iLO accepted the change, but it could not be verified: ") + error.what(),
                    error.kind);
    }
}

PressOutcome iloApi::press_momentary(const PressRequest& request) {
    if (redfish_) {
        return redfish_->press(request);
    }
    if (send_change(power_path, power_button_body(token), Exchange::power_press).status != 200) {
        throw Error("Failed to press power button", ErrorKind::refused);
    }
    return PressOutcome{.pressed = true};
}

void iloApi::logout() {
    // An interrupt that arrives before the logout is sent gets a logout of
    // its own; once it is on its way, none is sent a second time.
    interrupt::check();
    logout_begun_ = true;
    const Response answer = redfish_ ? redfish_->log_out(HttpsSession::time_limit_ms)
                                     : post(login_path, logout_body(token), Exchange::logout);
    // An answer arrived: the session ends here whatever it says.
    session.close();
    if (redfish_ && !redfish::success(answer.status)) {
        throw Error("Failed to logout: " + secrets::quoted(redfish::refusal(answer)), ErrorKind::refused);
    }
    if (!redfish_ && answer.status != 200) {
        throw Error("Failed to logout " + secrets::quoted(answer.body), ErrorKind::refused);
    }
}

void iloApi::logout_quietly() noexcept {
    if (logout_begun_ || !session.is_open()) {
        return;
    }
    logout_begun_ = true;
    try {
        if (redfish_) {
            redfish_->log_out(quiet_logout_limit_ms);
        } else {
            post(login_path, logout_body(token), Exchange::logout, quiet_logout_limit_ms);
        }
    } catch (...) {
        // Silent and never retried: the way the run ended is what is reported.
    }
    session.close();
}

Response iloApi::post(const std::string& path, const json& body, Exchange exchange, long limit_ms,
                      long finish_after_signal_ms) {
    std::string text;
    try {
        text = body.dump();
    } catch (const json::type_error&) {
        // The library's message quotes the offending byte, which may belong
        // to the password. (The settings refuse such a password first.)
        throw Error("a request holds text that is not UTF-8 and cannot be sent as JSON; nothing was sent",
                    ErrorKind::settings);
    }
    return session.post_json(url + path, text, exchange, limit_ms, finish_after_signal_ms);
}

// Until its answer is in, a change may or may not have been carried out:
// an answer that is lost, late or unreadable leaves it in doubt.
Response iloApi::send_change(const std::string& path, const std::string& body, Exchange exchange) {
    return changes.send([&] { return session.post_json(url + path, body, exchange); },
                        [](long status) { return status == 200; });
}

json decode_object(const std::string& body, const std::string& what) {
    const auto limit_depth = [&what](int depth, json::parse_event_t, json&) {
        if (depth > max_nesting) {
            throw Error("the iLO's answer to the " + what + " nests too deeply", ErrorKind::answer);
        }
        return true;
    };
    json document;
    try {
        document = json::parse(body, limit_depth);
    } catch (const json::parse_error& error) {
        // The parser's own text may quote the answer, which for a login holds
        // the session key: report the position only.
        throw Error("the iLO's answer to the " + what + " is not valid JSON (at byte " + std::to_string(error.byte) +
                        ")",
                    ErrorKind::answer);
    } catch (const json::out_of_range&) {
        // A number beyond a double's range; again the parser's text would
        // quote the answer.
        throw Error("the iLO's answer to the " + what + " holds a number out of range", ErrorKind::answer);
    }
    if (!document.is_object()) {
        throw Error("the iLO's answer to the " + what + " is not a JSON object", ErrorKind::answer);
    }
    return document;
}

const json& boot_devices_of(const json& document) {
    const auto devices = document.find("boot_devices");
    if (devices == document.end() || !devices->is_array()) {
        throw Error("the iLO's boot order has no \"boot_devices\" list", ErrorKind::answer);
    }
    return *devices;
}

std::vector<BootChoice> boot_tuples(const json& document) {
    std::vector<BootChoice> tuples;
    for (const json& entry : boot_devices_of(document)) {
        const json& checked = checked_entry(entry, tuples.size() + 1, true);
        tuples.push_back({checked["device"], checked["id"], tuples.size()});
    }
    return tuples;
}

std::vector<json> boot_device_names(const json& document) {
    std::vector<json> names;
    for (const json& entry : boot_devices_of(document)) {
        names.push_back(checked_entry(entry, names.size() + 1, false)["device"]);
    }
    return names;
}

BootPlan plan_boot_change(const std::vector<ExactEntry>& entries, const std::vector<std::size_t>& positions,
                          const ChangeRequest& request, const json& token) {
    check_change_request(request);
    // Persistent: a change unless the order starts with them already.
    bool changes = !request.persistent;
    for (std::size_t place = 0; place < positions.size(); ++place) {
        changes = changes || positions[place] != place;
    }
    const bool named = request.device || request.device_id || !request.order.empty();
    return {
        .body = request.persistent ? persistent_boot_body(moved_to_front(entries, positions), token)
                                   : one_time_boot_body(entries.at(positions.at(0)), token),
        .changes = changes,
        .send = !request.check && (changes || !named),
    };
}

std::optional<std::string> change_request_refusal(const ChangeRequest& request) {
    if (!request.order.empty() && (request.device || request.device_id)) {
        return "--order names every entry it moves: leave out --device and --device-id; nothing was changed";
    }
    if (!request.order.empty() && !request.persistent) {
        return "--order sets the persistent boot order: it needs --persist (-p), not a one-time change; "
               "nothing was changed";
    }
    return std::nullopt;
}

void check_change_request(const ChangeRequest& request) {
    if (const auto refusal = change_request_refusal(request)) {
        throw Error(*refusal, ErrorKind::usage);
    }
}

std::vector<std::size_t> order_positions(const std::vector<BootChoice>& tuples, const std::vector<std::string>& ids) {
    std::vector<std::size_t> positions;
    for (const std::string& id : ids) {
        std::optional<std::size_t> found;
        for (const BootChoice& tuple : tuples) {
            if (id_text(tuple.id) == id) {
                found = tuple.position;
                break;
            }
        }
        const bool twice = found && std::find(positions.begin(), positions.end(), *found) != positions.end();
        if (!found || twice) {
            throw Error("--order: " +
                            (twice ? "the id \"" + id + "\" is given twice"
                                   : "no boot device has the id \"" + id + "\"") +
                            "; nothing was changed; the iLO lists " + secrets::quoted(listing(tuples)),
                        ErrorKind::usage);
        }
        positions.push_back(*found);
    }
    return positions;
}

std::vector<std::size_t> first_positions(const BootChange& change) {
    return change.order.empty() ? std::vector<std::size_t>{change.chosen.position} : change.order;
}

std::optional<std::size_t> preselected_device(const std::vector<BootChoice>& tuples,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& id) {
    if (!name && !id) {
        return std::nullopt;
    }
    for (const BootChoice& tuple : tuples) {
        if ((!name || (tuple.device.is_string() && tuple.device.get<std::string>() == *name)) &&
            (!id || id_text(tuple.id) == *id)) {
            return tuple.position;
        }
    }
    const std::string listed = listing(tuples);
    const std::string given = name && id ? "--device \"" + *name + "\" with --device-id \"" + *id + "\""
                              : name     ? "--device \"" + *name + "\""
                                         : "--device-id \"" + *id + "\"";
    throw Error("no boot device matches " + given + "; nothing was changed; the iLO lists " + secrets::quoted(listed),
                ErrorKind::usage);
}

std::string document_text(const BootOrder& order) {
    ObjectText text;
    for (const auto& [name, value] : order.document.items()) {
        if (name == "boot_devices" && value.is_array()) {
            text.add_text(name, array_text(order.entries));
        } else {
            text.add(name, value);
        }
    }
    return text.str();
}

json login_body(const std::string& user, const std::string& password) {
    return {{"method", "login"}, {"user_login", user}, {"password", password}};
}

json logout_body(const json& token) { return {{"method", "logout"}, {"session_key", token}}; }

std::string persistent_boot_body(const std::vector<ExactEntry>& devices, const json& token) {
    return ObjectText()
        .add("method", "set_persistent_boot")
        .add_text("boot_devices", array_text(devices))
        .add("session_key", token)
        .str();
}

std::string one_time_boot_body(const ExactEntry& first, const json& token) {
    return ObjectText()
        .add("method", "set_one_time_boot")
        .add("device", "UEFI Target")
        .add_text("uefi_device", first.device)
        .add_text("uefi_device_id", first.id)
        .add("session_key", token)
        .str();
}

std::string power_button_body(const json& token) {
    return ObjectText().add("method", "press_power_button").add("session_key", token).str();
}

}  // namespace torvane
