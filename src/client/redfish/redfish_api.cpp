#include "client/redfish/redfish_api.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "client/json_api.hpp"
#include "error.hpp"
#include "secrets.hpp"
#include "text.hpp"

namespace torvane::redfish {
namespace {

constexpr const char* service_root = "/redfish/v1/";
constexpr const char* sessions_path = "/redfish/v1/SessionService/Sessions";
constexpr const char* systems_path = "/redfish/v1/Systems";
// A collection's members inline, one level deep.
constexpr const char* expand_query = "?$expand=.($levels=1)";
// A collection that pages on further than this is not followed.
constexpr int max_pages = 64;

const json* member(const json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const json& object, const char* name) {
    const json* value = member(object, name);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// A member as read, null when there is none.
json value_of(const json& object, const char* name) {
    const json* value = member(object, name);
    return value ? *value : json(nullptr);
}

// The "@odata.id" of a link member ({"BootOptions": {"@odata.id": ...}}).
std::optional<std::string> link_of(const json& object, const char* name) {
    const json* link = member(object, name);
    return link ? text_member(*link, "@odata.id") : std::nullopt;
}

std::vector<std::string> strings_of(const json& list) {
    std::vector<std::string> strings;
    for (const json& item : list) {
        if (item.is_string() && std::ranges::find(strings, item.get<std::string>()) == strings.end()) {
            strings.push_back(item.get<std::string>());
        }
    }
    return strings;
}

bool has(const std::vector<std::string>& items, std::string_view item) {
    return std::ranges::find(items, item) != items.end();
}

// What goes into a header must be one line of printable text.
bool header_text(const std::string& text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f;
    });
}

// The error of a refused request: its "MessageId: Message" items, else its
// code and message; none when the body is no Redfish error.
std::vector<std::string> error_items(const Response& answer, bool ids_only = false) {
    std::vector<std::string> items;
    json body;
    try {
        body = decode_object(answer.body, "refused request");
    } catch (const Error&) {
        return items;
    }
    const json* error = member(body, "error");
    if (!error) {
        return items;
    }
    if (const json* extended = member(*error, "@Message.ExtendedInfo"); extended && extended->is_array()) {
        for (const json& info : *extended) {
            const auto id = text_member(info, "MessageId");
            const auto message = text_member(info, "Message");
            if (ids_only && id) {
                items.push_back(*id);
            } else if (!ids_only && (id || message)) {
                items.push_back(id.value_or("") + (id && message ? ": " : "") + message.value_or(""));
            }
        }
    }
    const auto code = text_member(*error, "code");
    if (ids_only && code) {
        items.push_back(*code);
    } else if (!ids_only && items.empty() && (code || text_member(*error, "message"))) {
        const auto message = text_member(*error, "message");
        items.push_back(code.value_or("") + (code && message ? ": " : "") + message.value_or(""));
    }
    return items;
}

// What the boot order's read keeps for the plan of a change.
struct BootDetail : Detail {
    BootState state;
    Read system;
};

// What a change sends, and where.
struct ChangeDetail : Detail {
    json body;
    std::string target;  // the system, or its settings object
    std::string etag;    // of the system as read; a settings object's is read before the change
    bool settings_object = false;
    bool persistent = false;
};

struct PowerDetail : Detail {
    json system;
};

struct PressDetail : Detail {
    std::string target;
    std::string reset_type;
};

template <typename Type>
const Type& detail_of(const std::shared_ptr<const Detail>& detail) {
    return static_cast<const Type&>(*detail);
}

}  // namespace

bool success(long status) { return status == 200 || status == 201 || status == 202 || status == 204; }

Plan plan_change(const BootState& state, const std::vector<std::size_t>& positions, const ChangeRequest& request) {
    check_change_request(request);
    const std::size_t position = positions.at(0);
    const std::string& reference = state.order.at(position);
    if (request.persistent) {
        return {{{"Boot", {{"BootOrder", moved_to_front(state.order, positions)}}}}, !starts_with(positions)};
    }
    const auto allows = [&state](std::string_view target) { return !state.targets || has(*state.targets, target); };
    const std::string& path = state.paths.at(position);
    if (allows("UefiBootNext")) {
        return {{{"Boot",
                  {{"BootSourceOverrideEnabled", "Once"},
                   {"BootSourceOverrideTarget", "UefiBootNext"},
                   {"BootNext", reference}}}},
                true};
    }
    if (has(*state.targets, "UefiTarget") && !path.empty()) {
        return {{{"Boot",
                  {{"BootSourceOverrideEnabled", "Once"},
                   {"BootSourceOverrideTarget", "UefiTarget"},
                   {"UefiTargetBootSourceOverride", path}}}},
                true};
    }
    const std::string why = has(*state.targets, "UefiTarget")
                                ? "; UefiTarget needs the option's UefiDevicePath, which " + reference + " lacks"
                                : "";
    throw Error("the BMC cannot boot a chosen device once: its BootSourceOverrideTarget allows " +
                    secrets::quoted(joined(*state.targets, ", ")) + ", neither UefiBootNext nor UefiTarget" + why +
                    "; nothing was sent",
                ErrorKind::answer);
}

std::string reset_type(PressKind kind, const std::optional<std::vector<std::string>>& allowed) {
    const auto allows = [&allowed](std::string_view type) { return !allowed || has(*allowed, type); };
    const char* wanted = kind == PressKind::hold     ? "ForceOff"
                         : allows("PushPowerButton") ? "PushPowerButton"
                         : kind == PressKind::on     ? "On"
                         : kind == PressKind::off    ? "GracefulShutdown"
                                                     : "PushPowerButton";
    if (!allows(wanted)) {
        throw Error(std::string("the BMC offers no ") + wanted + ": its reset allows " +
                        secrets::quoted(joined(*allowed, ", ")) + "; nothing was sent",
                    ErrorKind::answer);
    }
    return wanted;
}

std::string refusal(const Response& answer) {
    std::vector<std::string> items = error_items(answer);
    if (items.empty() && !answer.body.empty()) {
        items.push_back(answer.body);
    }
    std::string text = "status " + std::to_string(answer.status);
    for (const std::string& item : items) {
        text += (&item == &items.front() ? ": " : "; ") + item;
    }
    return text;
}

std::string link_path(const std::string& link) {
    std::string path = link;
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (path.starts_with(scheme)) {
            const auto slash = path.find('/', scheme.size());
            path = slash == std::string::npos ? "/" : path.substr(slash);
            break;
        }
    }
    const bool plain = path.starts_with("/") && !path.starts_with("//") && path.find('#') == std::string::npos &&
                       std::ranges::all_of(path, [](char c) {
                           const auto byte = static_cast<unsigned char>(c);
                           return byte > 0x20 && byte < 0x7f && c != '\\';
                       });
    if (!plain) {
        throw Error("the BMC gave a link that is no path on it: " + secrets::quoted(link), ErrorKind::answer);
    }
    return path;
}

RedfishApi::RedfishApi(HttpsSession& session, std::string url, std::string system_id)
    : session_(session), url_(std::move(url)), system_id_(std::move(system_id)) {}

Request RedfishApi::request(Method method, const std::string& path, const std::string* body,
                            const std::string& etag) const {
    Request request{.method = method, .url = url_ + path, .body = body};
    request.headers = {"Accept: application/json", "OData-Version: 4.0"};
    if (!token_.empty()) {
        request.headers.push_back("X-Auth-Token: " + token_);
    }
    if (!etag.empty()) {
        request.headers.push_back("If-Match: " + etag);
    }
    return request;
}

Response RedfishApi::send(Method method, const std::string& path, Exchange exchange, const json* body,
                          const std::string& etag, long limit_ms) {
    const std::string text = body ? json_text(*body) : "";
    return session_.send(request(method, path, body ? &text : nullptr, etag), exchange, limit_ms);
}

Read RedfishApi::read(const std::string& path, Exchange exchange) {
    const Response answer = send(Method::get, path, exchange);
    const std::string name(words(exchange).name);
    if (answer.status != 200) {
        throw Error("the BMC refused the " + name + " of " + path + ": " + secrets::quoted(refusal(answer)),
                    ErrorKind::refused);
    }
    Read read{decode_object(answer.body, name + " of " + path), answer.header("ETag")};
    if (read.etag.empty()) {
        read.etag = text_member(read.resource, "@odata.etag").value_or("");
    }
    if (!read.etag.empty() && !header_text(read.etag)) {
        throw Error("the BMC's ETag of " + path + " is not one line of text", ErrorKind::answer);
    }
    return read;
}

json RedfishApi::read_members(const std::string& path, Exchange exchange) {
    json members = json::array();
    std::string next = path + (expand_ ? expand_query : "");
    for (int page = 0; !next.empty(); ++page) {
        if (page == max_pages) {
            throw Error("the BMC's collection " + path + " runs to more than " + std::to_string(max_pages) +
                            " pages; refused",
                        ErrorKind::answer);
        }
        const json collection = read(next, exchange).resource;
        const json* listed = member(collection, "Members");
        if (!listed || !listed->is_array()) {
            throw Error("the BMC's " + path + " is no collection: it has no \"Members\" list", ErrorKind::answer);
        }
        for (const json& item : *listed) {
            // An expanded member holds more than its link; any other is read.
            const auto link = text_member(item, "@odata.id");
            if (item.is_object() && item.size() > 1) {
                members.push_back(item);
            } else if (link) {
                members.push_back(read(link_path(*link), exchange).resource);
            } else {
                throw Error("a member of the BMC's " + path + " is no link", ErrorKind::answer);
            }
        }
        const auto next_link = text_member(collection, "Members@odata.nextLink");
        next = next_link ? link_path(*next_link) : "";
    }
    return members;
}

json RedfishApi::log_in(const Credentials& credentials, const LoginExchange& send_login) {
    const json root = read(service_root, Exchange::service_read).resource;
    if (const json* features = member(root, "ProtocolFeaturesSupported")) {
        if (const json* expand = member(*features, "ExpandQuery")) {
            for (const char* form : {"ExpandAll", "Levels", "Links", "NoLinks"}) {
                expand_ = expand_ || value_of(*expand, form) == true;
            }
        }
    }
    const std::string body = json_text({{"UserName", credentials.user}, {"Password", credentials.password}});
    const Response answer = send_login(request(Method::post, sessions_path, &body));
    if (answer.status == 200 || answer.status == 201 || answer.status == 204) {
        token_ = answer.header("X-Auth-Token");
        if (!header_text(token_)) {
            token_.clear();
            throw Error("the BMC's answer to the login holds no usable X-Auth-Token", ErrorKind::answer);
        }
        secrets::keep(token_);
        std::optional<std::string> link = answer.header("Location");
        if (link->empty()) {
            link = answer.body.empty() ? std::nullopt : text_member(decode_object(answer.body, "login"), "@odata.id");
        }
        if (!link) {
            throw Error(
                "the BMC's answer to the login names no session (no Location, no @odata.id), so it cannot "
                "be logged out; the session stays open until the BMC ends it",
                ErrorKind::answer);
        }
        session_path_ = link_path(*link);
        return token_;
    }
    const std::string why = secrets::quoted(refusal(answer));
    const std::vector<std::string> ids = error_items(answer, true);
    if (answer.status == 503 ||
        std::ranges::any_of(ids, [](const std::string& id) { return id.ends_with("SessionLimitExceeded"); })) {
        throw Error("the BMC has no session free (" + why +
                        "): a session must end on it first, by logging out of its web interface, say, or by one "
                        "left open timing out",
                    ErrorKind::session_limit);
    }
    throw Error("Failed to get token: " + why,
                answer.status == 401 || answer.status == 403 ? ErrorKind::auth : ErrorKind::refused);
}

// The system's path, found once; `system` holds its read when finding it
// read it (a service that lists several, with ILO_SYSTEM set).
const std::string& RedfishApi::system_path(std::optional<Read>& system) {
    if (!system_path_.empty()) {
        return system_path_;
    }
    std::vector<std::string> links;
    for (const json& item : value_of(read(systems_path, Exchange::service_read).resource, "Members")) {
        if (const auto link = text_member(item, "@odata.id")) {
            links.push_back(link_path(*link));
        }
    }
    if (links.empty()) {
        throw Error("the BMC lists no computer system at " + std::string(systems_path), ErrorKind::answer);
    }
    if (links.size() == 1 && system_id_.empty()) {
        return system_path_ = links.front();
    }
    std::vector<std::string> ids;
    for (const std::string& link : links) {
        Read found = read(link, Exchange::service_read);
        const std::string id = text_member(found.resource, "Id").value_or(link);
        if (!system_id_.empty() && id == system_id_) {
            system = std::move(found);
            return system_path_ = link;
        }
        ids.push_back(id);
    }
    if (system_id_.empty()) {
        throw Error("the BMC lists " + std::to_string(ids.size()) + " computer systems (" +
                        secrets::quoted(joined(ids, ", ")) + "); set ILO_SYSTEM to the Id of the one to act on",
                    ErrorKind::settings);
    }
    throw Error("ILO_SYSTEM is \"" + system_id_ + "\", but the BMC's systems are " + secrets::quoted(joined(ids, ", ")),
                ErrorKind::settings);
}

Read RedfishApi::read_system(Exchange exchange) {
    std::optional<Read> system;
    const std::string& path = system_path(system);
    return system ? std::move(*system) : read(path, exchange);
}

BootOrder RedfishApi::read_boot_order() {
    auto detail = std::make_shared<BootDetail>();
    detail->system = read_system(Exchange::boot_order_read);
    const json& system = detail->system.resource;
    const json boot = value_of(system, "Boot");
    const json* order = member(boot, "BootOrder");
    if (!order || !order->is_array()) {
        throw Error("the system at " + system_path_ +
                        " has no Boot.BootOrder: this BMC does not show a boot order over Redfish",
                    ErrorKind::answer);
    }
    BootState& state = detail->state;
    for (const json& reference : *order) {
        if (!reference.is_string()) {
            throw Error("the system's Boot.BootOrder holds an entry that is no reference", ErrorKind::answer);
        }
        state.order.push_back(reference.get<std::string>());
    }
    // The options by reference, the first of each: their names and paths.
    std::map<std::string, std::pair<json, std::string>> options;
    if (const auto link = link_of(boot, "BootOptions")) {
        for (const json& option : read_members(link_path(*link), Exchange::boot_order_read)) {
            if (const auto reference = text_member(option, "BootOptionReference")) {
                options.try_emplace(*reference, value_of(option, "DisplayName"),
                                    text_member(option, "UefiDevicePath").value_or(""));
            }
        }
    }
    json devices = json::array();
    for (const std::string& reference : state.order) {
        const auto found = options.find(reference);
        const bool named = found != options.end() && found->second.first.is_string();
        devices.push_back({{"device", named ? found->second.first : json(reference)}, {"id", reference}});
        state.paths.push_back(found != options.end() ? found->second.second : "");
    }
    if (const json* targets = member(boot, "BootSourceOverrideTarget@Redfish.AllowableValues");
        targets && targets->is_array()) {
        state.targets = strings_of(*targets);
    }
    const json target = value_of(boot, "BootSourceOverrideTarget");
    const json device = target == "UefiTarget"     ? value_of(boot, "UefiTargetBootSourceOverride")
                        : target == "UefiBootNext" ? value_of(boot, "BootNext")
                                                   : json(nullptr);
    BootOrder current;
    current.observed = {
        {"power_state", value_of(system, "PowerState")},
        {"boot_override",
         {{"enabled", value_of(boot, "BootSourceOverrideEnabled")}, {"target", target}, {"device", device}}}};
    current.document = {{"boot_devices", devices}};
    current.document.update(current.observed);
    current.entries = exact_boot_devices(current.document.dump());
    current.detail = std::move(detail);
    return current;
}

ChangePlan RedfishApi::plan_change(const BootOrder& order, const std::vector<std::size_t>& positions,
                                   const ChangeRequest& request) const {
    const auto& boot = detail_of<BootDetail>(order.detail);
    Plan plan = redfish::plan_change(boot.state, positions, request);
    auto detail = std::make_shared<ChangeDetail>();
    detail->body = std::move(plan.body);
    detail->persistent = request.persistent;
    detail->target = system_path_;
    detail->etag = boot.system.etag;
    ChangePlan change{.changes = plan.changes, .applies = "now"};
    // Where the system names a settings object, changes go there and apply
    // at its next reset.
    if (const auto link = link_of(value_of(boot.system.resource, "@Redfish.Settings"), "SettingsObject")) {
        detail->target = link_path(*link);
        detail->settings_object = true;
        change.lands = Landing::pending;
        change.applies = "next reset";
    }
    change.detail = std::move(detail);
    return change;
}

Sent RedfishApi::send_change(const ChangePlan& plan, ChangeLedger& ledger) {
    const auto& change = detail_of<ChangeDetail>(plan.detail);
    // The ETag is of the resource changed.
    const std::string etag = change.settings_object ? read(change.target, Exchange::boot_order_read).etag : change.etag;
    const Response answer = ledger.send(
        [&] { return send(Method::patch, change.target, Exchange::boot_order_change, &change.body, etag); }, success);
    if (answer.status == 412) {
        throw Error(
            "the boot order changed on the BMC after torvane read it (412 Precondition Failed); nothing was "
            "changed: run torvane again",
            ErrorKind::refused);
    }
    if (!success(answer.status)) {
        throw Error(std::string(change.persistent ? "Failed to set persistent boot: "
                                                  : "Failed to set one-time boot: ") +
                        secrets::quoted(refusal(answer)),
                    ErrorKind::refused);
    }
    return {.accepted_only = answer.status == 202};
}

ReadBack RedfishApi::read_back(const ChangePlan& plan) {
    const auto& change = detail_of<ChangeDetail>(plan.detail);
    const json boot = value_of(read(change.target, Exchange::boot_order_read).resource, "Boot");
    std::vector<std::string> differs;
    for (const auto& [name, value] : change.body["Boot"].items()) {
        if (value_of(boot, name.c_str()) != value) {
            differs.push_back(name);
        }
    }
    return differs;
}

PowerRead RedfishApi::read_power_state() {
    Read system = read_system(Exchange::power_state_read);
    auto detail = std::make_shared<PowerDetail>();
    json state = value_of(system.resource, "PowerState");
    detail->system = std::move(system.resource);
    return {.state = std::move(state), .detail = std::move(detail)};
}

// The reset's allowed ResetTypes, inline or in its ActionInfo; nullopt
// when the BMC gives neither.
std::optional<std::vector<std::string>> RedfishApi::reset_types(const json& reset) {
    if (const json* values = member(reset, "ResetType@Redfish.AllowableValues"); values && values->is_array()) {
        return strings_of(*values);
    }
    if (const auto info = text_member(reset, "@Redfish.ActionInfo")) {
        for (const json& parameter :
             value_of(read(link_path(*info), Exchange::power_state_read).resource, "Parameters")) {
            if (value_of(parameter, "Name") == "ResetType" && value_of(parameter, "AllowableValues").is_array()) {
                return strings_of(parameter["AllowableValues"]);
            }
        }
    }
    return std::nullopt;
}

PressPlan RedfishApi::plan_press(const PowerRead& power, PressKind kind) {
    const json reset = value_of(value_of(detail_of<PowerDetail>(power.detail).system, "Actions"),
                                "#ComputerSystem.Reset");
    const auto target = text_member(reset, "target");
    if (!target) {
        throw Error(
            "the system offers no #ComputerSystem.Reset action, so its power button cannot be pressed over "
            "Redfish; nothing was sent",
            ErrorKind::answer);
    }
    auto detail = std::make_shared<PressDetail>();
    detail->target = link_path(*target);
    detail->reset_type = reset_type(kind, reset_types(reset));
    PressPlan plan{.name = detail->reset_type};
    plan.detail = std::move(detail);
    return plan;
}

Sent RedfishApi::press(const PressPlan& plan, ChangeLedger& ledger) {
    const auto& press = detail_of<PressDetail>(plan.detail);
    const json body = {{"ResetType", press.reset_type}};
    const Response answer = ledger.send([&] { return send(Method::post, press.target, Exchange::power_press, &body); },
                                        success);
    if (!success(answer.status)) {
        throw Error("Failed to press power button: " + secrets::quoted(refusal(answer)), ErrorKind::refused);
    }
    return {.accepted_only = answer.status == 202};
}

void RedfishApi::log_out(long limit_ms) {
    const Response answer = send(Method::delete_, session_path_, Exchange::logout, nullptr, "", limit_ms);
    // An answer arrived: the session ends here whatever it says.
    session_.close();
    if (!success(answer.status)) {
        throw Error("Failed to logout: " + secrets::quoted(refusal(answer)), ErrorKind::refused);
    }
}

}  // namespace torvane::redfish
