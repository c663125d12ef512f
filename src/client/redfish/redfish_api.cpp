/*
 * Carries a boot change or a power button press to a Redfish BMC, within one login session and one
 * run's time. Logging in comes first: it learns the paths of the systems and sessions and the
 * token that later requests carry. A read of the boot order or power state then finds the system
 * once, keeps its path, and hands back a detail object holding the resources as read. Planning
 * works from that detail, and sending works from the plan. Requests up to the logout share one
 * loop for redirects and busy answers; the logout goes to the session directly, under a limit of
 * its own.
 */
#include "client/redfish/redfish_api.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <utility>

#include "client/json_api.hpp"
#include "client/redfish/links.hpp"
#include "client/redfish/members.hpp"
#include "client/redfish/outcome.hpp"
#include "client/redfish/plan.hpp"
#include "error.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "secrets.hpp"
#include "text.hpp"

namespace torvane::redfish {
namespace {

constexpr const char* service_root = "/redfish/v1/";
// A collection's members inline, one level deep.
constexpr const char* expand_query = "?$expand=.($levels=1)";
// A collection that pages on further than this is not followed.
constexpr int max_pages = 64;

// What goes into a header must be one line of printable text.
bool header_text(const std::string& text) {
    // A CR or LF in the text would end the header early and begin another, so a byte below 0x20
    // fails it, as does an empty text. The cast matters where char is signed: byte 0xC3 would
    // otherwise compare as a negative number.
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f;
    });
}

std::optional<json> body_of(const Response& answer) {
    try {
        // A refusal may carry HTML or nothing at all. Its status is still worth reporting, so a
        // body that does not decode becomes nullopt here and does not replace the refusal with an
        // error about its form.
        return decode_object(answer.body, "refused request");
    } catch (const Error&) {
        return std::nullopt;
    }
}

// "ID: message", or the one of them that is there.
std::string item(const std::optional<std::string>& id, const std::optional<std::string>& message) {
    return id.value_or("") + (id && message ? ": " : "") + message.value_or("");
}

// The texts of a Redfish error: each "MessageId: Message" of its extended
// info, else its code and message.
std::vector<std::string> error_items(const Response& answer) {
    std::vector<std::string> items;
    const std::optional<json> body = body_of(answer);
    const json* error = body ? member(*body, "error") : nullptr;
    if (!error) {
        return items;
    }
    // Items of the extended info that have neither an id nor a message are passed over. If that
    // leaves the list empty, the error's own code and message stand in, so a refusal's general
    // text does not crowd out its specific ones.
    if (const json* extended = member(*error, "@Message.ExtendedInfo"); extended && extended->is_array()) {
        for (const json& info : *extended) {
            const auto id = text_member(info, "MessageId");
            const auto message = text_member(info, "Message");
            if (id || message) {
                items.push_back(item(id, message));
            }
        }
    }
    const auto code = text_member(*error, "code");
    const auto message = text_member(*error, "message");
    if (items.empty() && (code || message)) {
        items.push_back(item(code, message));
    }
    return items;
}

// A wait of about `time`, cut short by a signal.
void pause_for(std::chrono::milliseconds time) {
    interrupt::wait_readable(-1, std::chrono::steady_clock::now() + time);
    interrupt::check();
}

// Why a busy answer, or a second refusal of a change, was not followed by
// another sending: " (...)", or "" for any other answer.
std::string not_again(const Decision& decision) { return decision.why.empty() ? "" : " (" + decision.why + ")"; }

// The cast is unchecked: the caller must pass the detail that the matching method here made, a
// ChangeDetail from plan_on() or a PowerDetail from read_power_state(), say. The reference lasts
// only as long as some shared_ptr holds that object.
template <typename Type>
const Type& detail_of(const std::shared_ptr<const Detail>& detail) {
    return static_cast<const Type&>(*detail);
}

// A persistent plan's order as the positions of the references read, where
// each of them is there.
std::optional<std::vector<std::size_t>> order_after(const Plan& plan, const json& system) {
    // With a current order of [A, B, C] and a planned one of [C, A, B] the result is {2, 0, 1}. A
    // plan built on the order pending in the settings object can name a reference that the
    // system's present order lacks; there is no position for it, so the whole result is nullopt.
    const json order = value_of(value_of(plan.body, "Boot"), "BootOrder");
    const json current = value_of(value_of(system, "Boot"), "BootOrder");
    if (!order.is_array() || !current.is_array()) {
        return std::nullopt;
    }
    std::vector<std::size_t> positions;
    for (const json& reference : order) {
        const auto found = std::ranges::find(current, reference);
        if (found == current.end()) {
            return std::nullopt;
        }
        positions.push_back(static_cast<std::size_t>(found - current.begin()));
    }
    return positions;
}

}  // namespace

// What the boot order's read keeps for the plan of a change.
struct BootDetail : Detail {
    Read system;
    std::optional<Read> settings;    // the settings object the system names, as read
    std::vector<std::string> paths;  // each place's UefiDevicePath, "" when unknown
};

// What a change sends, where, and what it was planned from, so that it can
// be planned again.
struct ChangeDetail : Detail {
    Plan plan;
    std::string path;  // the resource it goes to
    std::string etag;  // that resource's, as read
    // Shared with the read it came from, as a second plan needs the old BootOrder to turn
    // `positions` back into references.
    std::shared_ptr<const BootDetail> boot;
    // Places in the BootOrder of `boot`, and meaningless against a later read until
    // planned_again() has translated them.
    std::vector<std::size_t> positions;
    BootRequest request;
};

// The whole system is kept so that plan_press() finds the reset action without reading the system
// again.
struct PowerDetail : Detail {
    json system;
};

struct PressDetail : Detail {
    std::string target;
    std::string reset_type;
    // Decides how a refusal is read: on, off and hold ask for a state that may hold already, while
    // a momentary press asks for none, so its refusal is an error.
    PressKind kind = PressKind::momentary;
};

// 202 counts as success, but the BMC has then only accepted the work, so callers report it as
// accepted_only. Other 2xx statuses, such as 206, are no success here.
bool success(long status) { return status == 200 || status == 201 || status == 202 || status == 204; }

// A list that is not known (nullopt) allows everything, so each kind but hold gets
// PushPowerButton. With the list {On, GracefulShutdown, ForceOff}, on gives On, off gives
// GracefulShutdown and hold gives ForceOff, while momentary falls through to PushPowerButton and
// is refused. An empty list refuses every kind. The Error can read *allowed because allows() is
// false only where a list exists.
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

// Gives "status 400: ID1: text1; ID2: text2". A body that yields no Redfish error texts is added
// whole, and an empty one leaves the status alone. The result holds the BMC's own words, so
// callers pass it through secrets::quoted before showing it.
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

// A 409 is enough by itself. A 400 can mean many things, so it counts only when its error texts
// contain "already" in any case, as in "The system is Already off". A 400 whose body is no Redfish
// error gives an empty text and so false.
bool already_so(const Response& answer) {
    if (answer.status == 409) {
        return true;
    }
    if (answer.status != 400) {
        return false;
    }
    std::string text = joined(error_items(answer), " ");
    std::ranges::transform(text, text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("already") != std::string::npos;
}

// The run's time starts counting at construction, not at the login.
RedfishApi::RedfishApi(HttpsSession& session, std::string url, std::string system_id)
    : session_(session),
      url_(std::move(url)),
      system_id_(std::move(system_id)),
      bounds_(bounds_from(std::chrono::steady_clock::now())) {}

// The body is handed on as a pointer, null for none, so the caller's string must outlive the
// sending. Until log_in() has set the token, requests go out without X-Auth-Token. If-Match goes
// out only with a known ETag; it makes the BMC answer 412 when the resource has changed since it
// was read.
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

// One request, and what follows its answer: a same-origin redirect
// followed, a busy answer waited out and the request sent again where its
// kind allows (retry.*), each sending within what is left of the run's time.
RedfishApi::Answered RedfishApi::exchange(Sending sending, Method method, std::string path, Exchange exchange,
                                          const std::string* body, const std::string& etag, const Transmit& transmit) {
    // The login supplies its own way of sending; all other callers go through the session with the
    // limit worked out for each sending.
    const Transmit send = transmit ? transmit : [this, exchange](const Request& request, long limit_ms) {
        return session_.send(request, exchange, limit_ms);
    };
    // Redirects and repeats are counted apart, so following a redirect does not use up an attempt.
    // The loop hands back refusals too: judging the status is left to the caller.
    for (int hops = 0, attempt = 1;;) {
        const long limit_ms = exchange_limit_ms(bounds_, std::chrono::steady_clock::now());
        Response answer = send(request(method, path, body, etag), limit_ms);
        if (const std::optional<Redirect> redirect = redirect_of(method, answer, url_ + path, hops)) {
            ++hops;
            method = redirect->method;
            path = redirect->path;
            // A redirect may change the method and drop the body, and both hold for later passes
            // of the loop. The ETag stays as the caller gave it.
            body = redirect->with_body ? body : nullptr;
            continue;
        }
        const Decision decision = after(sending, answer, attempt, retry_budget_left(bounds_));
        if (decision.next == Next::again) {
            pause_for(decision.wait);
            // The wait is charged to the run, so the budget that after() is given next time is
            // smaller and repeated busy answers cannot be waited out without end.
            bounds_.waited += decision.wait;
            ++attempt;
            continue;
        }
        // The path returned is the one that answered, after any redirects. Links inside the answer
        // must be resolved against it, not against the path first asked for.
        return {std::move(answer), decision, std::move(path)};
    }
}

// Accepts status 200 alone, since a read without a resource is of no use to its callers. The ETag
// comes from the header, else from "@odata.etag" in the body; it may stay empty, and a change then
// goes out without If-Match.
Read RedfishApi::read_answer(const Answered& answered, Exchange exchange) const {
    const std::string name(words(exchange).name);
    const std::string path = secrets::quoted(answered.path);
    if (answered.answer.status != 200) {
        throw Error("the BMC refused the " + name + " of " + path + ": " + secrets::quoted(refusal(answered.answer)) +
                        not_again(answered.decision),
                    ErrorKind::refused);
    }
    Read read{decode_object(answered.answer.body, name + " of " + path), answered.answer.header("ETag")};
    if (read.etag.empty()) {
        read.etag = text_member(read.resource, "@odata.etag").value_or("");
    }
    // This value may later be sent back in an If-Match header, so it has to meet the rule for
    // header text now.
    if (!read.etag.empty() && !header_text(read.etag)) {
        throw Error("the BMC's ETag of " + path + " is not one line of text", ErrorKind::answer);
    }
    return read;
}

Read RedfishApi::read(const std::string& path, Exchange exchange) {
    // The parameter hides the member function of the same name, hence `this->`.
    return read_answer(this->exchange(Sending::read, Method::get, path, exchange), exchange);
}

// The path of a link that the resource at `from` gave.
std::string RedfishApi::link(const std::string& from, const std::string& reference) const {
    return link_target(url_ + from, reference);
}

// The boot options of the collection at `path`, each cut to what a run
// uses, its members inline where the BMC expands them (and one by one where
// it refuses to after all), within the run's bounds.
json RedfishApi::read_options(const std::string& path) {
    json kept = json::array();
    bool expand = expand_;
    std::string next = path + (expand ? expand_query : "");
    std::size_t listed = 0;
    // Pages are numbered from 0, so 64 of them are read and a link to a 65th is an error. That
    // also ends a collection whose next links run in a circle.
    for (int page = 0; !next.empty(); ++page) {
        if (page == max_pages) {
            throw Error("the BMC's collection " + secrets::quoted(path) + " runs to more than " +
                            std::to_string(max_pages) + " pages; refused",
                        ErrorKind::answer);
        }
        const Answered answered = exchange(expand ? Sending::expanded_read : Sending::read, Method::get, next,
                                           Exchange::boot_order_read);
        // The BMC refused the expanded form, so the collection is read from its start in the plain
        // form. What was kept so far is dropped, or options from earlier pages would appear twice;
        // page becomes -1 because the loop's increment brings it back to 0.
        if (answered.decision.next == Next::without_expand) {
            expand = false;
            next = path;
            kept = json::array();
            listed = 0;
            page = -1;
            continue;
        }
        const json collection = read_answer(answered, Exchange::boot_order_read).resource;
        const json* members = member(collection, "Members");
        if (!members || !members->is_array()) {
            throw Error("the BMC's " + secrets::quoted(path) + " is no collection: it has no \"Members\" list",
                        ErrorKind::answer);
        }
        // The count runs over all pages and is checked before the members of this page are read,
        // since each plain link among them costs a request of its own.
        listed += members->size();
        check_members(path, listed);
        for (const json& item : *members) {
            // An expanded member holds more than its link; any other is read.
            const auto reference = text_member(item, "@odata.id");
            // {"@odata.id": "..."} has one member and is a bare link to be read; an object with
            // more than that is taken as the option itself, even when it has no link. What is
            // neither cannot be used.
            if (!reference && !(item.is_object() && item.size() > 1)) {
                throw Error("a member of the BMC's " + secrets::quoted(path) + " is no link", ErrorKind::answer);
            }
            const json option = item.is_object() && item.size() > 1
                                    ? item
                                    : read(link(answered.path, *reference), Exchange::boot_order_read).resource;
            // Only the cut-down option is kept and counted against the run's bounds, so a large
            // resource weighs no more than the part in use.
            kept.push_back(kept_option(option));
            count_kept(bounds_, kept.back(), path);
        }
        const auto next_link = text_member(collection, "Members@odata.nextLink");
        next = next_link ? link(answered.path, *next_link) : "";
    }
    return kept;
}

// Must run before the other reads: it sets the paths they start from and the token they carry. The
// service root is read first and without a token, as it says where the sessions are.
json RedfishApi::log_in(const Credentials& credentials, const LoginExchange& send_login) {
    const Read root = read(service_root, Exchange::service_read);
    const json features = value_of(root.resource, "ProtocolFeaturesSupported");
    if (const json* expand = member(features, "ExpandQuery")) {
        // One form that is JSON true is enough to try expanding. A wrong guess costs little,
        // because read_options() falls back to plain reads when the BMC refuses.
        for (const char* form : {"ExpandAll", "Levels", "Links", "NoLinks"}) {
            expand_ = expand_ || value_of(*expand, form) == true;
        }
    }
    const ServiceLinks links = service_links(root.resource, url_ + service_root);
    systems_path_ = links.systems;
    sessions_path_ = links.sessions;
    const std::string body = json_text({{"UserName", credentials.user}, {"Password", credentials.password}});
    const Answered answered = exchange(Sending::login, Method::post, sessions_path_, Exchange::login, &body, "",
                                       [&send_login](const Request& request, long) { return send_login(request); });
    const Response& answer = answered.answer;
    const std::string why = secrets::quoted(refusal(answer));
    if (answered.decision.next == Next::session_limit) {
        throw Error("the BMC has no session free (" + why +
                        "): a session must end on it first, by logging out of its web interface, say, or by one "
                        "left open timing out",
                    ErrorKind::session_limit);
    }
    // Unlike in success(), 202 is refused here: a login that is only accepted has not yet given a
    // session to work with. 401 and 403 are reported as auth errors, other statuses as refusals.
    if (answer.status != 200 && answer.status != 201 && answer.status != 204) {
        throw Error("Failed to get token: " + why + not_again(answered.decision),
                    answer.status == 401 || answer.status == 403 ? ErrorKind::auth : ErrorKind::refused);
    }
    token_ = answer.header("X-Auth-Token");
    if (!header_text(token_)) {
        // Cleared before the throw, so that a later request() does not put the unusable value into
        // a header.
        token_.clear();
        throw Error("the BMC's answer to the login holds no usable X-Auth-Token", ErrorKind::answer);
    }
    secrets::keep(token_);
    const std::optional<json> session = body_of(answer);
    // The session's path is sought in the Location header and in the body's "@odata.id", since
    // BMCs differ in which they send.
    const SessionPath found = session_path(url_ + answered.path, answer.header("Location"),
                                           session ? text_member(*session, "@odata.id") : std::nullopt, sessions_path_);
    session_path_ = found.path;
    // Not an error, as the token works without it. session_path_ stays empty, and log_out() then
    // closes the connection without sending a DELETE.
    if (!found.path) {
        output::notice("the BMC's answer to the login names no session that torvane can log out of (" + found.why +
                       "), so the session may be left open on the BMC until its idle timeout ends it");
    }
    return token_;
}

// Of the systems at `links`, the one ILO_SYSTEM names (`found` holds its
// read), or the only one where it names none. One that is not there (404)
// is named by its path: it hides neither the others nor the need to choose.
std::optional<std::string> RedfishApi::find_system(std::vector<std::string> links, std::optional<Read>& found) {
    // The caller reads this one itself, so nothing is fetched here. With ILO_SYSTEM set even a
    // single system is read, to check that its Id is the one asked for.
    if (links.size() == 1 && system_id_.empty()) {
        return links.front();
    }
    std::vector<std::string> ids;
    for (const std::string& path : links) {
        const Answered answered = exchange(Sending::read, Method::get, path, Exchange::service_read);
        if (answered.answer.status == 404) {
            ids.push_back(path + " (not found)");
            continue;
        }
        Read system = read_answer(answered, Exchange::service_read);
        // A system without an Id goes by its path, both in the messages and when compared with
        // ILO_SYSTEM.
        const std::string id = text_member(system.resource, "Id").value_or(path);
        if (!system_id_.empty() && id == system_id_) {
            // Handed back so that read_system() need not fetch the same system twice.
            found = std::move(system);
            return path;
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

// The system, its path found once from the systems collection.
Read RedfishApi::read_system(Exchange exchange) {
    // Later calls read the same system afresh but do not search again, so a run stays with the
    // system it first chose.
    if (!system_path_.empty()) {
        return read(system_path_, exchange);
    }
    const Answered answered = this->exchange(Sending::read, Method::get, systems_path_, Exchange::service_read);
    const json collection = read_answer(answered, Exchange::service_read).resource;
    std::vector<std::string> links;
    for (const json& item : value_of(collection, "Members")) {
        if (const auto reference = text_member(item, "@odata.id")) {
            links.push_back(link(answered.path, *reference));
        }
        // Checked as the list grows, so an oversized collection is stopped before any of its
        // systems is read. Members without a link are passed over.
        check_members(systems_path_, links.size());
    }
    if (links.empty()) {
        throw Error("the BMC lists no computer system at " + secrets::quoted(systems_path_), ErrorKind::answer);
    }
    std::optional<Read> found;
    system_path_ = *find_system(std::move(links), found);
    return found ? std::move(*found) : read(system_path_, exchange);
}

BootOrder RedfishApi::read_boot_order() {
    auto detail = std::make_shared<BootDetail>();
    detail->system = read_system(Exchange::boot_order_read);
    const json& system = detail->system.resource;
    const json boot = value_of(system, "Boot");
    const json* order = member(boot, "BootOrder");
    // An empty BootOrder passes, as all_of holds for no elements, and gives an empty list of
    // devices. A single entry that is no string refuses the whole order, because later steps use
    // the entries as references.
    if (!order || !order->is_array() || !std::ranges::all_of(*order, &json::is_string)) {
        throw Error("the system at " + secrets::quoted(system_path_) +
                        " has no Boot.BootOrder of references: this BMC does not show a boot order over Redfish",
                    ErrorKind::answer);
    }
    if (const auto settings = settings_object_of(system)) {
        detail->settings = read(link(system_path_, *settings), Exchange::boot_order_read);
    }
    // The options by reference, the first of each: their names and paths.
    std::map<std::string, std::pair<json, std::string>> options;
    if (const auto options_link = link_of(boot, "BootOptions")) {
        for (const json& option : read_options(link(system_path_, *options_link))) {
            if (const auto reference = text_member(option, "BootOptionReference")) {
                // try_emplace leaves an entry that exists as it is, which is what makes the first
                // option win when two share a reference.
                options.try_emplace(*reference, value_of(option, "DisplayName"),
                                    text_member(option, "UefiDevicePath").value_or(""));
            }
        }
    }
    json devices = json::array();
    for (const json& reference : *order) {
        const auto found = options.find(reference.get<std::string>());
        const bool named = found != options.end() && found->second.first.is_string();
        // Reference "Boot0003" with an option named "NIC 1" gives {"device": "NIC 1", "id":
        // "Boot0003"}; without a name the reference serves as both. One path is added per
        // reference, "" included, so that paths and BootOrder keep the same positions.
        devices.push_back({{"device", named ? found->second.first : reference}, {"id", reference}});
        detail->paths.push_back(found != options.end() ? found->second.second : "");
    }
    const json target = value_of(boot, "BootSourceOverrideTarget");
    // Which property names the override's device depends on the target; for others, such as "Pxe",
    // there is no device and the value is null.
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
    // The entries are taken from the document's own text, so the two cannot disagree.
    current.entries = exact_boot_devices(current.document.dump());
    current.detail = std::move(detail);
    return current;
}

// `order` must come from read_boot_order(), whose detail is cast here unchecked, and `positions`
// must be places in that same order.
ChangePlan RedfishApi::plan_change(const BootOrder& order, const std::vector<std::size_t>& positions,
                                   const ChangeRequest& request) const {
    return plan_on(std::static_pointer_cast<const BootDetail>(order.detail), positions,
                   {.persistent = request.persistent, .target = request.target});
}

// The plan of a change on the system and its settings object as `boot`
// read them.
ChangePlan RedfishApi::plan_on(std::shared_ptr<const BootDetail> boot, const std::vector<std::size_t>& positions,
                               const BootRequest& request) const {
    auto detail = std::make_shared<ChangeDetail>();
    const json& system = boot->system.resource;
    const std::optional<json> settings = boot->settings ? std::optional(boot->settings->resource) : std::nullopt;
    detail->plan = plan_for(system, settings, positions, request, boot->paths);
    const bool to_settings = detail->plan.resource == Resource::settings_object;
    // Path and ETag are chosen together, since the ETag of one resource would not match the other.
    // Reading the settings here relies on a plan going there only when they were read, which
    // happens only where the system names them.
    detail->path = to_settings ? link(system_path_, *settings_object_of(system)) : system_path_;
    detail->etag = to_settings ? boot->settings->etag : boot->system.etag;
    detail->positions = positions;
    detail->request = request;
    const bool pending = detail->plan.lands == Lands::pending;
    ChangePlan plan{.changes = detail->plan.changes,
                    .lands = pending ? Landing::pending : Landing::applied,
                    .applies = pending ? detail->plan.applies : "now"};
    if (request.persistent) {
        plan.order_after = order_after(detail->plan, system);
    }
    if (request.target) {
        // Taken from the body, not the request, so that it shows the BMC's spelling: a request for
        // "pxe" is reported as "Pxe".
        plan.target = detail->plan.body["Boot"]["BootSourceOverrideTarget"].get<std::string>();
    }
    detail->boot = std::move(boot);
    plan.detail = std::move(detail);
    return plan;
}

// After a 412: the change planned again from the boot order as it is now,
// for the same references (or target).
ChangePlan RedfishApi::planned_again(const ChangePlan& plan) {
    // Position 2 of the old order [A, B, C] means C; if the order is now [C, A, B], the new plan
    // gets position 0. Sending the old positions would pick B. The new read also brings fresh
    // ETags for the system and its settings object.
    const auto& sent = detail_of<ChangeDetail>(plan.detail);
    const json& before = value_of(value_of(sent.boot->system.resource, "Boot"), "BootOrder");
    const BootOrder now = read_boot_order();
    const auto& boot = detail_of<BootDetail>(now.detail);
    const json& order = value_of(value_of(boot.system.resource, "Boot"), "BootOrder");
    std::vector<std::size_t> positions;
    for (const std::size_t position : sent.positions) {
        const auto found = std::ranges::find(order, before.at(position));
        if (found == order.end()) {
            // The chosen device cannot be placed any more, so the change stops here, before a
            // second sending.
            throw Error("the boot order changed on the BMC after torvane read it, and " +
                            secrets::quoted(before.at(position).dump()) + " is no longer in it; nothing was changed",
                        ErrorKind::refused);
        }
        positions.push_back(static_cast<std::size_t>(found - order.begin()));
    }
    return plan_on(std::static_pointer_cast<const BootDetail>(now.detail), positions, sent.request);
}

// The change planned for the settings object that the BMC named in its
// refusal, read now.
ChangePlan RedfishApi::planned_where_named(const ChangePlan& plan, const std::string& settings_object) {
    const auto& sent = detail_of<ChangeDetail>(plan.detail);
    // Works on a copy because the detail is shared and const. The link is written into the copy's
    // system so that planning finds the settings object just as if the system had named it. The
    // system is not read again, so the old positions still hold.
    auto boot = std::make_shared<BootDetail>(*sent.boot);
    boot->system.resource["@Redfish.Settings"] = {{"SettingsObject", {{"@odata.id", settings_object}}}};
    boot->settings = read(link(system_path_, settings_object), Exchange::boot_order_read);
    return plan_on(std::move(boot), sent.positions, sent.request);
}

// Sends at most twice: each way back to the top requires the first sending, and the second pass
// returns or throws. `plan` is updated in place, so that read_back() afterwards checks the change
// that was really sent and the resource it went to.
Sent RedfishApi::send_change(ChangePlan& plan, ChangeLedger& ledger) {
    for (int sending = 1;; ++sending) {
        const auto& change = detail_of<ChangeDetail>(plan.detail);
        const std::string body = json_text(change.plan.body);
        // Declared outside the lambda because the decision is needed after the ledger has
        // returned; the ledger itself sees only the answer.
        Answered answered;
        ledger.send(
            [&] {
                answered = exchange(Sending::change, Method::patch, change.path, Exchange::boot_order_change, &body,
                                    change.etag);
                return answered.answer;
            },
            success);
        const Response& answer = answered.answer;
        if (success(answer.status)) {
            return {.accepted_only = answer.status == 202};
        }
        // Once more only after an answer that says nothing was done.
        const std::optional<json> refused = body_of(answer);
        const auto named = refused ? settings_object_of(*refused) : std::nullopt;
        if (sending == 1 && answered.decision.next == Next::read_and_resend) {
            // The same change goes out again with a newly read ETag. The copy is made and the path
            // read before plan.detail is replaced, since `change` refers into the old detail.
            auto resend = std::make_shared<ChangeDetail>(change);
            resend->etag = if_match_after(read(change.path, Exchange::boot_order_read).etag);
            plan.detail = std::move(resend);
        } else if (sending == 1 && answered.decision.next == Next::plan_again) {
            plan = planned_again(plan);
            // Someone else's change may have brought about the very order asked for, and then
            // there is nothing left to send.
            if (!plan.changes) {
                return {.already = true};
            }
        } else if (sending == 1 && named && change.plan.resource == Resource::system) {
            // Followed only from the system, so a settings object that refuses and names another
            // is not chased further.
            plan = planned_where_named(plan, *named);
        } else if (answer.status == 412) {
            throw Error(
                "the boot order changed on the BMC while torvane changed it (412 Precondition Failed, twice); "
                "nothing was changed: run torvane again",
                ErrorKind::refused);
        } else {
            throw Error(std::string(change.request.persistent ? "Failed to set persistent boot: "
                                                              : "Failed to set one-time boot: ") +
                            secrets::quoted(refusal(answer)) + not_again(answered.decision),
                        ErrorKind::refused);
        }
    }
}

ReadBack RedfishApi::read_back(const ChangePlan& plan) {
    const auto& change = detail_of<ChangeDetail>(plan.detail);
    // Qualified, as the member function hides the free one. The path is that of the plan, so a
    // pending change is looked for in the settings object and not on the system.
    return redfish::read_back(change.plan, read(change.path, Exchange::boot_order_read).resource).differs;
}

PowerRead RedfishApi::read_power_state() {
    Read system = read_system(Exchange::power_state_read);
    auto detail = std::make_shared<PowerDetail>();
    // Taken out before the next line moves the resource away.
    json state = value_of(system.resource, "PowerState");
    detail->system = std::move(system.resource);
    return {.state = std::move(state), .detail = std::move(detail)};
}

// The reset's allowed ResetTypes, inline or in its ActionInfo; nullopt
// when the BMC gives neither.
std::optional<std::vector<std::string>> RedfishApi::reset_types(const json& reset) {
    // The inline list is preferred because the ActionInfo costs another request. An inline value
    // that is no list is treated as absent.
    if (const json* values = member(reset, "ResetType@Redfish.AllowableValues"); values && values->is_array()) {
        return strings_of(*values);
    }
    if (const auto info = text_member(reset, "@Redfish.ActionInfo")) {
        for (const json& parameter :
             value_of(read(link(system_path_, *info), Exchange::power_state_read).resource, "Parameters")) {
            if (value_of(parameter, "Name") == "ResetType" && value_of(parameter, "AllowableValues").is_array()) {
                return strings_of(parameter["AllowableValues"]);
            }
        }
    }
    // Not the same as an empty list: reset_type() takes nullopt as no limit, but an empty list as
    // allowing nothing.
    return std::nullopt;
}

// Needs the result of read_power_state(), which also set the system path that the links are
// resolved against. It may read the ActionInfo but presses nothing, so an unsupported reset type
// is found before anything is sent.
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
    detail->target = link(system_path_, *target);
    detail->reset_type = reset_type(kind, reset_types(reset));
    detail->kind = kind;
    PressPlan plan{.name = detail->reset_type};
    plan.detail = std::move(detail);
    return plan;
}

Sent RedfishApi::press(const PressPlan& plan, ChangeLedger& ledger) {
    const auto& press = detail_of<PressDetail>(plan.detail);
    const std::string body = json_text({{"ResetType", press.reset_type}});
    Answered answered;
    ledger.send(
        [&] {
            // No ETag is passed, so the press is not tied to the state of the system as it was
            // read.
            answered = exchange(Sending::change, Method::post, press.target, Exchange::power_press, &body);
            return answered.answer;
        },
        success);
    const Response& answer = answered.answer;
    if (success(answer.status)) {
        return {.accepted_only = answer.status == 202};
    }
    // Refused as the state asked for holds already: nothing changed.
    if (press.kind != PressKind::momentary && already_so(answer)) {
        return {.already = true};
    }
    throw Error("Failed to press power button: " + secrets::quoted(refusal(answer)) + not_again(answered.decision),
                ErrorKind::refused);
}

// Goes to the session directly and not through exchange(), so a busy answer is not waited out and
// a run whose time is spent can still log out.
void RedfishApi::log_out(long limit_ms) {
    if (!session_path_) {
        session_.close();  // none to log out of: the login said so
        return;
    }
    // Its own limit, past the run's bounds; a redirect only to another
    // member of the sessions collection.
    std::string path = *session_path_;
    Response answer;
    for (int hops = 0;; ++hops) {
        answer = session_.send(request(Method::delete_, path, nullptr), Exchange::logout, limit_ms);
        const std::optional<Redirect> redirect = redirect_of(Method::delete_, answer, url_ + path, hops);
        // Leaving the loop on a redirect to elsewhere keeps that redirect as the final answer. Its
        // status is no success, so it ends in the error below.
        if (!redirect || !is_member(sessions_path_, redirect->path)) {
            break;
        }
        // Only the path is taken over; the next request is again a DELETE, whatever method the
        // redirect suggests.
        path = redirect->path;
    }
    // An answer arrived: the session ends here whatever it says.
    session_.close();
    if (!success(answer.status)) {
        throw Error("Failed to logout: " + secrets::quoted(refusal(answer)), ErrorKind::refused);
    }
}

}  // namespace torvane::redfish
