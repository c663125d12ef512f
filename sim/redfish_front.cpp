/*
 * Answers requests to a simulated Redfish service, as JSON built from the State and Config that
 * the caller passes in. A request's path is first turned into a Target by its shape; Answer::run
 * then checks session, method, body and query in that order, and serve hands the Target to the
 * code for its resource. Changes to State happen behind those checks, in login, logout, patch,
 * reset and the task counter. The resource builders are free functions that read a system and the
 * configuration, so a GET, the ETag comparison of a PATCH and the reply to a change show the same
 * JSON. Refusals take their text from one message table. Naming an exchange and answering with a
 * forced fault work from the request alone, without State.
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

namespace ilosim::redfish_front {
namespace {

using json = nlohmann::ordered_json;
using namespace std::string_literals;

constexpr const char* content_type = "application/json; charset=utf-8";
// Has no trailing slash; code that needs one appends it, and route strips one from the request
// before comparing.
constexpr const char* base = "/redfish/v1";
constexpr const char* sessions_uri = "/redfish/v1/SessionService/Sessions";
constexpr const char* systems_uri = "/redfish/v1/Systems";
constexpr const char* monitors_uri = "/redfish/v1/TaskService/TaskMonitors";

// The lists below serve twice: they are shown to clients as allowable values and they are what a
// PATCH or reset is checked against. A value added here is therefore both advertised and accepted.
constexpr const char* enabled_values[] = {"Disabled", "Once", "Continuous"};
constexpr const char* target_values[] = {"None", "Pxe", "Hdd", "Cd", "Usb", "BiosSetup", "UefiTarget", "UefiBootNext"};
constexpr const char* mode_values[] = {"UEFI", "Legacy"};
constexpr const char* reset_values[] = {"On", "ForceOff", "GracefulShutdown", "ForceRestart", "PushPowerButton"};

// The messages of the Base registry that the service answers, %1... its arguments.
struct Message {
    std::string_view id, text, resolution;
};
// error_body looks messages up here by id, so an id used anywhere in the code needs an entry,
// spelled exactly alike. The number of %n slots in a text should agree with the arguments that the
// callers pass.
constexpr Message messages[] = {
    {"Success", "The request completed successfully.", "None."},
    {"GeneralError", "A general error has occurred. See Resolution for information on how to resolve the error.",
     "None."},
    {"NoValidSession", "There is no valid session established with the implementation.",
     "Establish a session before attempting any operations."},
    {"ResourceAtUriUnauthorized", "While accessing the resource at %1, the service received an authorization error %2.",
     "Ensure that the appropriate access is provided for the service in order for it to access the URI."},
    {"InsufficientPrivilege",
     "There are insufficient privileges for the account or credentials associated with the current session to "
     "perform the requested operation.",
     "Either abandon the operation or change the associated access rights and resubmit the request if the operation "
     "failed."},
    {"SessionLimitExceeded",
     "The session establishment failed due to the number of simultaneous sessions exceeding the limit of the "
     "implementation.",
     "Reduce the number of other sessions before trying to establish the session or increase the limit of "
     "simultaneous sessions (if supported)."},
    {"ResourceMissingAtURI", "The resource at the URI %1 was not found.",
     "Place a valid resource at the URI or correct the URI and resubmit the request."},
    {"MalformedJSON", "The request body submitted was malformed JSON and could not be parsed by the receiving service.",
     "Ensure that the request body is valid JSON and resubmit the request."},
    {"EmptyJSON", "The request body submitted contained an empty JSON object and the service is unable to process it.",
     "Add properties in the JSON object and resubmit the request."},
    {"PropertyUnknown", "The property %1 is not in the list of valid properties for the resource.",
     "Remove the unknown property from the request body and resubmit the request if the operation failed."},
    {"PropertyNotWritable", "The property %1 is a read only property and cannot be assigned a value.",
     "Remove the property from the request body and resubmit the request if the operation failed."},
    {"PropertyValueTypeError",
     "The value '%1' for the property %2 is of a different type than the property can accept.",
     "Correct the value for the property in the request body and resubmit the request if the operation failed."},
    {"PropertyValueNotInList", "The value '%1' for the property %2 is not in the list of acceptable values.",
     "Choose a value from the enumeration list that the implementation can support and resubmit the request if the "
     "operation failed."},
    {"PropertyMissing", "The property %1 is a required property and must be included in the request.",
     "Ensure that the property is in the request body and has a valid value and resubmit the request if the "
     "operation failed."},
    {"CreateFailedMissingReqProperties",
     "The create operation failed because the required property %1 was missing from the request.",
     "Correct the body to include the required property with a valid value and resubmit the request if the "
     "operation failed."},
    {"PreconditionFailed", "The ETag supplied did not match the ETag required to change this resource.",
     "Try the operation again using the appropriate ETag."},
    {"ActionParameterMissing", "The action %1 requires the parameter %2 to be present in the request body.",
     "Supply the action with the required parameter in the request body when the request is resubmitted."},
    {"ActionParameterValueTypeError",
     "The value '%1' for the parameter %2 in the action %3 is of a different type than the parameter can accept.",
     "Correct the value for the parameter in the request body and resubmit the request if the operation failed."},
    {"ActionParameterValueNotInList",
     "The value '%1' for the parameter %2 in the action %3 is not in the list of acceptable values.",
     "Choose a value from the enumeration list that the implementation can support and resubmit the request if the "
     "operation failed."},
    {"QueryNotSupported", "Querying is not supported by the implementation.",
     "Remove the query parameters and resubmit the request if the operation failed."},
    {"QueryParameterValueFormatError",
     "The value '%1' for the parameter %2 is of a different format than the parameter can accept.",
     "Correct the value for the query parameter in the request and resubmit the request if the operation failed."},
    {"QueryParameterOutOfRange", "The value '%1' for the query parameter %2 is out of range %3.",
     "Reduce the value for the query parameter to a value that is within range."},
    {"InternalError", "The request failed due to an internal service error.  The service is still operational.",
     "Resubmit the request.  If the problem persists, consider resetting the service."},
    {"ServiceTemporarilyUnavailable", "The service is temporarily unavailable.  Retry in %1 seconds.",
     "Wait for the indicated retry duration and retry the operation."},
};

// {"error": ...} with one message of the Base registry.
json error_body(std::string_view id, const std::vector<std::string>& args = {},
                const std::string& message = "A general error has occurred. See ExtendedInfo for more information.") {
    // The result of the search is dereferenced at once, so id must be in the table.
    const Message& m = *std::ranges::find(messages, id, &Message::id);
    std::string text(m.text);
    // Argument i fills the slot numbered i + 1, at its first occurrence in the text. With args
    // {"5"}, "Retry in %1 seconds." becomes "Retry in 5 seconds." An argument without a slot
    // changes no text but is still listed in MessageArgs.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string slot = "%";  // built in steps: GCC 12 warns wrongly on "%" + ...
        slot += std::to_string(i + 1);
        if (const auto at = text.find(slot); at != std::string::npos) text.replace(at, slot.size(), args[i]);
    }
    const std::string message_id = "Base.1.8." + std::string(id);
    // The outer code is the same for each message; clients tell the cases apart by MessageId
    // inside the extended info. Severity is OK for Success and Warning for the rest.
    return {{"error",
             {{"code", "Base.1.8.GeneralError"},
              {"message", message},
              {"@Message.ExtendedInfo", json::array({{{"@odata.type", "#Message.v1_1_1.Message"},
                                                      {"MessageId", message_id},
                                                      {"Message", text},
                                                      {"MessageArgs", args},
                                                      {"Severity", id == "Success" ? "OK" : "Warning"},
                                                      {"Resolution", m.resolution}}})}}}};
}

// Builds the Success message through error_body and keeps just its extended info, since a body
// with an "error" member would read as a failure.
json success_body() {
    json body = error_body("Success");
    return {{"@Message.ExtendedInfo", body["error"]["@Message.ExtendedInfo"]}};
}

// A string is returned without its JSON quotes because the message texts put their own around the
// value; other types appear as JSON, such as 5, null or ["a"].
std::string shown(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// A value that is not a string is in no list, so callers that want a separate type error must test
// for it first.
bool is_one_of(const json& value, const std::vector<std::string>& values) {
    return value.is_string() && std::ranges::find(values, value.get<std::string>()) != values.end();
}

json link(const std::string& uri) { return {{"@odata.id", uri}}; }

// The value none means that the path has no known shape. It is also the default of a Target, so an
// empty Target returned by route leads to a 404.
enum class Resource {
    none,
    versions,
    root,
    session_service,
    sessions,
    session,
    systems,
    system,
    settings,
    boot_options,
    boot_option,
    reset,
    reset_action_info,
    task_monitor,
};

struct Target {
    Resource resource = Resource::none;
    std::string system{}, member{};  // the system's Id and a collection member's Id where the path holds them
};

Target at(Resource resource, std::string system = {}, std::string member_id = {}) {
    return {resource, std::move(system), std::move(member_id)};
}

// Splits at each slash. "Systems/1/Settings" gives three parts and "a//b" gives "a", "" and "b",
// but a slash at the very end adds no empty part. The std::min calls turn npos into the end of the
// text, so the last part needs no case of its own.
std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto end = std::min(path.find('/'), path.size());
        parts.emplace_back(path.substr(0, end));
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return parts;
}

// Which resource a path names, by its shape (whether it exists is the
// answer's business). A trailing slash is allowed.
Target route(std::string path) {
    if (path.size() > 1 && path.ends_with('/')) path.pop_back();
    if (path == "/redfish") return at(Resource::versions);
    if (path == base) return at(Resource::root);
    // The slash belongs to the comparison: without it "/redfish/v10" would pass as a path below
    // the base.
    if (!path.starts_with(base + "/"s)) return {};
    const auto p = segments(std::string_view(path).substr(std::string_view(base).size() + 1));
    // An empty part has to be refused before the shapes are tried, or it would match the "" of an
    // Id, as in "/redfish/v1/Systems//Settings". Later code relies on Ids from a path not being
    // empty.
    if (std::ranges::any_of(p, &std::string::empty)) return {};
    // Matches when the number of parts is equal and each non-empty word of the shape equals its
    // part. No two of the shapes below fit the same path, so their order does not matter; a new
    // shape should keep it that way.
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

// HEAD is routed, checked and named as GET, so the method tables need no entry for it.
std::string method_of(const httplib::Request& req) { return req.method == "HEAD" ? "GET" : req.method; }

// What a PATCH of a system or its settings does, for its exchange name.
std::string patch_name(const json& body) {
    const json boot = member(body, "Boot");
    // BootOrder is tested first, so a Boot that holds both an order and an override member is
    // named set_persistent_boot.
    if (boot.is_object() && boot.contains("BootOrder")) return "set_persistent_boot";
    if (std::ranges::any_of(override_members, [&](const char* key) { return boot.is_object() && boot.contains(key); }))
        return "set_one_time_boot";
    return "patch_system";
}

// The name follows from resource and method, not from the outcome, so a refused request is named
// like a successful one. Pairs that the service does not take, such as a GET of the reset action,
// are "unknown".
std::string name_of(Resource resource, const std::string& method, const json& body) {
    using R = Resource;
    if (method == "GET") {
        switch (resource) {
        case R::versions: return "versions";
        case R::root: return "service_root";
        case R::session_service: return "session_service";
        case R::sessions: return "sessions";
        case R::session: return "session";
        case R::systems: return "systems";
        case R::system: return "system";
        case R::settings: return "settings_object";
        case R::boot_options: return "boot_options";
        case R::boot_option: return "boot_option";
        case R::reset_action_info: return "reset_action_info";
        case R::task_monitor: return "task_monitor";
        default: return "unknown";
        }
    }
    if (method == "POST" && resource == R::sessions) return "login";
    if (method == "POST" && resource == R::reset) return "press_power_button";
    if (method == "DELETE" && resource == R::session) return "logout";
    if (method == "PATCH" && (resource == R::system || resource == R::settings)) return patch_name(body);
    return "unknown";
}

// The methods each resource takes.
std::vector<std::string> allowed(Resource resource) {
    using R = Resource;
    // The default also covers Resource::none, which run has answered with 404 before it asks. A
    // method added here needs handling in serve as well, where several resources do not look at
    // the method at all.
    switch (resource) {
    case R::sessions: return {"GET", "POST"};
    case R::session: return {"GET", "DELETE"};
    case R::system:
    case R::settings: return {"GET", "PATCH"};
    case R::reset: return {"POST"};
    default: return {"GET"};
    }
}

bool is_json_type(const std::string& type) {
    // Parameters after the semicolon are ignored and spaces before it are trimmed:
    // "application/json ; charset=utf-8" is compared as "application/json". If nothing but spaces
    // is left, npos + 1 wraps to 0 and the text becomes empty. The comparison ignores case, as
    // media types do.
    auto plain = type.substr(0, type.find(';'));
    plain.erase(plain.find_last_not_of(' ') + 1);
    return strcasecmp(plain.c_str(), "application/json") == 0;
}

// The query's parameters, decoded. httplib's own parsing cuts a value at a
// second "=", as in $expand=.($levels=1).
std::vector<std::pair<std::string, std::string>> query_parameters(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> parameters;
    const auto start = target.find('?');
    if (start == std::string::npos) return parameters;
    std::string_view rest = std::string_view(target).substr(start + 1);
    while (!rest.empty()) {
        const auto end = std::min(rest.find('&'), rest.size());
        const std::string item(rest.substr(0, end));
        const auto equals = std::min(item.find('='), item.size());
        parameters.emplace_back(httplib::detail::decode_url(item.substr(0, equals), true),
                                httplib::detail::decode_url(item.substr(std::min(equals + 1, item.size())), true));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return parameters;
}

// A strong ETag of what a resource shows. PowerState is left out, so that a
// reset settling between a read and a write does not refuse the write.
std::string etag_of(json resource) {
    resource.erase("@odata.etag");
    resource.erase("PowerState");
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // The bytes are read as unsigned, because a negative char would be sign-extended and change
    // the upper bits of the hash. The multiplication is meant to wrap at 64 bits.
    for (const unsigned char c : resource.dump()) hash = (hash ^ c) * 1099511628211ull;
    char text[24];
    // The quotes are part of the tag, as in the HTTP header. They make 18 characters with the 16
    // hex digits, and 19 with the terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// Call this last, when the resource is complete: a member added afterwards would not be covered by
// the tag.
json with_etag(json resource) {
    resource["@odata.etag"] = etag_of(resource);
    return resource;
}

// An If-Match header (a list of ETags, or *) that `etag` meets; true when absent.
bool if_match_met(const std::string& header, const std::string& etag) {
    if (header.empty()) return true;
    std::string_view rest = header;
    // Each item is trimmed of spaces and compared with its quotes, so a weak tag such as W/"..."
    // does not meet a strong one. Splitting at commas is enough here because the tags from etag_of
    // contain none. A header that holds nothing but spaces or commas is not met.
    while (!rest.empty()) {
        const auto end = std::min(rest.find(','), rest.size());
        auto item = rest.substr(0, end);
        item.remove_prefix(std::min(item.find_first_not_of(' '), item.size()));
        item = item.substr(0, item.find_last_not_of(' ') + 1);
        if (item == "*" || item == etag) return true;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

// Used for the advertised list and for check_boot, so a target that the configuration removes is
// also refused. Leaving out the advertisement through no_allowable_values does not loosen the
// check.
std::vector<std::string> target_list(const RedfishConfig& rf) {
    std::vector<std::string> values(std::begin(target_values), std::end(target_values));
    if (rf.no_uefi_boot_next) std::erase(values, "UefiBootNext");
    return values;
}

// Feeds the action info, the list within the system resource and the check in reset, which keeps
// the three in agreement.
std::vector<std::string> reset_list(const RedfishConfig& rf) {
    std::vector<std::string> values(std::begin(reset_values), std::end(reset_values));
    if (rf.no_push_power_button) std::erase(values, "PushPowerButton");
    return values;
}

std::string system_uri(const SystemState& system) { return std::string(systems_uri) + "/" + system.id; }

// The override and the order come as arguments rather than from the system, so that the system can
// pass its live values and the settings object its pending ones.
json boot_object(const SystemState& system, const RedfishConfig& rf, const BootOverride& boot, const json& order) {
    json object = {{"BootSourceOverrideEnabled", boot.enabled},
                   {"BootSourceOverrideEnabled@Redfish.AllowableValues", enabled_values},
                   {"BootSourceOverrideTarget", boot.target}};
    if (!rf.no_allowable_values) object["BootSourceOverrideTarget@Redfish.AllowableValues"] = target_list(rf);
    object["BootSourceOverrideMode"] = boot.mode;
    object["BootSourceOverrideMode@Redfish.AllowableValues"] = mode_values;
    object["UefiTargetBootSourceOverride"] = boot.uefi_target;
    object["BootNext"] = boot.boot_next;
    // With no_boot_order the member is absent here, and check_boot then refuses it in a PATCH as
    // an unknown property.
    if (!rf.no_boot_order) object["BootOrder"] = order;
    object["BootOptions"] = link(system_uri(system) + "/BootOptions");
    return object;
}

json settings_resource(const SystemState& system, const RedfishConfig& rf) {
    // Until an order is pending, the settings object shows the live one. The contains test is also
    // needed because reading a missing key of a const json through [] is not allowed.
    const json order = system.pending.contains("BootOrder") ? system.pending["BootOrder"] : system.references();
    return with_etag({{"@odata.id", system_uri(system) + "/Settings"},
                      {"@odata.type", "#ComputerSystem.v1_13_0.ComputerSystem"},
                      {"Id", "Settings"},
                      {"Name", "Pending settings of computer system " + system.id},
                      {"Boot", boot_object(system, rf, SystemState::merged(system.boot, system.pending), order)}});
}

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

// The token is left out of the resource; login sends it in a header instead.
json session_resource(const RedfishSession& session) {
    return {{"@odata.id", std::string(sessions_uri) + "/" + session.id},
            {"@odata.type", "#Session.v1_3_0.Session"},
            {"Id", session.id},
            {"Name", "User Session"},
            {"UserName", session.user}};
}

// Each member must be a full resource with an "@odata.id", even when the reply is to hold links,
// because the link is taken from it. The count is the same with or without expand.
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
    Answer(State& state, const Config& cfg, const httplib::Request& req, const json& body, httplib::Response& res,
           Clock::time_point now)
        : state_(state), cfg_(cfg), rf_(cfg.redfish), req_(req), body_(body), res_(res), now_(now) {}

    int run() {
        const Target target = route(req_.path);
        const std::string method = method_of(req_);
        // These can be asked for without a session. Logging in has to be among them, as a client
        // has no token before it; a GET of the same collection does need one.
        const bool open = target.resource == Resource::versions || target.resource == Resource::root ||
                          (target.resource == Resource::sessions && method == "POST");
        // The session is checked before the path, so without one an unknown path below /redfish/v1
        // gives 401 and not 404.
        if (!open && !state_.session_of_token(req_.get_header_value("X-Auth-Token")))
            return error(401, "NoValidSession");
        if (target.resource == Resource::none) return error(404, "ResourceMissingAtURI", {req_.path});
        const auto methods = allowed(target.resource);
        // A GET is in the list for HEAD too, because method was mapped before. The message names
        // the method as the client sent it, and Allow lists the choices, for example "GET, PATCH".
        if (std::ranges::find(methods, method) == methods.end()) {
            std::string list;
            for (const auto& m : methods) list += (list.empty() ? "" : ", ") + m;
            res_.set_header("Allow", list);
            return error(405, "GeneralError", {}, "The method " + req_.method + " is not allowed on " + req_.path);
        }
        if (method == "POST" || method == "PATCH") {
            if (!is_json_type(req_.get_header_value("Content-Type")))
                return error(415, "GeneralError", {}, "Content-Type must be application/json");
            // The handlers read members of the body, so anything but an object stops here, a valid
            // JSON array or number included.
            if (!body_.is_object()) return error(400, "MalformedJSON");
        }
        bool expand = false;
        // Parameters without a leading "$" are ignored. Any other than $expand gives 501, and so
        // does $expand when it is switched off. A valid $expand is accepted on each resource but
        // changes just the collections. Since this comes before serve, a request with a refused
        // query changes nothing.
        for (const auto& [key, value] : query_parameters(req_.target)) {
            if (!key.starts_with('$')) continue;
            if (key != "$expand" || !rf_.expand) return error(501, "QueryNotSupported");
            if (const int status = parse_expand(value, expand)) return status;
        }
        return serve(target, method, expand);
    }

private:
    int reply(int status, const json& body) {
        res_.status = status;
        // A 204 carries no body, so a configured status of 204 drops the JSON that the caller
        // passed.
        if (status != 204) res_.set_content(body.dump(), content_type);
        return status;
    }

    int error(int status, std::string_view id, const std::vector<std::string>& args = {},
              const std::string& message = "A general error has occurred. See ExtendedInfo for more information.") {
        return reply(status, error_body(id, args, message));
    }

    // .($levels=1), *, . and ~ (links only, which no collection here has).
    int parse_expand(const std::string& value, bool& expand) {
        // The value is one of the three signs alone, or that sign followed by "($levels=" and a
        // closing bracket. In the long form the ten characters before the level and the bracket
        // after it make at least 11, so the size below cannot go under zero.
        const bool known = !value.empty() && std::string_view(".*~").find(value[0]) != std::string_view::npos &&
                           (value.size() == 1 || (value.substr(1).starts_with("($levels=") && value.ends_with(')')));
        if (!known) return error(400, "QueryParameterValueFormatError", {value, "$expand"});
        if (value.size() > 1) {
            // For ".($levels=1)", 12 characters long, this takes one character from position 10,
            // "1". ".($levels=2)" gives "2" and is out of range, and so is an empty level.
            const std::string levels = value.substr(10, value.size() - 11);  // between ".($levels=" and ")"
            if (levels != "1") return error(400, "QueryParameterOutOfRange", {levels, "$levels", "1 to 1"});
        }
        expand = value[0] != '~';
        return 0;
    }

    int serve(const Target& target, const std::string& method, bool expand) {
        using R = Resource;
        // Resources that belong to no system are answered first. The rest need the system named in
        // the path, which is looked up once below, so the second switch can rely on it.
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
                               {"Sessions", link(sessions_uri)}});
        case R::sessions: return method == "POST" ? login() : reply(200, sessions(expand));
        case R::session: return session(target.member, method);
        case R::systems: return reply(200, systems(expand));
        default: break;
        }
        if (target.resource == R::task_monitor) {
            // The Id must be digits alone and at most eight of them, so that std::stoi neither
            // throws nor overflows; route has ruled out an empty one. Numbers below the counter
            // count as issued: with next_task at 3, monitor 2 answers 204 and monitor 3 gives 404.
            const bool known = target.member.find_first_not_of("0123456789") == std::string::npos &&
                               target.member.size() < 9 && std::stoi(target.member) < state_.next_task;
            return known ? reply(204, {}) : error(404, "ResourceMissingAtURI", {req_.path});
        }
        SystemState* system = state_.system(target.system);
        if (!system) return error(404, "ResourceMissingAtURI", {req_.path});
        switch (target.resource) {
        case R::system:
            return method == "PATCH" ? patch(*system, false) : resource_reply(200, system_resource(*system, rf_));
        case R::settings:
            // The path is routed whatever the configuration says, so a service without a settings
            // object has to refuse it here, for GET and PATCH alike.
            if (!rf_.settings_object) return error(404, "ResourceMissingAtURI", {req_.path});
            return method == "PATCH" ? patch(*system, true) : resource_reply(200, settings_resource(*system, rf_));
        case R::boot_options: {
            std::vector<json> members;
            for (const BootDevice* device : system->collection())
                members.push_back(boot_option_resource(*system, *device));
            return reply(200,
                         collection(system_uri(*system) + "/BootOptions", "#BootOptionCollection.BootOptionCollection",
                                    "Boot Options", members, expand));
        }
        case R::boot_option: {
            const auto it = std::ranges::find(system->devices, target.member, &BootDevice::option_id);
            if (it == system->devices.end()) return error(404, "ResourceMissingAtURI", {req_.path});
            return reply(200, boot_option_resource(*system, *it));
        }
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

    // A resource with its ETag in the headers too.
    int resource_reply(int status, const json& resource) {
        res_.set_header("ETag", resource["@odata.etag"].get<std::string>());
        return reply(status, resource);
    }

    json service_root() const {
        // What is announced here has to agree with run and parse_expand: filters and selections
        // are refused there, and one level is the most that $expand takes.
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
                {"Links", {{"Sessions", link(sessions_uri)}}}};
    }

    json sessions(bool expand) const {
        std::vector<json> members;
        for (const auto& s : state_.redfish_sessions) members.push_back(session_resource(s));
        return collection(sessions_uri, "#SessionCollection.SessionCollection", "Session Collection", members, expand);
    }

    json systems(bool expand) const {
        std::vector<json> members;
        for (const auto& s : state_.systems) members.push_back(system_resource(s, rf_));
        return collection(systems_uri, "#ComputerSystemCollection.ComputerSystemCollection",
                          "Computer System Collection", members, expand);
    }

    int login() {
        // A member of the wrong type is reported as a missing one. Once both are known to be
        // strings, the [] on the const body below is allowed.
        for (const char* key : {"UserName", "Password"})
            if (!member(body_, key).is_string()) return error(400, "CreateFailedMissingReqProperties", {key});
        if (body_["UserName"] != cfg_.user || body_["Password"] != cfg_.password)
            return error(401, "ResourceAtUriUnauthorized", {sessions_uri, "invalid user name or password"});
        // Checked after the password, so wrong credentials give 401 even when the sessions are
        // used up. With max_sessions at 2, the third login is refused.
        if (static_cast<int>(state_.redfish_sessions.size()) >= rf_.max_sessions)
            return error(rf_.session_limit_status, "SessionLimitExceeded");
        // Ids come from a counter and not from the number of sessions, so a login after a logout
        // does not repeat the Id of a session that is still open.
        const RedfishSession& session = state_.redfish_sessions.emplace_back(
            RedfishSession{std::to_string(state_.next_session++), random_key(), cfg_.user});
        // This list is separate from the sessions: logging out erases the session but leaves its
        // token here.
        state_.redfish_tokens.push_back(session.token);
        const std::string uri = std::string(sessions_uri) + "/" + session.id;
        const std::string host = req_.get_header_value("Host");
        res_.set_header("X-Auth-Token", session.token);
        // An absolute Location needs the Host that the client sent; without that header the plain
        // path is used.
        res_.set_header("Location", rf_.absolute_location && !host.empty() ? "https://" + host + uri : uri);
        if (rf_.login_without_body) {
            res_.status = rf_.login_status;
            return res_.status;
        }
        return reply(rf_.login_status, session_resource(session));
    }

    int session(const std::string& id, const std::string& method) {
        auto& open = state_.redfish_sessions;
        const auto it = std::ranges::find(open, id, &RedfishSession::id);
        if (it == open.end()) return error(404, "ResourceMissingAtURI", {req_.path});
        if (method == "GET") return reply(200, session_resource(*it));
        // Only DELETE gets this far, as allowed lets in no other method besides GET. The iterator
        // is invalid after the erase, so the reply is built without the session.
        open.erase(it);
        return reply(rf_.logout_status, success_body());
    }

    // Refuses what a PATCH of Boot may not do; 0 when all is well.
    int check_boot(const SystemState& system, const json& boot, const BootOverride& before) {
        if (!boot.is_object()) return error(400, "PropertyValueTypeError", {shown(boot), "Boot"});
        for (const auto& [key, value] : boot.items()) {
            const std::string where = "Boot/" + key;
            const auto not_in_list = [&] { return error(400, "PropertyValueNotInList", {shown(value), key}); };
            if (key == "BootOrder" && !rf_.no_boot_order) {
                if (!value.is_array() || !std::ranges::all_of(value, &json::is_string))
                    return error(400, "PropertyValueTypeError", {shown(value), key});
                // Reordering is the test itself, so it is tried on a copy, which is then thrown
                // away.
                SystemState probe = system;
                if (!probe.reorder_references(value)) return not_in_list();
            } else if (key == "BootSourceOverrideEnabled" || key == "BootSourceOverrideTarget" ||
                       key == "BootSourceOverrideMode") {
                const std::vector<std::string> values = key == "BootSourceOverrideEnabled"
                                                            ? std::vector<std::string>(std::begin(enabled_values),
                                                                                       std::end(enabled_values))
                                                        : key == "BootSourceOverrideTarget"
                                                            ? target_list(rf_)
                                                            : std::vector<std::string>(std::begin(mode_values),
                                                                                       std::end(mode_values));
                if (!value.is_string()) return error(400, "PropertyValueTypeError", {shown(value), key});
                if (!is_one_of(value, values)) return not_in_list();
            } else if (key == "BootNext" || key == "UefiTargetBootSourceOverride") {
                // A null is allowed and clears the value. The lookup is made for null as well, but
                // its result counts only for a string, which must name a boot device of this
                // system.
                if (!value.is_null() && !value.is_string())
                    return error(400, "PropertyValueTypeError", {shown(value), key});
                const bool known = key == "BootNext" ? system.by_reference(value) : system.by_path(value);
                if (!value.is_null() && !known) return not_in_list();
            } else if (key == "BootOptions" || key.find('@') != std::string::npos) {
                return error(400, "PropertyNotWritable", {where});
            } else {
                return error(400, "PropertyUnknown", {where});
            }
        }
        // Judged on the merged result, not on the request alone. A PATCH that sets just the target
        // to UefiBootNext passes if BootNext was set before, while clearing BootNext is refused as
        // long as an enabled override points to it. A disabled override may be incomplete.
        const BootOverride after = SystemState::merged(before, boot);
        if (after.enabled != "Disabled" && after.target == "UefiBootNext" && !after.boot_next.is_string())
            return error(400, "PropertyMissing", {"Boot/BootNext"});
        if (after.enabled != "Disabled" && after.target == "UefiTarget" && !after.uefi_target.is_string())
            return error(400, "PropertyMissing", {"Boot/UefiTargetBootSourceOverride"});
        return 0;
    }

    int patch(SystemState& system, bool settings) {
        // Must come before the If-Match check: the order changes after the client has read its
        // ETag, so a shown order of differing entries no longer matches the tag and the write gets
        // 412. Each PATCH that gets here uses up one race.
        if (state_.order_races > 0) {
            --state_.order_races;
            // Someone else's write: the order that the target shows changes.
            if (settings && system.pending.contains("BootOrder")) {
                json& order = system.pending["BootOrder"];
                // [A, B, C] becomes [B, C, A]. The size test keeps begin() + 1 within an empty
                // list.
                if (order.size() > 1) std::rotate(order.begin(), order.begin() + 1, order.end());
            } else {
                system.rotate();
            }
        }
        // Builds the resource anew, so that the tag includes the change made just above. System
        // and settings have tags of their own, and each PATCH is compared with the one it
        // addresses.
        const auto current = [&] { return settings ? settings_resource(system, rf_) : system_resource(system, rf_); };
        if (!if_match_met(req_.get_header_value("If-Match"), current()["@odata.etag"].get<std::string>()))
            return error(412, "PreconditionFailed");
        if (body_.empty()) return error(400, "EmptyJSON");
        // Boot is the one member that can be written. Another that the system resource shows, such
        // as PowerState, is reported as read-only, and a name it does not show as unknown. After
        // this loop a non-empty body must hold Boot, which makes the [] below valid.
        for (const auto& [key, value] : body_.items()) {
            if (key == "Boot") continue;
            const json shown_now = system_resource(system, rf_);
            return error(400, shown_now.contains(key) ? "PropertyNotWritable" : "PropertyUnknown", {key});
        }
        const json& boot = body_["Boot"];
        const BootOverride before = settings ? SystemState::merged(system.boot, system.pending) : system.boot;
        if (const int status = check_boot(system, boot, before)) return status;
        // Comes after check_boot, so a bad value is reported as such and not as a wrong address.
        // An empty Boot passes, as it has no first member to name in the message.
        if (rf_.settings_object && !settings && !boot.empty()) {
            const std::string first = "Boot/" + boot.begin().key();
            json refused = error_body("PropertyNotWritable", {first});
            refused["error"]["@Message.ExtendedInfo"][0]["Resolution"] =
                "Boot is changed through the settings object " + system_uri(system) + "/Settings.";
            return reply(400, refused);
        }
        if (settings) {
            // The update replaces members key by key, so those from earlier PATCHes stay pending
            // unless they are sent again. The live values are not touched.
            system.pending.update(boot);  // not merge_patch: a null is a value to set here, not a removal
        } else {
            system.apply_boot(boot);
        }
        // Built after the change, so the client gets the new ETag and can write again without
        // another read.
        return changed(settings ? settings_resource(system, rf_) : system_resource(system, rf_));
    }

    // The answer to a change: the resource, nothing, or a task monitor.
    int changed(const json& resource) {
        // A 202 answers with the monitor's address alone. For other statuses the ETag header is
        // sent even if the status is 204 and the body is left out.
        if (rf_.patch_status == 202) return accepted();
        res_.set_header("ETag", resource["@odata.etag"].get<std::string>());
        return reply(rf_.patch_status, resource);
    }

    int accepted() {
        // Raising the counter is what makes the monitor exist: with next_task at 1 the Location
        // ends in "/1", the counter becomes 2, and serve then knows 1 as issued.
        res_.set_header("Location", std::string(monitors_uri) + "/" + std::to_string(state_.next_task++));
        res_.status = 202;
        return 202;
    }

    int reset(SystemState& system) {
        static const std::string action = "ComputerSystem.Reset";
        const json type = member(body_, "ResetType");
        // A ResetType that is null is treated like one that was not sent, so it does not reach the
        // type error below.
        if (type.is_null()) return error(400, "ActionParameterMissing", {action, "ResetType"});
        if (!type.is_string()) return error(400, "ActionParameterValueTypeError", {shown(type), "ResetType", action});
        if (!is_one_of(type, reset_list(rf_)))
            return error(400, "ActionParameterValueNotInList", {shown(type), "ResetType", action});
        // With press_ignored the request is still checked and answered as a success, but the
        // system does not react. A client notices by reading the power state again.
        if (!cfg_.press_ignored)
            system.reset(type.get<std::string>(), std::chrono::milliseconds(rf_.power_delay_ms), now_);
        if (rf_.reset_status == 202) return accepted();
        return reply(rf_.reset_status, success_body());
    }

    State& state_;
    const Config& cfg_;
    // Refers into cfg_, so the configuration must stay in place while the request is answered.
    const RedfishConfig& rf_;
    const httplib::Request& req_;
    const json& body_;
    httplib::Response& res_;
    Clock::time_point now_;
};

}  // namespace

// The slash in the prefix keeps out paths such as "/redfishes", which merely begin with the same
// letters.
bool is_redfish_path(const std::string& path) { return path == "/redfish" || path.starts_with("/redfish/"); }

// Uses the same routing and method mapping as run, so the name fits the resource that answers. It
// touches no state and can be called before or after the answer.
std::string exchange_name(const httplib::Request& req, const json& body) {
    return name_of(route(req.path).resource, method_of(req), body);
}

int answer(State& state, const Config& cfg, const httplib::Request& req, const json& body, httplib::Response& res,
           Clock::time_point now) {
    // Set before run, so refusals carry the header too.
    res.set_header("OData-Version", "4.0");
    return Answer(state, cfg, req, body, res, now).run();
}

// Writes a failure without routing the request or checking its session. Statuses without a message
// of their own are answered with GeneralError.
void fault_answer(int status, const httplib::Request& req, httplib::Response& res) {
    const std::string_view id = status == 401   ? "NoValidSession"
                                : status == 403 ? "InsufficientPrivilege"
                                : status == 404 ? "ResourceMissingAtURI"
                                : status == 412 ? "PreconditionFailed"
                                : status == 500 ? "InternalError"
                                : status == 503 ? "ServiceTemporarilyUnavailable"
                                                : "GeneralError";
    // These are the two messages in the choice above whose texts have a slot; the "5" ends up in
    // "Retry in 5 seconds."
    const std::vector<std::string> args = id == "ResourceMissingAtURI"            ? std::vector<std::string>{req.path}
                                          : id == "ServiceTemporarilyUnavailable" ? std::vector<std::string>{"5"}
                                                                                  : std::vector<std::string>{};
    res.status = status;
    res.set_header("OData-Version", "4.0");
    res.set_content(error_body(id, args, "simulated failure").dump(), content_type);
}

// Besides answering a GET, this fills the systems collection and decides in patch which properties
// count as read-only, so a member added here also changes how a PATCH with that name is refused.
json system_resource(const SystemState& system, const RedfishConfig& rf) {
    json reset = {{"target", system_uri(system) + "/Actions/ComputerSystem.Reset"}};
    // The reset types are given in one of two ways, by a link to the action info or in place. The
    // link is written just when serve answers that address, as both follow the same setting.
    if (rf.reset_action_info) {
        reset["@Redfish.ActionInfo"] = system_uri(system) + "/ResetActionInfo";
    } else {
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
    if (rf.settings_object)
        resource["@Redfish.Settings"] = {{"@odata.type", "#Settings.v1_3_3.Settings"},
                                         {"SettingsObject", link(system_uri(system) + "/Settings")}};
    // The settings link above is added first so that the tag covers it.
    return with_etag(resource);
}

}  // namespace ilosim::redfish_front
