/*
 * Exchanges JSON with the iLO at three paths, with 200 as the one status taken for success.
 * log_in() stores the session key in token_, and the bodies of changes, presses and the logout
 * carry it, so the login has to come first. plan_change() finishes a change as text, send_change()
 * posts that text unaltered, and read_back() compares a fresh read with the order worked out at
 * planning time.
 */
#include "client/json_api.hpp"

#include <utility>

#include "error.hpp"
#include "secrets.hpp"

namespace torvane {
namespace {

constexpr const char* login_path = "/json/login_session";
constexpr const char* boot_order_path = "/json/boot_order";
constexpr const char* power_path = "/json/host_power";

bool ok(long status) { return status == 200; }

struct PlanDetail : Detail {
    explicit PlanDetail(BootPlan p) : plan(std::move(p)) {}
    BootPlan plan;
};

// The cast is unchecked: the plan has to come from this interface's plan_change(), with its detail
// set. The reference stays valid while that detail is held.
const BootPlan& plan_of(const ChangePlan& plan) { return static_cast<const PlanDetail&>(*plan.detail).plan; }

}  // namespace

JsonApi::JsonApi(HttpsSession& session, std::string url) : session_(session), url_(std::move(url)) {}

json JsonApi::log_in(const Credentials& credentials, const LoginExchange& send_login) {
    const std::string body = json_text(login_body(credentials.user, credentials.password));
    const Response answer = send_login({.method = Method::post, .url = url_ + login_path, .body = &body});
    if (!ok(answer.status)) {
        // 401 and 403 are the iLO's answers to a wrong user name or password.
        const bool credentials_refused = answer.status == 401 || answer.status == 403;
        throw Error("Failed to get token " + secrets::quoted(answer.body),
                    credentials_refused ? ErrorKind::auth : ErrorKind::refused);
    }
    const json document = decode_object(answer.body, "login");
    const auto key = document.find("session_key");
    // An answer without the key still counts as a login: token_ is then null, and later bodies
    // carry "session_key":null.
    token_ = key != document.end() ? *key : json(nullptr);
    return token_;
}

BootOrder JsonApi::read_boot_order() {
    Response answer = session_.get(url_ + boot_order_path, Exchange::boot_order_read);
    if (!ok(answer.status)) {
        throw Error("Failed to get boot order", ErrorKind::refused);
    }
    // decode_object() goes first because exact_boot_devices() is meant for a body it has accepted.
    // The order then holds the devices twice: decoded, to compare, and as exact text, to send
    // back.
    BootOrder order{decode_object(answer.body, "boot order"), {}};
    order.entries = exact_boot_devices(answer.body);
    return order;
}

ChangePlan JsonApi::plan_change(const BootOrder& order, const std::vector<std::size_t>& positions,
                                const ChangeRequest& request) const {
    BootPlan plan = plan_boot_change(order, positions, request, token_);
    // Initializers run in the order written, so changes is copied out before the plan is moved
    // into the detail.
    return {.changes = plan.changes, .detail = std::make_shared<const PlanDetail>(std::move(plan))};
}

Sent JsonApi::send_change(ChangePlan& plan, ChangeLedger& ledger) {
    // When post() throws, the ledger keeps in_doubt set, since the iLO may have carried the change
    // out; an answer of any status clears it before a refusal is thrown.
    const Response answer =
        ledger.send([&] { return post(boot_order_path, plan_of(plan).body, Exchange::boot_order_change); }, ok);
    if (!ok(answer.status)) {
        throw Error("Failed to set persistent boot", ErrorKind::refused);
    }
    return {};
}

ReadBack JsonApi::read_back(const ChangePlan& plan) {
    const BootPlan& sent = plan_of(plan);
    if (!sent.persistent) {
        return std::nullopt;  // the one-time boot cannot be read
    }
    // Both sides are decoded, so a number sent as 1E2 and read back as 100.0 still matches.
    if (boot_devices_of(read_boot_order().document) == sent.expected) {
        return std::vector<std::string>{};
    }
    return std::vector<std::string>{"boot_devices"};
}

PowerRead JsonApi::read_power_state() {
    throw Error("the iLO's JSON interface does not show the power state", ErrorKind::usage);
}

PressPlan JsonApi::plan_press(const PowerRead&, PressKind kind) {
    if (kind != PressKind::momentary) {
        throw Error("the iLO's JSON interface has only the momentary press", ErrorKind::usage);
    }
    return {};
}

Sent JsonApi::press(const PressPlan&, ChangeLedger& ledger) {
    const Response answer =
        ledger.send([&] { return post(power_path, power_button_body(token_), Exchange::power_press); }, ok);
    if (!ok(answer.status)) {
        throw Error("Failed to press power button", ErrorKind::refused);
    }
    return {};
}

void JsonApi::log_out(long limit_ms) {
    const Response answer = post(login_path, json_text(logout_body(token_)), Exchange::logout, limit_ms);
    // An answer arrived: the session ends here whatever it says.
    session_.close();
    if (!ok(answer.status)) {
        throw Error("Failed to logout " + secrets::quoted(answer.body), ErrorKind::refused);
    }
}

Response JsonApi::post(const std::string& path, const std::string& body, Exchange exchange, long limit_ms) {
    return session_.post_json(url_ + path, body, exchange, limit_ms);
}

BootPlan plan_boot_change(const BootOrder& order, const std::vector<std::size_t>& positions,
                          const ChangeRequest& request, const json& token) {
    check_change_request(request);
    if (!request.persistent) {
        // A one-time boot uses the first position alone, and at() throws for an empty list. It
        // counts as a change every time, since this interface cannot read one back; expected stays
        // null because read_back() returns before comparing it.
        return {.body = one_time_boot_body(order.entries.at(positions.at(0)), token),
                .changes = true,
                .persistent = false,
                .expected = nullptr};
    }
    // The same move is made on the exact texts, to send, and on the decoded devices, to compare:
    // with entries A, B, C and positions {2, 0}, both become C, A, B.
    return {.body = persistent_boot_body(moved_to_front(order.entries, positions), token),
            .changes = !starts_with(positions),
            .persistent = true,
            .expected = moved_to_front(boot_devices_of(order.document), positions)};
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
    // The device and id are JSON text already, quotes included, so they go in by add_text(); add()
    // would encode them a second time, as strings holding escaped quotes.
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

std::string json_text(const json& body) {
    try {
        return body.dump();
    } catch (const json::type_error&) {
        // The library's message quotes the offending byte, which may belong
        // to the password. (The settings refuse such a password first.)
        throw Error("a request holds text that is not UTF-8 and cannot be sent as JSON; nothing was sent",
                    ErrorKind::settings);
    }
}

}  // namespace torvane
