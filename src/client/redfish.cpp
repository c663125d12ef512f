/*
 * Reads and changes a server's boot order and presses its power button by exchanging JSON with the
 * BMC. log_in() has to come first: it leaves the token that send() adds to later requests, the
 * session path that log_out() deletes, and whether collections can be read expanded. Requests go
 * out through send(), and GETs through read(), which turns an answer into JSON and an ETag.
 * boot_order() and press() refresh system_; boot_order() also fills boot_, from which change()
 * plans its PATCH, so change() depends on a boot_order() before it. Links from the BMC pass
 * through link_path() before they are requested.
 */
#include "client/redfish.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "error.hpp"
#include "interrupt.hpp"
#include "secrets.hpp"
#include "text.hpp"

namespace torvane::redfish {
namespace {

using namespace std::chrono_literals;

// Each path starts with a slash because send() appends it to url_ with nothing in between.
constexpr const char* service_root = "/redfish/v1/";
constexpr const char* sessions_path = "/redfish/v1/SessionService/Sessions";
constexpr const char* systems_path = "/redfish/v1/Systems";
// A collection's members inline, one level deep.
constexpr const char* expand_query = "?$expand=.($levels=1)";
// A collection that pages on further than this is not followed.
constexpr int max_pages = 64;

// The pointer leads into `object`, so it must not be taken from a temporary that ends before the
// pointer is used. A non-object gives null, which lets callers walk through whatever the BMC sent
// without testing each level. A member whose value is JSON null still gives a valid pointer.
const json* member(const json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// A member of another type counts as missing, so a number or an object where text belongs gives
// nullopt; an empty string is returned as it is.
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

// Items that are not strings are dropped. An empty list gives an empty vector, which callers treat
// as "nothing allowed", unlike the nullopt they keep for "no list given".
std::vector<std::string> strings_of(const json& list) {
    std::vector<std::string> strings;
    for (const json& item : list) {
        if (item.is_string()) {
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
    // Bytes 0x20 to 0x7e pass; a CR or LF would end the header line and begin another. Empty text
    // fails too, which is how log_in() notices an answer without a token.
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
    // The request has been refused already, so a body that does not decode must not replace that
    // refusal with an error about JSON.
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
            // With ids_only the result serves for matching, not for display, so an item without a
            // MessageId adds nothing.
            if (ids_only && id) {
                items.push_back(*id);
            } else if (!ids_only && (id || message)) {
                items.push_back(id.value_or("") + (id && message ? ": " : "") + message.value_or(""));
            }
        }
    }
    const auto code = text_member(*error, "code");
    // For matching, the code joins the ids even when there are some, since either may name the
    // cause. For display it is used only when the extended items gave nothing, so the general code
    // does not repeat next to the specific messages.
    if (ids_only && code) {
        items.push_back(*code);
    } else if (!ids_only && items.empty() && (code || text_member(*error, "message"))) {
        const auto message = text_member(*error, "message");
        items.push_back(code.value_or("") + (code && message ? ": " : "") + message.value_or(""));
    }
    return items;
}

// A wait of about `time`, cut short by a signal.
void pause_for(std::chrono::milliseconds time) {
    // There is no descriptor to watch (-1), so only the deadline or a signal ends the wait.
    interrupt::wait_readable(-1, std::chrono::steady_clock::now() + time);
    interrupt::check();
}

bool passing(const std::string& state) { return state == "PoweringOn" || state == "PoweringOff"; }

}  // namespace

// change() and press() hand this to ChangeLedger::send() and apply it again to the answer they get
// back, so both places judge a status alike.
bool success(long status) { return status == 200 || status == 201 || status == 202 || status == 204; }

// Works only on what was read before and sends nothing itself. `positions` must hold at least one
// index into state.order, and state.paths must run parallel to it; at() throws otherwise.
Plan plan_change(const BootState& state, const std::vector<std::size_t>& positions, const ChangeRequest& request) {
    check_change_request(request);
    const std::size_t position = positions.at(0);
    const std::string& reference = state.order.at(position);
    Plan plan;
    if (request.persistent) {
        // A change unless the order starts with them already.
        for (std::size_t place = 0; place < positions.size(); ++place) {
            // The order stays as it is only when positions are 0, 1, 2 and so on. {0, 1} changes
            // nothing; {1, 0} does, because place 0 gets entry 1; {2} does as well, turning A, B,
            // C into C, A, B.
            plan.changes = plan.changes || positions[place] != place;
        }
        plan.body = {{"Boot", {{"BootOrder", moved_to_front(state.order, positions)}}}};
        // For positions {0} the order does not change: if the request named the device, send stays
        // false, and if it was chosen without a name, the same order is sent all the same.
        const bool named = request.device || request.device_id || !request.order.empty();
        plan.send = !request.check && (plan.changes || !named);
        return plan;
    }
    // Without a list everything is allowed, so the first branch below is taken. The later branches
    // are therefore reached only when state.targets has a value, which is what makes their
    // *state.targets valid.
    const auto allows = [&state](std::string_view target) { return !state.targets || has(*state.targets, target); };
    const std::string& path = state.paths.at(position);
    if (allows("UefiBootNext")) {
        plan.body = {{"Boot",
                      {{"BootSourceOverrideEnabled", "Once"},
                       {"BootSourceOverrideTarget", "UefiBootNext"},
                       {"BootNext", reference}}}};
    } else if (has(*state.targets, "UefiTarget") && !path.empty()) {
        plan.body = {{"Boot",
                      {{"BootSourceOverrideEnabled", "Once"},
                       {"BootSourceOverrideTarget", "UefiTarget"},
                       {"UefiTargetBootSourceOverride", path}}}};
    } else {
        // The extra words tell apart two causes: a BMC that allows neither target, and one that
        // allows UefiTarget while this option's path is empty.
        const std::string why = has(*state.targets, "UefiTarget")
                                    ? "; UefiTarget needs the option's UefiDevicePath, which " + reference + " lacks"
                                    : "";
        throw Error("the BMC cannot boot a chosen device once: its BootSourceOverrideTarget allows " +
                        secrets::quoted(joined(*state.targets, ", ")) + ", neither UefiBootNext nor UefiTarget" + why +
                        "; nothing was sent",
                    ErrorKind::answer);
    }
    // A one-time override counts as a change even for the device that is first in the order, and
    // even if the same override is set already.
    plan.changes = true;
    plan.send = !request.check;
    return plan;
}

std::string refusal(const Response& answer) {
    std::vector<std::string> items = error_items(answer);
    // A body that holds no Redfish error is shown as it came, so that the operator still sees what
    // the BMC said.
    if (items.empty() && !answer.body.empty()) {
        items.push_back(answer.body);
    }
    std::string text = "status " + std::to_string(answer.status);
    for (const std::string& item : items) {
        // The first item is recognised by its address, so `item` has to stay a reference into
        // `items`. Two items give "status 400: A: x; B: y".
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

// The session and the ledger are kept as references and must outlive the client.
Client::Client(HttpsSession& session, ChangeLedger& changes, std::string url, std::string system_id)
    : session_(session), changes_(changes), url_(std::move(url)), system_id_(std::move(system_id)) {}

Response Client::send(Method method, const std::string& path, Exchange exchange, const json* body,
                      const std::string& etag, long limit_ms, long finish_after_signal_ms) {
    Request request;
    request.method = method;
    request.url = url_ + path;
    // Declared outside the block below because request.body points to it until session_.send()
    // returns.
    std::string text;
    if (body) {
        try {
            text = body->dump();
        } catch (const json::type_error&) {
            // The library's message quotes the offending byte, which may
            // belong to the password. (The settings refuse such a one first.)
            throw Error("a request holds text that is not UTF-8 and cannot be sent as JSON; nothing was sent",
                        ErrorKind::settings);
        }
        request.body = &text;
    }
    request.headers = {"Accept: application/json", "OData-Version: 4.0"};
    // Until log_in() has stored a token, requests go without this header: the read of the service
    // root and the login itself.
    if (!token_.empty()) {
        request.headers.push_back("X-Auth-Token: " + token_);
    }
    // Makes the request conditional: the BMC answers 412 when the resource no longer has this
    // ETag. An empty one leaves the request unconditional.
    if (!etag.empty()) {
        request.headers.push_back("If-Match: " + etag);
    }
    return session_.send(request, exchange, limit_ms, finish_after_signal_ms);
}

Client::Read Client::read(const std::string& path, Exchange exchange) {
    const Response answer = send(Method::get, path, exchange);
    const std::string name(words(exchange).name);
    // Only 200 will do here, unlike in success(), because the caller needs the resource in the
    // body.
    if (answer.status != 200) {
        throw Error("the BMC refused the " + name + " of " + path + ": " + secrets::quoted(refusal(answer)),
                    ErrorKind::refused);
    }
    Read read{decode_object(answer.body, name + " of " + path), answer.header("ETag")};
    if (read.etag.empty()) {
        read.etag = text_member(read.resource, "@odata.etag").value_or("");
    }
    // The ETag goes back to the BMC in an If-Match header, so it must meet the rule for header
    // text. Having none is accepted and means a change without that guard.
    if (!read.etag.empty() && !header_text(read.etag)) {
        throw Error("the BMC's ETag of " + path + " is not one line of text", ErrorKind::answer);
    }
    return read;
}

json Client::read_members(const std::string& path, Exchange exchange) {
    json members = json::array();
    // The expand query is added to the first page only; later pages are requested by the BMC's own
    // nextLink, with whatever query it carries.
    std::string next = path + (expand_ ? expand_query : "");
    for (int page = 0; !next.empty(); ++page) {
        // Pages 0 to 63 are read and a 65th is refused, which also ends a chain of links that
        // leads back to itself.
        if (page == max_pages) {
            throw Error("the BMC's collection " + path + " runs to more than " + std::to_string(max_pages) +
                            " pages; refused",
                        ErrorKind::answer);
        }
        // Kept in a variable because `listed` points into it while the members are read.
        const json collection = read(next, exchange).resource;
        const json* listed = member(collection, "Members");
        if (!listed || !listed->is_array()) {
            throw Error("the BMC's " + path + " is no collection: it has no \"Members\" list", ErrorKind::answer);
        }
        for (const json& item : *listed) {
            // An expanded member holds more than its link; any other is read.
            const auto link = text_member(item, "@odata.id");
            // {"@odata.id": "/x"} has one member and costs a further GET; an object with more is
            // taken as the whole resource. The choice is made for each item, so a BMC that ignores
            // the expand query still gives the full list, only more slowly.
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

void Client::log_in(const std::string& user, const std::string& password) {
    const json root = read(service_root, Exchange::service_read).resource;
    if (const json* features = member(root, "ProtocolFeaturesSupported")) {
        if (const json* expand = member(*features, "ExpandQuery")) {
            for (const char* form : {"ExpandAll", "Levels", "Links", "NoLinks"}) {
                // One form given as true is enough. A missing form reads as null, which does not
                // equal true.
                expand_ = expand_ || value_of(*expand, form) == true;
            }
        }
    }
    const json body = {{"UserName", user}, {"Password", password}};
    // A login cut short by a signal would leave its session open: it gets
    // time to finish, and the run's way out logs that session out. Still
    // unanswered then, it is abandoned, and the operator is told.
    interrupt::check();  // not sent yet: nothing is left open
    Response answer;
    try {
        answer = send(Method::post, sessions_path, Exchange::login, &body, "", HttpsSession::time_limit_ms,
                      quiet_logout_limit_ms);
    } catch (const interrupt::Interrupted&) {
        tell_login_given_up();
        throw;
    }
    // 202 is not a login here, although success() accepts it: it falls through to the refusal
    // below.
    if (answer.status == 200 || answer.status == 201 || answer.status == 204) {
        token_ = answer.header("X-Auth-Token");
        if (!header_text(token_)) {
            // Emptied so that no later request carries the unusable value and token() does not
            // hand it out.
            token_.clear();
            throw Error("the BMC's answer to the login holds no usable X-Auth-Token", ErrorKind::answer);
        }
        secrets::keep(token_);
        // Location comes first, then the "@odata.id" of the body. An empty string from header() is
        // taken to mean that the header is missing.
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
        return;
    }
    const std::string why = secrets::quoted(refusal(answer));
    const std::vector<std::string> ids = error_items(answer, true);
    // A 503 counts as a lack of sessions whatever its body says. Otherwise the end of the id
    // decides, since a registry name and version stand before it, as in
    // "Base.1.0.SessionLimitExceeded".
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

// The path is looked up once and then kept for the life of the client. A lookup by system_id_ also
// leaves the matching system in system_; the shortcut for a single system does not, and
// read_system() depends on that difference.
const std::string& Client::system_path() {
    if (!system_path_.empty()) {
        return system_path_;
    }
    std::vector<std::string> links;
    // value_of() returns a copy, which the loop keeps alive after the answer it came from is gone.
    // A missing "Members" reads as null and loops zero times, ending in the error below.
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
    // With an Id set, reading stops at the first match, and even a single system must match. With
    // none set, every system is read so that the error can list the Ids to choose from; a system
    // without an Id is listed by its link.
    for (const std::string& link : links) {
        Read system = read(link, Exchange::service_read);
        const std::string id = text_member(system.resource, "Id").value_or(link);
        if (!system_id_.empty() && id == system_id_) {
            system_ = std::move(system);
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

void Client::read_system(Exchange exchange) {
    // Must be worked out before system_path() runs, because that call fills system_path_. With an
    // Id set, the first call finds the system already read and saves a second GET; later calls
    // read it afresh.
    const bool read_while_finding = system_path_.empty() && !system_id_.empty();
    const std::string& path = system_path();
    if (!read_while_finding) {
        system_ = read(path, exchange);
    }
}

BootOrder Client::boot_order() {
    read_system(Exchange::boot_order_read);
    const json& system = system_.resource;
    const json boot = value_of(system, "Boot");
    const json* order = member(boot, "BootOrder");
    if (!order || !order->is_array()) {
        throw Error("the system at " + system_path_ +
                        " has no Boot.BootOrder: this BMC does not show a boot order over Redfish",
                    ErrorKind::answer);
    }
    // Emptied first, so that a second call does not append to the order, paths and targets of the
    // one before.
    boot_ = {};
    for (const json& reference : *order) {
        if (!reference.is_string()) {
            throw Error("the system's Boot.BootOrder holds an entry that is no reference", ErrorKind::answer);
        }
        boot_.order.push_back(reference.get<std::string>());
    }
    // The options by reference, the first of each: their names and paths.
    std::map<std::string, std::pair<json, std::string>> options;
    // The options are optional: without them each reference stands as its own name and its path is
    // unknown, which rules out UefiTarget later.
    if (const auto link = link_of(boot, "BootOptions")) {
        for (const json& option : read_members(link_path(*link), Exchange::boot_order_read)) {
            if (const auto reference = text_member(option, "BootOptionReference")) {
                options.try_emplace(*reference, value_of(option, "DisplayName"),
                                    text_member(option, "UefiDevicePath").value_or(""));
            }
        }
    }
    json devices = json::array();
    // One device and one path are added for each reference, so the same index means the same entry
    // in all three lists, as plan_change() needs. A reference without a usable DisplayName, say
    // "Boot0003", becomes both device and id; its path is still kept if the option gave one.
    for (const std::string& reference : boot_.order) {
        const auto found = options.find(reference);
        const bool named = found != options.end() && found->second.first.is_string();
        devices.push_back({{"device", named ? found->second.first : json(reference)}, {"id", reference}});
        boot_.paths.push_back(found != options.end() ? found->second.second : "");
    }
    if (const json* targets = member(boot, "BootSourceOverrideTarget@Redfish.AllowableValues");
        targets && targets->is_array()) {
        boot_.targets = strings_of(*targets);
    }
    // The device of an override stands in a different member for each target: a device path for
    // UefiTarget, a boot reference for UefiBootNext. For other targets it is null.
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
    return current;
}

void Client::change(BootChange& change, const ChangeRequest& request) {
    // Relies on boot_, system_ and system_path_ as the last boot_order() left them; the positions
    // are indexes into that order.
    const Plan plan = plan_change(boot_, first_positions(change), request);
    change.changes = plan.changes;
    if (!plan.send) {
        return;
    }
    // Where the system names a settings object, changes go there and apply
    // at its next reset; the ETag is of the resource changed.
    std::string target = system_path_;
    std::string etag = system_.etag;
    const json settings = value_of(system_.resource, "@Redfish.Settings");
    if (const auto link = link_of(settings, "SettingsObject")) {
        target = link_path(*link);
        etag = read(target, Exchange::boot_order_read).etag;
        change.applies = "next reset";
    } else {
        change.applies = "now";
    }
    const Response answer = changes_.send(
        [&] { return send(Method::patch, target, Exchange::boot_order_change, &plan.body, etag); }, success);
    // Tested apart from other refusals because it answers the If-Match sent above and calls for
    // another run, not for a different request.
    if (answer.status == 412) {
        throw Error(
            "the boot order changed on the BMC after torvane read it (412 Precondition Failed); nothing was "
            "changed: run torvane again",
            ErrorKind::refused);
    }
    if (!success(answer.status)) {
        throw Error(std::string(request.persistent ? "Failed to set persistent boot: "
                                                   : "Failed to set one-time boot: ") +
                        secrets::quoted(refusal(answer)),
                    ErrorKind::refused);
    }
    // Recorded before the read-back, so that the caller's `change` shows it as sent even if
    // verifying throws.
    change.sent = true;
    change.accepted_only = answer.status == 202;
    if (!request.verify) {
        return;
    }
    try {
        // Read from where the PATCH went: a settings object shows the pending values, while the
        // system itself may keep the old ones until its reset.
        const json boot = value_of(read(target, Exchange::boot_order_read).resource, "Boot");
        const json& sent = plan.body["Boot"];
        // Only the members that were sent are compared, and all of them must match: for a one-time
        // boot the enabled state, the target and the device. A difference leaves verified false
        // without an error.
        change.verified = std::ranges::all_of(sent.items(), [&boot](const auto& item) {
            return value_of(boot, item.key().c_str()) == item.value();
        });
    } catch (const Error& error) {
        throw Error(std::string("the BMC accepted the change, but it could not be verified: ") + error.what(),
                    error.kind);
    }
}

// Uses system_ as last read, so read_system() must have run. The allowed reset types come from the
// action itself or else from its ActionInfo; when neither gives a list, the press is tried and the
// BMC decides.
std::string Client::reset_target() {
    const json reset = value_of(value_of(system_.resource, "Actions"), "#ComputerSystem.Reset");
    const auto target = text_member(reset, "target");
    if (!target) {
        throw Error(
            "the system offers no #ComputerSystem.Reset action, so its power button cannot be pressed over "
            "Redfish; nothing was sent",
            ErrorKind::answer);
    }
    std::optional<std::vector<std::string>> allowed;
    if (const json* values = member(reset, "ResetType@Redfish.AllowableValues"); values && values->is_array()) {
        allowed = strings_of(*values);
    } else if (const auto info = text_member(reset, "@Redfish.ActionInfo")) {
        for (const json& parameter :
             value_of(read(link_path(*info), Exchange::power_state_read).resource, "Parameters")) {
            if (value_of(parameter, "Name") == "ResetType" && value_of(parameter, "AllowableValues").is_array()) {
                allowed = strings_of(parameter["AllowableValues"]);
            }
        }
    }
    if (allowed && !has(*allowed, "PushPowerButton")) {
        throw Error("the BMC offers no PushPowerButton: its reset allows " + secrets::quoted(joined(*allowed, ", ")) +
                        "; nothing was sent",
                    ErrorKind::answer);
    }
    return link_path(*target);
}

PressOutcome Client::press(const PressRequest& request) {
    PressOutcome outcome{.checked = request.check};
    read_system(Exchange::power_state_read);
    outcome.before = value_of(system_.resource, "PowerState");
    outcome.power_state_read = true;
    if (request.power_state) {
        const std::string& wanted = *request.power_state;
        // A state that is no string becomes "", which matches none of the states below, so the
        // press goes ahead.
        const std::string now = outcome.before.is_string() ? outcome.before.get<std::string>() : "";
        const std::string toward = wanted == "On" ? "PoweringOn" : "PoweringOff";
        // The button toggles, so pressing it at or on the way to the wanted state could undo it.
        // Wanting "On": "On" and "PoweringOn" return without a press, "PoweringOff" is an error,
        // and "Off" goes on to the press.
        if (now == wanted || now == toward) {
            if (request.verify && !request.check) {
                wait_for_power_state(request, outcome);
            }
            return outcome;
        }
        if (passing(now)) {
            throw Error("the server is " + now +
                            ", so a press now could undo that; nothing was sent: run torvane "
                            "again once it is " +
                            (wanted == "On" ? "Off" : "On"),
                        ErrorKind::answer);
        }
    }
    // Looked up before the check returns, so that a dry run also reports a BMC that does not offer
    // the button.
    const std::string target = reset_target();
    if (request.check) {
        outcome.needed = true;
        return outcome;
    }
    const json body = {{"ResetType", "PushPowerButton"}};
    const Response answer = changes_.send([&] { return send(Method::post, target, Exchange::power_press, &body); },
                                          success);
    if (!success(answer.status)) {
        throw Error("Failed to press power button: " + secrets::quoted(refusal(answer)), ErrorKind::refused);
    }
    outcome.pressed = true;
    outcome.accepted_only = answer.status == 202;
    if (request.verify) {
        wait_for_power_state(request, outcome);
    }
    return outcome;
}

void Client::wait_for_power_state(const PressRequest& request, PressOutcome& outcome) {
    // Done when the state is the one asked for, or else has left the one
    // before; a passing state is never the end.
    const auto reached = [&](const json& state) {
        if (!state.is_string() || passing(state.get<std::string>())) {
            return false;
        }
        // Without a wanted state, going from "On" through "PoweringOff" to "Off" ends at "Off":
        // the middle state is passed over, and "Off" differs from the state before.
        return request.power_state ? state == *request.power_state : state != outcome.before;
    };
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(request.wait_seconds);
    json state = outcome.before;
    // The state before is tested first, so a wait of 0 seconds reads nothing and reports that
    // state. The deadline is looked at only between reads, so a slow answer can make the wait run
    // longer.
    while (!reached(state) && std::chrono::steady_clock::now() < deadline) {
        // Polls about once a second, but waits no longer than the time left: with 400 ms to go, it
        // pauses 400 ms and reads a last time.
        pause_for(std::min<std::chrono::milliseconds>(1s, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              deadline - std::chrono::steady_clock::now())));
        // Only the state is kept; system_ still holds what was read before the press.
        state = value_of(read(system_path_, Exchange::power_state_read).resource, "PowerState");
    }
    outcome.after = state;
    outcome.verified = reached(state);
    // Whole seconds, rounded down: 2.9 seconds are reported as 2.
    outcome.waited_seconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

// Needs the session path that a completed log_in() stored. The status is left to the caller to
// judge, and the token stays in place afterwards.
Response Client::log_out(long limit_ms) {
    return send(Method::delete_, session_path_, Exchange::logout, nullptr, "", limit_ms);
}

}  // namespace torvane::redfish
