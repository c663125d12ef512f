/*
 * Answers Redfish requests out of the simulated State, building the JSON anew for each answer.
 * answer() makes one Answer per request, whose run() turns the path into a Target, checks token,
 * method, body and query in that order, and hands over to serve(), which finds the system and
 * picks the handler. A PATCH goes through patch() and check_boot(), so that a refused body has
 * written nothing of its own, and it lands either in the system's boot state or in its pending
 * settings. ETags are not stored: they are hashes of the resource as shown, so reads and If-Match
 * checks must build it with the same functions. Handlers write the response themselves and return
 * its status.
 */
#include "sim/redfish_front.hpp"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/redfish_answers.hpp"

namespace ilosim::redfish_front {
namespace {

using json = nlohmann::ordered_json;
using namespace std::string_literals;
using namespace redfish_answers;

// Has no trailing slash. Since it is a plain char pointer, the code appends to it with "..."s
// literals; two bare literals could not be added.
constexpr const char* base = "/redfish/v1";
// Where the sessions are while sessions_at is empty. Otherwise route() answers this path and what
// lies below it with Resource::moved, unless the configured path claims it first.
constexpr const char* standard_sessions_uri = "/redfish/v1/SessionService/Sessions";
constexpr const char* systems_uri = "/redfish/v1/Systems";
constexpr const char* monitors_uri = "/redfish/v1/TaskService/TaskMonitors";

constexpr const char* enabled_values[] = {"Disabled", "Once", "Continuous"};
// Serves both as the advertised list and as the check on a PATCH (target_list), so a value added
// here is at once offered and accepted.
constexpr const char* target_values[] = {"None", "Pxe", "Hdd", "Cd", "Usb", "BiosSetup", "UefiTarget", "UefiBootNext"};
constexpr const char* mode_values[] = {"UEFI", "Legacy"};
constexpr const char* reset_values[] = {"On", "ForceOff", "GracefulShutdown", "ForceRestart", "PushPowerButton"};

// The type test must come first: get<std::string>() throws on a value that is not a string.
bool is_one_of(const json& value, const std::vector<std::string>& values) {
    return value.is_string() && std::ranges::find(values, value.get<std::string>()) != values.end();
}

// What route() makes of a path. A default one is Resource::none, which run() answers with 404 once
// the session is checked.
struct Target {
    Resource resource = Resource::none;
    std::string system{}, member{};  // the system's Id and a collection member's Id where the path holds them
};

Target at(Resource resource, std::string system = {}, std::string member_id = {}) {
    return {resource, std::move(system), std::move(member_id)};
}

// Splits at each slash: "Systems/1" gives {"Systems", "1"}, and "Systems//Settings" gives
// {"Systems", "", "Settings"}, whose empty part route() refuses. A slash at the very end adds no
// empty part, and an empty path gives no parts. Both min() calls stop at the end of the path when
// no slash is left.
std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto end = std::min(path.find('/'), path.size());
        parts.emplace_back(path.substr(0, end));
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return parts;
}

// Where the sessions are.
std::string sessions_uri(const RedfishConfig& rf) {
    return rf.sessions_at.empty() ? standard_sessions_uri : rf.sessions_at;
}

// Which resource a path names, by its shape (whether it exists is the
// answer's business). A trailing slash is allowed.
Target route(std::string path, const RedfishConfig& rf) {
    if (path.size() > 1 && path.ends_with('/')) path.pop_back();
    if (path == "/redfish") return at(Resource::versions);
    if (path == base) return at(Resource::root);
    // A configured sessions path is compared as a whole before the shapes below are tried, so it
    // need not lie under /redfish/v1 at all.
    if (!rf.sessions_at.empty()) {
        const std::string sessions = sessions_uri(rf);
        if (path == sessions) return at(Resource::sessions);
        // Empty when the path is not below the collection. An Id holding a slash names something
        // deeper than a session and is passed on to the later checks.
        const std::string id = path.starts_with(sessions + "/") ? path.substr(sessions.size() + 1) : "";
        if (!id.empty() && id.find('/') == std::string::npos) return at(Resource::session, "", id);
        // Must follow the two checks above: sessions_at may itself be the standard path or lie
        // below it, and would be reported as moved if this came first.
        if (path == standard_sessions_uri || path.starts_with(standard_sessions_uri + "/"s)) return at(Resource::moved);
    }
    // Also guarantees that the path is at least one character longer than base, which the substr()
    // below relies on.
    if (!path.starts_with(base + "/"s)) return {};
    const auto p = segments(std::string_view(path).substr(std::string_view(base).size() + 1));
    // Without this, the empty part of "Systems//Settings" would pass for an Id, because the shapes
    // below let "" match anything.
    if (std::ranges::any_of(p, &std::string::empty)) return {};
    // Compares the parts with a shape. The sizes must agree first, which keeps p[i] in range; an
    // empty string in the shape then takes whatever part stands there. So {"Systems", "",
    // "Settings"} fits Systems/1/Settings, and p[1] is the Id "1".
    const auto is = [&](std::initializer_list<const char*> shape) {
        if (p.size() != shape.size()) return false;
        std::size_t i = 0;
        for (const char* s : shape) {
            if (*s && p[i] != s) return false;
            ++i;
        }
        return true;
    };
    // "" stands for an Id.
    if (is({"SessionService"})) return at(Resource::session_service);
    // Reached only when sessions_at is empty, since the block above has returned for these paths
    // otherwise.
    if (is({"SessionService", "Sessions"})) return at(Resource::sessions);
    if (is({"SessionService", "Sessions", ""})) return at(Resource::session, "", p[2]);
    if (is({"Systems"})) return at(Resource::systems);
    if (is({"Systems", ""})) return at(Resource::system, p[1]);
    if (is({"Systems", "", "Settings"})) return at(Resource::settings, p[1]);
    if (is({"Systems", "", "BootOptions"})) return at(Resource::boot_options, p[1]);
    if (is({"Systems", "", "BootOptions", ""})) return at(Resource::boot_option, p[1], p[3]);
    if (is({"Systems", "", "Actions", "ComputerSystem.Reset"})) return at(Resource::reset, p[1]);
    if (is({"Systems", "", "ResetActionInfo"})) return at(Resource::reset_action_info, p[1]);
    if (is({"TaskService", "TaskMonitors", ""})) return at(Resource::task_monitor, "", p[2]);
    return {};
}

// A strong ETag of what a resource shows. PowerState is left out, so that a
// reset settling between a read and a write does not refuse the write.
std::string etag_of(json resource) {
    // Works on its own copy, so the caller's resource keeps both members. Dropping an ETag already
    // present makes the hash the same before and after with_etag() has added one.
    resource.erase("@odata.etag");
    resource.erase("PowerState");
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // The bytes are taken as unsigned char so that those above 127 are not sign-extended into the
    // hash, and the multiplication wraps at 64 bits. The dump follows insertion order, so merely
    // reordering the members in a resource's builder changes its ETag.
    for (const unsigned char c : resource.dump()) hash = (hash ^ c) * 1099511628211ull;
    // Needs 19 characters: two quotes, 16 hex digits and the terminating null.
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// Call this last: a member added or changed afterwards would not be covered by the tag. The hash
// is made first and only its form depends on etag_form.
json with_etag(json resource, const RedfishConfig& rf) {
    resource["@odata.etag"] = shaped(etag_of(resource), rf.etag_form);
    return resource;
}

// The values this service takes as override target. check_boot() uses the same list as
// boot_object(), and still enforces it when no_allowable_values hides it from the client.
std::vector<std::string> target_list(const RedfishConfig& rf) {
    std::vector<std::string> values(std::begin(target_values), std::end(target_values));
    if (rf.no_uefi_boot_next) std::erase(values, "UefiBootNext");
    return values;
}

// The reset types on offer, used for the system's inline list, for ResetActionInfo and for the
// check in reset(), so that the three agree.
std::vector<std::string> reset_list(const RedfishConfig& rf) {
    std::vector<std::string> values(std::begin(reset_values), std::end(reset_values));
    if (rf.no_push_power_button) std::erase(values, "PushPowerButton");
    return values;
}

std::string system_uri(const SystemState& system) { return std::string(systems_uri) + "/" + system.id; }

// Builds Boot for both the system and its settings object. The caller chooses which override and
// which order are shown; `system` itself only supplies the link to its boot options.
json boot_object(const SystemState& system, const RedfishConfig& rf, const BootOverride& boot, const json& order) {
    json object = {{"BootSourceOverrideEnabled", boot.enabled},
                   {"BootSourceOverrideEnabled@Redfish.AllowableValues", enabled_values},
                   {"BootSourceOverrideTarget", boot.target}};
    if (!rf.no_allowable_values) object["BootSourceOverrideTarget@Redfish.AllowableValues"] = target_list(rf);
    object["BootSourceOverrideMode"] = boot.mode;
    // A mode that cannot be written says so: no value is allowed.
    object["BootSourceOverrideMode@Redfish.AllowableValues"] = rf.mode_read_only ? json::array() : json(mode_values);
    object["UefiTargetBootSourceOverride"] = boot.uefi_target;
    object["BootNext"] = boot.boot_next;
    if (!rf.no_boot_order) object["BootOrder"] = order;
    object["BootOptions"] = link(system_uri(system) + "/BootOptions");
    return object;
}

// Shows what the system would have once the pending values are applied: they are laid over the
// current ones, so a member nobody has written to the settings reads as on the system.
json settings_resource(const SystemState& system, const RedfishConfig& rf) {
    // The contains() test is required, not just a default: operator[] on a const json must not be
    // asked for an absent key.
    const json order = system.pending.contains("BootOrder") ? system.pending["BootOrder"] : system.references();
    return with_etag({{"@odata.id", system_uri(system) + "/Settings"},
                      {"@odata.type", "#ComputerSystem.v1_13_0.ComputerSystem"},
                      {"Id", "Settings"},
                      {"Name", "Pending settings of computer system " + system.id},
                      {"Boot", boot_object(system, rf, SystemState::merged(system.boot, system.pending), order)}},
                     rf);
}

// An option counts as enabled unless the device's entry has a boolean that says otherwise; a
// missing or non-boolean "enabled" shows as true.
json boot_option_resource(const SystemState& system, const BootDevice& device) {
    const json enabled = member(device.entry, "enabled");
    return {{"@odata.id", system_uri(system) + "/BootOptions/" + device.option_id},
            {"@odata.type", "#BootOption.v1_0_4.BootOption"},
            {"Id", device.option_id},
            {"Name", "Boot Option"},
            {"BootOptionReference", device.reference},
            {"DisplayName", member(device.entry, "device")},
            {"UefiDevicePath", device.path},
            {"BootOptionEnabled", enabled.is_boolean() ? enabled : json(true)}};
}

json session_resource(const RedfishSession& session, const RedfishConfig& rf) {
    return {{"@odata.id", sessions_uri(rf) + "/" + session.id},
            {"@odata.type", "#Session.v1_3_0.Session"},
            {"Id", session.id},
            {"Name", "User Session"},
            {"UserName", session.user}};
}

// Takes the members as full resources even when only links are wanted, and then keeps just their
// "@odata.id", which must therefore be a string in each of them.
json collection(const std::string& uri, const std::string& type, const std::string& name,
                const std::vector<json>& members, bool expand) {
    json listed = json::array();
    for (const json& m : members) listed.push_back(expand ? m : link(m["@odata.id"].get<std::string>()));
    return {{"@odata.id", uri},
            {"@odata.type", type},
            {"Name", name},
            {"Members", listed},
            {"Members@odata.count", members.size()}};
}

// One Redfish request: routes, checks the session, answers.
class Answer {
public:
    // Keeps references to its arguments, so it must not outlive the call that made it; answer()
    // creates it and runs it in one expression.
    Answer(State& state, const Config& cfg, const httplib::Request& req, const json& body, httplib::Response& res,
           Clock::time_point now)
        : state_(state), cfg_(cfg), rf_(cfg.redfish), req_(req), body_(body), res_(res), now_(now) {}

    // The order of the checks decides which error a client sees when several apply. Each refusal
    // has already filled the response when its status is returned.
    int run() {
        const Target target = route(req_.path, rf_);
        const std::string method = method_of(req_);
        // Set before the first possible refusal, because error() reads it, even for the 401 of a
        // logout without a valid session.
        logout_ = method == "DELETE" && target.resource == Resource::session;
        if (target.resource == Resource::moved) return error(404, "ResourceMissingAtURI", {req_.path});
        // These need no token: the two entry documents, and the login, which is what hands out a
        // token in the first place.
        const bool open = target.resource == Resource::versions || target.resource == Resource::root ||
                          (target.resource == Resource::sessions && method == "POST");
        if (!open && !state_.session_of_token(req_.get_header_value("X-Auth-Token")))
            return error(401, "NoValidSession");
        // Comes after the session check, so an unknown path gives 401 without a session and 404
        // with one, unlike a moved path, which gives 404 either way.
        if (target.resource == Resource::none) return error(404, "ResourceMissingAtURI", {req_.path});
        if (const auto refused = refused_request(target.resource, method, req_, body_, res_))
            return reply(refused->status, refused->body);
        // Filled by parse_query(). The one level allowed there has to agree with the MaxLevels
        // that service_root() advertises.
        Expand expand;
        if (const auto refused = parse_query(req_.target, rf_.expand ? 1 : 0, rf_, expand))
            return reply(refused->status, refused->body);
        // ~ expands Links only, which no collection here has.
        return serve(target, method, expand.subordinate && expand.levels > 0);
    }

private:
    // A 204 carries no body, so whatever is passed is dropped. Callers with a configurable status
    // can thus hand over a body without looking at the status first.
    int reply(int status, const json& body) {
        res_.status = status;
        if (status != 204) res_.set_content(body.dump(), content_type);
        return status;
    }

    // A refused logout quotes the token when switched so.
    int error(int status, std::string_view id, const std::vector<std::string>& args = {},
              const std::string& message = "A general error has occurred. See ExtendedInfo for more information.") {
        json body = error_body(id, args, message);
        if (logout_) echo_token(body, rf_, req_);
        return reply(status, body);
    }

    // Works in two steps: the first switch and the task monitor answer what belongs to no system;
    // the rest needs a system, which is looked up once for the second switch.
    int serve(const Target& target, const std::string& method, bool expand) {
        using R = Resource;
        switch (target.resource) {
        case R::versions: return reply(200, {{"v1", base + "/"s}});
        case R::root: return reply(200, service_root());
        case R::session_service:
            return reply(200, {{"@odata.id", base + "/SessionService"s},
                               {"@odata.type", "#SessionService.v1_1_8.SessionService"},
                               {"Id", "SessionService"},
                               {"Name", "Session Service"},
                               {"ServiceEnabled", true},
                               {"SessionTimeout", 1800},
                               {"Sessions", link(sessions_uri(rf_))}});
        case R::sessions: return method == "POST" ? login() : reply(200, sessions(expand));
        case R::session: return session(target.member, method);
        case R::systems: return reply(200, systems(expand));
        default: break;
        }
        if (target.resource == R::task_monitor) {
            // Numbers below next_task have been handed out by accepted(): with next_task at 3,
            // monitor 2 answers 204 and monitor 3 answers 404. The tests before std::stoi() keep
            // it from throwing: digits only, and at most eight of them, which fit an int. The Id
            // is not empty here, since route() refuses empty parts.
            const bool known = target.member.find_first_not_of("0123456789") == std::string::npos &&
                               target.member.size() < 9 && std::stoi(target.member) < state_.next_task;
            return known ? reply(204, {}) : error(404, "ResourceMissingAtURI", {req_.path});
        }
        // Null when no system has this Id; past the check below, the handlers may take it by
        // reference.
        SystemState* system = state_.system(target.system);
        if (!system) return error(404, "ResourceMissingAtURI", {req_.path});
        switch (target.resource) {
        case R::system:
            return method == "PATCH" ? patch(*system, false) : resource_reply(200, system_resource(*system, rf_));
        case R::settings:
            if (!rf_.settings_object) return error(404, "ResourceMissingAtURI", {req_.path});
            return method == "PATCH" ? patch(*system, true) : resource_reply(200, settings_resource(*system, rf_));
        case R::boot_options: return boot_options(*system, expand);
        case R::boot_option: return boot_option(*system, target.member);
        case R::reset: return reset(*system);
        case R::reset_action_info:
            if (!rf_.reset_action_info) return error(404, "ResourceMissingAtURI", {req_.path});
            return reply(200, {{"@odata.id", system_uri(*system) + "/ResetActionInfo"},
                               {"@odata.type", "#ActionInfo.v1_1_2.ActionInfo"},
                               {"Id", "ResetActionInfo"},
                               {"Name", "Reset Action Info"},
                               {"Parameters", json::array({{{"Name", "ResetType"},
                                                            {"Required", true},
                                                            {"DataType", "String"},
                                                            {"AllowableValues", reset_list(rf_)}}})}});
        default: return error(404, "ResourceMissingAtURI", {req_.path});
        }
    }

    // The collection, and the flood's bare links after its members.
    int boot_options(const SystemState& system, bool expand) {
        std::vector<json> members;
        for (const BootDevice* device : system.collection()) members.push_back(boot_option_resource(system, *device));
        const std::string uri = system_uri(system) + "/BootOptions";
        json listed = collection(uri, "#BootOptionCollection.BootOptionCollection", "Boot Options", members, expand);
        for (const json& flooded : flood_links(uri, rf_)) listed["Members"].push_back(flooded);
        // Replaces the count that collection() wrote, which knows only the real devices: with 5
        // devices and 100 flood links it goes from 5 to 105.
        listed["Members@odata.count"] = listed["Members"].size();
        return reply(200, listed);
    }

    // The system's own devices are searched first, so a real option wins over a flood member with
    // the same Id. The search covers all devices, not just those that collection() lists.
    int boot_option(const SystemState& system, const std::string& id) {
        const auto it = std::ranges::find(system.devices, id, &BootDevice::option_id);
        if (it != system.devices.end()) return reply(200, boot_option_resource(system, *it));
        // The path is put together again from the Id instead of taken from the request, so a
        // trailing slash there does not spoil the comparison.
        const std::string uri = system_uri(system) + "/BootOptions";
        const json flooded = flood_option(uri, uri + "/" + id, rf_);
        return flooded.is_null() ? error(404, "ResourceMissingAtURI", {req_.path}) : reply(200, flooded);
    }

    // A resource with its ETag in the headers too.
    int resource_reply(int status, const json& resource) {
        // Copied from the body so that header and body cannot differ. The resource must have come
        // through with_etag(), as the member is read without a check.
        res_.set_header("ETag", resource["@odata.etag"].get<std::string>());
        return reply(status, resource);
    }

    json service_root() const {
        // ExpandQuery is present only when rf_.expand is set, the same switch by which run() lets
        // parse_query() expand one level.
        json features = {{"FilterQuery", false}, {"SelectQuery", false}, {"OnlyMemberQuery", false}};
        if (rf_.expand)
            features["ExpandQuery"] = {
                {"ExpandAll", true}, {"Levels", true}, {"MaxLevels", 1}, {"Links", true}, {"NoLinks", true}};
        return {{"@odata.id", base + "/"s},
                {"@odata.type", "#ServiceRoot.v1_11_0.ServiceRoot"},
                {"Id", "RootService"},
                {"Name", "Root Service"},
                {"RedfishVersion", "1.11.0"},
                {"UUID", "3b0b5e5a-7c1d-4f63-9d2e-0a6f1c2b4d8e"},
                {"ProtocolFeaturesSupported", features},
                {"Systems", link(systems_uri)},
                {"SessionService", link(base + "/SessionService"s)},
                {"Links", {{"Sessions", link(sessions_uri(rf_))}}}};
    }

    json sessions(bool expand) const {
        std::vector<json> members;
        for (const auto& s : state_.redfish_sessions) members.push_back(session_resource(s, rf_));
        return collection(sessions_uri(rf_), "#SessionCollection.SessionCollection", "Session Collection", members,
                          expand);
    }

    json systems(bool expand) const {
        std::vector<json> members;
        for (const auto& s : state_.systems) members.push_back(system_resource(s, rf_));
        return collection(systems_uri, "#ComputerSystemCollection.ComputerSystemCollection",
                          "Computer System Collection", members, expand);
    }

    // Checks in turn for missing properties, wrong credentials and a full session table, so a
    // wrong password gives 401 even when no session is free. Nothing in the state changes until
    // all three have passed.
    int login() {
        // Also makes the lookups below valid: body_ is const, and its operator[] needs the key to
        // exist.
        for (const char* key : {"UserName", "Password"})
            if (!member(body_, key).is_string()) return error(400, "CreateFailedMissingReqProperties", {key});
        if (body_["UserName"] != cfg_.user || body_["Password"] != cfg_.password)
            return error(401, "ResourceAtUriUnauthorized", {sessions_uri(rf_), "invalid user name or password"});
        // The limit counts the sessions open now, so a logout frees a place; with max_sessions at
        // 0 no login succeeds.
        if (static_cast<int>(state_.redfish_sessions.size()) >= rf_.max_sessions)
            return error(rf_.session_limit_status, "SessionLimitExceeded");
        const std::string token = random_key();
        // With session_named_by_token the token itself becomes the Id and so appears in the
        // session's URI. The counter moves on in both cases.
        const std::string id = rf_.session_named_by_token ? token : std::to_string(state_.next_session);
        ++state_.next_session;
        // A reference into redfish_sessions, used until the end of the function, so do not add or
        // erase sessions before the last use.
        const RedfishSession& session = state_.redfish_sessions.emplace_back(RedfishSession{id, token, cfg_.user});
        // A separate record of the tokens handed out; the logout in session() erases the session
        // but leaves this entry.
        state_.redfish_tokens.push_back(session.token);
        const std::string uri = sessions_uri(rf_) + "/" + session.id;
        res_.set_header("X-Auth-Token", session.token);
        // Needs at least one system in the state, as front() on an empty container is undefined.
        const std::string first_system = system_uri(state_.systems.front());
        if (const auto location = session_location(rf_, req_, uri, sessions_uri(rf_), first_system))
            res_.set_header("Location", *location);
        // The client then has only the headers to learn its token and, if one was set, the
        // session's location.
        if (rf_.login_without_body) {
            res_.status = rf_.login_status;
            return res_.status;
        }
        return reply(rf_.login_status, session_resource(session, rf_));
    }

    // Handles the read and the logout of a session. The session removed is the one in the path,
    // which need not be the one whose token came with the request.
    int session(const std::string& id, const std::string& method) {
        auto& open = state_.redfish_sessions;
        const auto it = std::ranges::find(open, id, &RedfishSession::id);
        if (it == open.end()) return error(404, "ResourceMissingAtURI", {req_.path});
        if (method == "GET") return reply(200, session_resource(*it, rf_));
        // Invalidates `it`, so the answer below must not use it; a logout_status of 204 drops the
        // message.
        open.erase(it);
        return reply(rf_.logout_status, message_body());
    }

    // Refuses what a PATCH of Boot may not do; 0 when all is well.
    int check_boot(const SystemState& system, const json& boot, const BootOverride& before) {
        // Members are checked one by one in the order the client sent them, and the first bad one
        // decides the error. `before` is the override as the target of the PATCH shows it, needed
        // for the combined check at the end. A status other than 0 means that the response is
        // already written.
        if (!boot.is_object()) return error(400, "PropertyValueTypeError", {shown(boot), "Boot"});
        for (const auto& item : boot.items()) {
            const std::string& key = item.key();
            const json& value = item.value();
            const std::string where = "Boot/" + key;
            const auto not_in_list = [&] { return error(400, "PropertyValueNotInList", {shown(value), key}); };
            // When no_boot_order is set, BootOrder falls through to the last branch and is refused
            // as unknown, matching boot_object(), which then does not show it.
            if (key == "BootOrder" && !rf_.no_boot_order) {
                if (!value.is_array() || !std::ranges::all_of(value, &json::is_string))
                    return error(400, "PropertyValueTypeError", {shown(value), key});
                // Tries the order on a copy, because a later member of the same body may still be
                // refused and the system must stay as it was.
                SystemState probe = system;
                if (!probe.reorder_references(value)) return not_in_list();
            } else if ((key == "BootSourceOverrideMode" && rf_.mode_read_only) || key == "BootOptions" ||
                       key.find('@') != std::string::npos) {
                // Names containing "@" are annotations such as the allowable values. A client that
                // sends back the Boot object exactly as it read it is therefore refused.
                return error(400, "PropertyNotWritable", {where});
            } else if (key == "BootSourceOverrideEnabled" || key == "BootSourceOverrideTarget" ||
                       key == "BootSourceOverrideMode") {
                const std::vector<std::string> values = key == "BootSourceOverrideEnabled"
                                                            ? std::vector<std::string>(std::begin(enabled_values),
                                                                                       std::end(enabled_values))
                                                        : key == "BootSourceOverrideTarget"
                                                            ? target_list(rf_)
                                                            : std::vector<std::string>(std::begin(mode_values),
                                                                                       std::end(mode_values));
                // Separate from the list check, since is_one_of() is false for a wrong type too
                // and the two cases have different messages.
                if (!value.is_string()) return error(400, "PropertyValueTypeError", {shown(value), key});
                if (!is_one_of(value, values)) return not_in_list();
            } else if (key == "BootNext" || key == "UefiTargetBootSourceOverride") {
                if (!value.is_null() && !value.is_string())
                    return error(400, "PropertyValueTypeError", {shown(value), key});
                // BootNext names a device by its reference, the UEFI target by its device path.
                // The lookup runs for null as well, but its result is ignored then, so null is
                // accepted as a value.
                const bool known = key == "BootNext" ? system.by_reference(value) : system.by_path(value);
                if (!value.is_null() && !known) return not_in_list();
            } else {
                return error(400, "PropertyUnknown", {where});
            }
        }
        // Judged on the merged result, not on the body alone: a PATCH with only the target
        // "UefiBootNext" passes if BootNext was set earlier, and fails if it is null. With the
        // override "Disabled" neither companion value is required.
        const BootOverride after = SystemState::merged(before, boot);
        if (after.enabled != "Disabled" && after.target == "UefiBootNext" && !after.boot_next.is_string())
            return error(400, "PropertyMissing", {"Boot/BootNext"});
        if (after.enabled != "Disabled" && after.target == "UefiTarget" && !after.uefi_target.is_string())
            return error(400, "PropertyMissing", {"Boot/UefiTargetBootSourceOverride"});
        return 0;
    }

    int patch(SystemState& system, bool settings) {
        // Runs before the ETag is computed, so that the client's If-Match, taken from an earlier
        // read, can turn out stale. One race is used up per PATCH, even if that PATCH is then
        // refused.
        if (state_.order_races > 0) {
            --state_.order_races;
            // Someone else's write: the order that the target shows changes.
            if (settings && system.pending.contains("BootOrder")) {
                json& order = system.pending["BootOrder"];
                // Moves the first entry to the end: [A, B, C] becomes [B, C, A]. The size test
                // keeps begin() + 1 valid.
                if (order.size() > 1) std::rotate(order.begin(), order.begin() + 1, order.end());
            } else {
                system.rotate();
            }
        }
        // A lambda, so that the resource is built after the race above and has the ETag that a GET
        // would show now.
        const auto current = [&] { return settings ? settings_resource(system, rf_) : system_resource(system, rf_); };
        if (const auto refused = check_if_match(req_, current()["@odata.etag"].get<std::string>(), rf_))
            return reply(refused->status, refused->body);
        if (body_.empty()) return error(400, "EmptyJSON");
        // Any member besides Boot refuses the whole PATCH. The system's resource tells the two
        // errors apart: PowerState is shown and so not writable, a name it lacks is unknown.
        for (const auto& [key, value] : body_.items()) {
            if (key == "Boot") continue;
            const json shown_now = system_resource(system, rf_);
            return error(400, shown_now.contains(key) ? "PropertyNotWritable" : "PropertyUnknown", {key});
        }
        // Exists for certain: the body is not empty and the loop has returned for other keys. It
        // is a copy because a mode may be added below, while body_ is const.
        json boot = body_["Boot"];
        const BootOverride before = settings ? SystemState::merged(system.boot, system.pending) : system.boot;
        if (const int status = check_boot(system, boot, before)) return status;
        // Stands after check_boot(), so a bad value gets its own error before the client is sent
        // to the settings object. An empty Boot goes on as a change of nothing, since
        // refused_on_system() needs a first member to name.
        if (rf_.settings_object && !settings && !boot.empty()) return refused_on_system(system, boot);
        const bool carries_override = std::ranges::any_of(override_members,
                                                          [&](const char* key) { return boot.contains(key); });
        // Writing an override member without the mode puts the mode back to mode_default: a PATCH
        // of only the target also sets the mode.
        if (rf_.mode_reverts && carries_override && !boot.contains("BootSourceOverrideMode"))
            boot["BootSourceOverrideMode"] = rf_.mode_default;
        // Taken after the simulated race, so restoring it undoes this PATCH alone and leaves the
        // other writer's order in place.
        const SystemState kept = system;
        if (settings) {
            // Replaces just the keys given: a BootOrder written now leaves a BootNext that was
            // already pending.
            system.pending.update(boot);  // not merge_patch: a null is a value to set here, not a removal
        } else {
            system.apply_boot(boot);
        }
        // The answer has to be made before the restore below: with values_revert the client is
        // shown its new values, and a later read shows the old ones.
        const int status = changed(settings ? settings_resource(system, rf_) : system_resource(system, rf_));
        if (rf_.values_revert) system = kept;
        return status;
    }

    // A change of Boot on a system whose settings object takes it.
    int refused_on_system(const SystemState& system, const json& boot) {
        const std::string settings = system_uri(system) + "/Settings";
        // Names only the first member of Boot. begin() requires that there is one, which patch()
        // has made sure of.
        json refused = error_body("PropertyNotWritable", {"Boot/" + boot.begin().key()});
        refused["error"]["@Message.ExtendedInfo"][0]["Resolution"] = "Boot is changed through the settings object " +
                                                                     settings + ".";
        if (rf_.name_settings_object) refused["@Redfish.Settings"] = {{"SettingsObject", link(settings)}};
        return reply(400, refused);
    }

    // The answer to a change: the resource, nothing, or a task monitor.
    int changed(const json& resource) {
        // With 202 the client gets neither the resource nor its ETag. With 204 the ETag header is
        // still sent, but reply() drops the body.
        if (rf_.patch_status == 202) return accepted();
        res_.set_header("ETag", resource["@odata.etag"].get<std::string>());
        return reply(rf_.patch_status, resource);
    }

    int accepted() {
        // Uses the number and then raises the counter, so the monitor just named is below
        // next_task and serve() knows it from the next request on.
        res_.set_header("Location", std::string(monitors_uri) + "/" + std::to_string(state_.next_task++));
        res_.status = 202;
        return 202;
    }

    int reset(SystemState& system) {
        static const std::string action = "ComputerSystem.Reset";
        const json type = member(body_, "ResetType");
        if (type.is_null()) return error(400, "ActionParameterMissing", {action, "ResetType"});
        if (!type.is_string()) return error(400, "ActionParameterValueTypeError", {shown(type), "ResetType", action});
        if (!is_one_of(type, reset_list(rf_)))
            return error(400, "ActionParameterValueNotInList", {shown(type), "ResetType", action});
        // While a change of power is under way, its goal counts and not the present state: a
        // system still off but powering on is treated as on.
        const bool heading_on = system.transition ? system.transition->to : system.on;
        // For a system that is on, only "On" asks for nothing new. For one that is off, ForceOff,
        // GracefulShutdown and ForceRestart all count as already done, while "On" and
        // PushPowerButton would start it.
        const bool already = heading_on ? type == "On" : type != "On" && type != "PushPowerButton";
        // An already_status of 0 turns this refusal off, and the request goes on like any other.
        if (rf_.already_status && already) {
            const Refusal refused = already_in(heading_on ? "On" : "Off", rf_);
            return reply(refused.status, refused.body);
        }
        // When presses are ignored the request is still answered as a success, but the system's
        // state does not move.
        if (!cfg_.press_ignored)
            system.reset(type.get<std::string>(), std::chrono::milliseconds(rf_.power_delay_ms), now_);
        if (rf_.reset_status == 202) return accepted();
        return reply(rf_.reset_status, message_body());
    }

    bool logout_ = false;  // the request is a session's DELETE
    State& state_;
    const Config& cfg_;
    const RedfishConfig& rf_;
    const httplib::Request& req_;
    const json& body_;
    httplib::Response& res_;
    Clock::time_point now_;
};

}  // namespace

// The slash in the second test keeps out paths that merely begin alike, such as "/redfishx".
bool is_redfish_path(const std::string& path) { return path == "/redfish" || path.starts_with("/redfish/"); }

// Uses the same route() as run() but no state, so a request has its name even if its session or
// system does not exist.
std::string exchange_name(const httplib::Request& req, const json& body, const RedfishConfig& rf) {
    return exchange_name(route(req.path, rf).resource, method_of(req), body);
}

int answer(State& state, const Config& cfg, const httplib::Request& req, const json& body, httplib::Response& res,
           Clock::time_point now) {
    // Set before anything can be refused, so that error answers carry it too.
    res.set_header("OData-Version", "4.0");
    return Answer(state, cfg, req, body, res, now).run();
}

// Shows the boot values in force, not the pending ones. Besides answering reads, it supplies the
// ETag for If-Match in patch() and tells there which members are known.
json system_resource(const SystemState& system, const RedfishConfig& rf) {
    json reset = {{"target", system_uri(system) + "/Actions/ComputerSystem.Reset"}};
    if (rf.reset_action_info) {
        reset["@Redfish.ActionInfo"] = system_uri(system) + "/ResetActionInfo";
    } else {
        // The reset types are given inline only when there is no ResetActionInfo to link to;
        // serve() answers 404 for that resource under the same switch.
        reset["ResetType@Redfish.AllowableValues"] = reset_list(rf);
    }
    json resource = {{"@odata.id", system_uri(system)},
                     {"@odata.type", "#ComputerSystem.v1_13_0.ComputerSystem"},
                     {"Id", system.id},
                     {"Name", "Computer System"},
                     {"SystemType", "Physical"},
                     {"PowerState", system.power_state()},
                     {"Boot", boot_object(system, rf, system.boot, system.references())},
                     {"Actions", {{"#ComputerSystem.Reset", reset}}}};
    // Points the client to where Boot can be written, under the same switch that makes patch()
    // refuse a change of Boot on the system itself.
    if (rf.settings_object)
        resource["@Redfish.Settings"] = {{"@odata.type", "#Settings.v1_3_3.Settings"},
                                         {"SettingsObject", link(system_uri(system) + "/Settings")}};
    return with_etag(resource, rf);
}

}  // namespace ilosim::redfish_front
