/*
 * Builds the pieces of a simulated Redfish service's answers: registry-style error bodies, ETags,
 * Location values, query options, filler boot options and the names under which exchanges are
 * known. Nothing here keeps state between calls; the ways a service can deviate come in through
 * RedfishConfig and Busy. The checks return an optional Refusal, where nullopt means the request
 * may go on, and otherwise hold the status and body to send. Refusals and faults get their bodies
 * from error_body, which looks its message up in one table by id. Callers should pass a request's
 * method through method_of before they use the functions that take a method and a Resource.
 */
#include "sim/redfish_answers.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/sim_state.hpp"

namespace ilosim::redfish_answers {
namespace {

using json = nlohmann::ordered_json;

// The messages of the Base registry that the service answers, %1... its arguments.
struct Message {
    // Views suffice because the table below is built from string literals, which live as long as
    // the program.
    std::string_view id, text, resolution;
};
// Ids arrive here as plain strings, some from configuration (RedfishConfig::if_match_required), so
// the compiler does not notice when an entry still in use is renamed or removed.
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
    {"RetryLater", "The service is busy.", "Retry the operation later."},
    {"PreconditionRequired", "A precondition header or annotation is required to change the resource.",
     "Try the operation again using an If-Match or If-None-Match header and appropriate ETag."},
    {"PreconditionHeaderMissing", "The request did not carry the If-Match header that changes of this resource need.",
     "Read the resource and send the change again with its ETag in an If-Match header."},
    {"ResetRequired",
     "In order to complete the operation, a component reset is required with the Reset action URI '%1' and "
     "ResetType '%2'.",
     "Perform the required Reset action on the specified component."},
};

// Has no trailing slash, so cutting base.size() characters off a resource path leaves a rest that
// starts with '/'. session_location counts and joins on that.
constexpr std::string_view base = "/redfish/v1";

// `text` unquoted, W/ and the quotes taken off.
std::string_view bare(std::string_view text) {
    // The prefix has to go first, or the opening quote would not be at the front: W/"12" becomes
    // "12" and then 12. The result is a view into the caller's text and must not outlive it.
    if (text.starts_with("W/")) text.remove_prefix(2);
    // The size check keeps a lone quote character, which is both front and back, from being cut as
    // if it were a pair.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

// Adds one to a decimal number held as text, so its length is not bound by an integer type.
// Leading zeros stay: 007 becomes 008.
std::string counted_up(std::string_view digits) {
    std::string next(digits);
    for (auto it = next.rbegin(); it != next.rend(); ++it) {
        // A digit below 9 ends the carry. A 9 turns to 0 and the carry moves left, so 199 passes
        // through 190 and 100 to become 200.
        if (*it != '9') {
            ++*it;
            return next;
        }
        *it = '0';
    }
    // Reached when the carry runs off the left end: 999 has become 000 and gets a leading 1. Empty
    // input gives 1.
    return "1" + next;
}

// `count` random hex digits.
std::string random_hex(std::size_t count) {
    // random_key's results are strung together until there are enough digits, and the surplus is
    // cut off. The loop relies on random_key returning a non-empty string.
    std::string digits;
    while (digits.size() < count) digits += random_key();
    return digits.substr(0, count);
}

// Pads to at least four digits, so 7 gives Flood0007 and 12345 gives Flood12345. flood_links and
// flood_option both build ids with it, which keeps the links and the resources they lead to in
// step.
std::string flood_id(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "Flood%04d", number);
    return text;
}

}  // namespace

// `message` goes to the error's top-level "message", while `text` replaces the registry's wording
// in the extended info; an empty `text` keeps the registry's. The top-level code stays
// GeneralError whatever the id, so a client has to read MessageId for the specific cause.
json error_body(std::string_view id, const std::vector<std::string>& args, const std::string& message,
                const std::string& text) {
    // The find result is dereferenced at once, so `id` must be one of the table's ids.
    const Message& m = *std::ranges::find(messages, id, &Message::id);
    std::string filled = text.empty() ? std::string(m.text) : text;
    // args[0] fills %1, args[1] fills %2 and so on, at the first place each slot occurs. An
    // argument without a slot in the text still appears in MessageArgs.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string slot = "%";  // built in steps: GCC 12 warns wrongly on "%" + ...
        slot += std::to_string(i + 1);
        if (const auto at = filled.find(slot); at != std::string::npos) filled.replace(at, slot.size(), args[i]);
    }
    const std::string message_id = "Base.1.8." + std::string(id);
    return {{"error",
             {{"code", "Base.1.8.GeneralError"},
              {"message", message},
              {"@Message.ExtendedInfo", json::array({{{"@odata.type", "#Message.v1_1_1.Message"},
                                                      {"MessageId", message_id},
                                                      {"Message", filled},
                                                      {"MessageArgs", args},
                                                      {"Severity", id == "Success" ? "OK" : "Warning"},
                                                      {"Resolution", m.resolution}}})}}}};
}

// The same extended info without the "error" object around it, for answers that are not errors,
// such as Success, which gets severity OK.
json message_body(std::string_view id, const std::vector<std::string>& args) {
    json body = error_body(id, args);
    return {{"@Message.ExtendedInfo", body["error"]["@Message.ExtendedInfo"]}};
}

// Strings come out without JSON quotes, since several registry texts put their own quotes around
// %1. Other values are dumped as JSON, so null reads null and a list keeps its brackets.
std::string shown(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The double braces matter: nlohmann reads a list of pairs that start with a string as an object,
// here one with a single member.
json link(const std::string& uri) { return {{"@odata.id", uri}}; }

// Lets HEAD follow the same rules as GET; the tables below name GET alone.
std::string method_of(const httplib::Request& req) { return req.method == "HEAD" ? "GET" : req.method; }

// Parameters are cut off at the first ';' and the spaces before it trimmed, so "Application/JSON ;
// charset=utf-8" passes. A missing header arrives as an empty string and fails.
bool is_json_type(const std::string& type) {
    auto plain = type.substr(0, type.find(';'));
    plain.erase(plain.find_last_not_of(' ') + 1);
    return strcasecmp(plain.c_str(), "application/json") == 0;
}

// Takes the raw target, not a decoded one. Splitting comes before decoding, so an encoded & or =
// inside a value does not break it apart. Order and duplicates are kept.
std::vector<std::pair<std::string, std::string>> query_parameters(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> parameters;
    const auto start = target.find('?');
    if (start == std::string::npos) return parameters;
    std::string_view rest = std::string_view(target).substr(start + 1);
    while (!rest.empty()) {
        const auto end = std::min(rest.find('&'), rest.size());
        const std::string item(rest.substr(0, end));
        // The first '=' separates key from value, so $expand=.($levels=2) gives the value
        // .($levels=2) whole. Without '=' the position is clamped to the item's end and the value
        // is empty.
        const auto equals = std::min(item.find('='), item.size());
        parameters.emplace_back(httplib::detail::decode_url(item.substr(0, equals), true),
                                httplib::detail::decode_url(item.substr(std::min(equals + 1, item.size())), true));
        // Skips the '&' as well. The clamp covers the last item, which has none after it.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return parameters;
}

// BootOrder is tested first, so a body that sets both the order and an override counts as
// set_persistent_boot.
std::string patch_name(const json& body) {
    const json boot = member(body, "Boot");
    if (boot.is_object() && boot.contains("BootOrder")) return "set_persistent_boot";
    if (std::ranges::any_of(override_members, [&](const char* key) { return boot.is_object() && boot.contains(key); }))
        return "set_one_time_boot";
    return "patch_system";
}

// `expand` is written when a valid $expand is met and otherwise left as the caller set it. If
// $expand comes twice, the later one wins. A refusal for a later parameter can follow a write, so
// the value should be used only when nullopt is returned.
std::optional<Refusal> parse_query(const std::string& target, int max_levels, const RedfishConfig& rf, Expand& expand) {
    for (const auto& [key, value] : query_parameters(target)) {
        // Parameters without a leading '$' are ignored rather than refused.
        if (!key.starts_with('$')) continue;
        // A max_levels of 0 marks a target that cannot be expanded, so there even a well-formed
        // $expand gets 501.
        if (key != "$expand" || max_levels == 0) return Refusal{501, error_body("QueryNotSupported")};
        // expand_refused is both the switch and the status to answer with; 0 turns it off.
        if (rf.expand_refused) return Refusal{rf.expand_refused, error_body("QueryNotSupported")};
        // ., * or ~, alone or with ($levels=N).
        const bool known = !value.empty() && std::string_view(".*~").find(value[0]) != std::string_view::npos &&
                           (value.size() == 1 || (value.substr(1).starts_with("($levels=") && value.ends_with(')')));
        if (!known) return Refusal{400, error_body("QueryParameterValueFormatError", {value, "$expand"})};
        int levels = 1;
        if (value.size() > 1) {
            // The prefix is 10 characters and the closing bracket one more. For .($levels=2), 12
            // characters long, this takes 1 character from position 10: "2".
            const std::string asked = value.substr(10, value.size() - 11);  // between ".($levels=" and ")"
            // Fewer than four digits keeps std::stoi far from overflow. Text that is not such a
            // number becomes level 0, which the range check below refuses.
            const bool number = !asked.empty() && asked.size() < 4 &&
                                std::ranges::all_of(asked, [](unsigned char c) { return std::isdigit(c) != 0; });
            levels = number ? std::stoi(asked) : 0;
            // The cap comes before the range check, so a capped service answers a depth beyond
            // max_levels with one level instead of refusing it.
            if (rf.expand_capped) levels = 1;
            if (levels < 1 || levels > max_levels)
                return Refusal{400, error_body("QueryParameterOutOfRange",
                                               {asked, "$levels", "1 to " + std::to_string(max_levels)})};
        }
        // '.' gives true and false, '~' gives false and true, and '*' gives true for both.
        expand = {value[0] != '~', value[0] != '.', levels};
    }
    return std::nullopt;
}

// An absent header, which arrives as an empty string, sets no condition and is met. check_if_match
// handles services that insist on the header.
bool if_match_met(const std::string& header, const std::string& etag) {
    if (header.empty()) return true;
    std::string_view rest = header;
    while (!rest.empty()) {
        const auto end = std::min(rest.find(','), rest.size());
        auto item = rest.substr(0, end);
        // Drops the spaces after a comma. With "1", "2" against the ETag "2", the second item
        // starts with a space and would not compare equal otherwise.
        item.remove_prefix(std::min(item.find_first_not_of(' '), item.size()));
        item = item.substr(0, item.find_last_not_of(' ') + 1);
        // Compares the text as it stands, prefix and quotes included, so W/"1" does not match "1".
        // A resource without an ETag is matched by * alone; the check for an empty etag keeps an
        // empty list item from matching it.
        if (item == "*" || (!etag.empty() && item == etag)) return true;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

// A missing header is looked at first, because if_match_met would let it pass. if_match_required
// holds the id of the message to answer with, so it must name a table entry; when empty, the
// header is optional.
std::optional<Refusal> check_if_match(const httplib::Request& req, const std::string& etag, const RedfishConfig& rf) {
    const std::string header = req.get_header_value("If-Match");
    if (header.empty() && !rf.if_match_required.empty()) return Refusal{428, error_body(rf.if_match_required)};
    if (!if_match_met(header, etag)) return Refusal{412, error_body("PreconditionFailed")};
    return std::nullopt;
}

// An empty ETag stays empty in every form, so a resource without one does not gain one. The last
// form strips before it wraps, which keeps an ETag that is already weak from getting W/ twice.
std::string shaped(const std::string& etag, EtagForm form) {
    if (etag.empty() || form == EtagForm::as_is) return etag;
    if (form == EtagForm::unquoted) return std::string(bare(etag));
    return "W/\"" + std::string(bare(etag)) + "\"";
}

// Produces the ETag after a change while keeping the form around it. A decimal core counts up, so
// W/"9" becomes W/"10"; another core is replaced by random hex of the same length.
std::string next_etag(const std::string& etag) {
    const std::string_view inner = bare(etag);
    const auto at = etag.find(inner);
    const bool decimal = !inner.empty() && std::ranges::all_of(inner, [](unsigned char c) { return std::isdigit(c); });
    // A random core could equal the old one and hide the change from a client, so it is drawn
    // again until it differs.
    std::string next = decimal ? counted_up(inner) : random_hex(std::max<std::size_t>(inner.size(), 1));
    while (!decimal && next == inner) next = random_hex(next.size());
    return etag.substr(0, at) + next + etag.substr(at + inner.size());
}

// `path` is the new session's path and must begin with `collection`; nullopt stands for no
// location at all. The other forms are different ways of writing, or miswriting, that path.
std::optional<std::string> session_location(const RedfishConfig& rf, const httplib::Request& req,
                                            const std::string& path, const std::string& collection,
                                            const std::string& first_system) {
    const std::string host = req.get_header_value("Host");
    // absolute_location overrides whatever form `location` holds.
    switch (rf.absolute_location ? LocationForm::absolute : rf.location) {
    case LocationForm::path: break;
    // Keeps the collection's last segment: for /redfish/v1/SessionService/Sessions and a session 1
    // below it, the result is Sessions/1.
    case LocationForm::relative: return collection.substr(collection.rfind('/') + 1) + path.substr(collection.size());
    // An absolute URI needs a host, so without a Host header the plain path is returned.
    case LocationForm::absolute: return host.empty() ? path : "https://" + host + path;
    case LocationForm::missing: return std::nullopt;
    case LocationForm::double_slash: return "/" + path;
    case LocationForm::fragment: return path + "#session";
    case LocationForm::other_scheme: return "http://" + (host.empty() ? "127.0.0.1" : host) + path;
    case LocationForm::dot_segments: {
        // Up to /redfish/v1, then down to the system.
        std::string location = path;
        // One "/.." is needed for each segment below base. /redfish/v1/SessionService/Sessions/1
        // has three slashes after /redfish/v1, so three steps lead back up to it.
        const auto depth = std::ranges::count(std::string_view(path).substr(base.size()), '/');
        for (long i = 0; i < depth; ++i) location += "/..";
        return location + (first_system.empty() ? "/Systems" : first_system.substr(base.size()));
    }
    }
    return path;
}

// The forms differ in where the delay stands: in the Retry-After header, in the message's
// argument, or nowhere, leaving the client just the message id to go by. The status is 503 in
// each.
void busy_answer(const Busy& busy, httplib::Response& res) {
    const std::string seconds = std::to_string(busy.seconds);
    json body;
    switch (busy.form) {
    case BusyForm::retry_after:
        res.set_header("Retry-After", seconds);
        body = error_body("GeneralError", {}, "The service is busy.");
        break;
    case BusyForm::message_args: body = error_body("ServiceTemporarilyUnavailable", {seconds}); break;
    case BusyForm::message_id: body = error_body("RetryLater"); break;
    }
    res.status = 503;
    res.set_header("OData-Version", "4.0");
    res.set_content(body.dump(), content_type);
}

void fault_answer(int status, const std::string& name, const RedfishConfig& rf, const httplib::Request& req,
                  httplib::Response& res) {
    // Statuses without an entry here fall back to GeneralError. An id added to this choice must
    // exist in the message table, since error_body looks it up.
    const std::string_view id = status == 401   ? "NoValidSession"
                                : status == 403 ? "InsufficientPrivilege"
                                : status == 404 ? "ResourceMissingAtURI"
                                : status == 412 ? "PreconditionFailed"
                                : status == 500 ? "InternalError"
                                : status == 503 ? "ServiceTemporarilyUnavailable"
                                                : "GeneralError";
    // Arguments have to match the slots of the chosen text: %1 is the requested path for
    // ResourceMissingAtURI and the seconds to wait for ServiceTemporarilyUnavailable.
    const std::vector<std::string> args = id == "ResourceMissingAtURI"            ? std::vector<std::string>{req.path}
                                          : id == "ServiceTemporarilyUnavailable" ? std::vector<std::string>{"5"}
                                                                                  : std::vector<std::string>{};
    json body = error_body(id, args, "simulated failure");
    // Has to come before the dump below, which turns the body into text.
    if (name == "logout") echo_token(body, rf, req);
    res.status = status;
    res.set_header("OData-Version", "4.0");
    res.set_content(body.dump(), content_type);
}

// Adds the request's session token to both human-readable messages, so that an error text carries
// it. Expects a body shaped by error_body, with at least one extended info entry; without
// rf.echo_token the body is left alone.
void echo_token(json& error, const RedfishConfig& rf, const httplib::Request& req) {
    if (!rf.echo_token) return;
    const std::string quoted = " (the session of token " + req.get_header_value("X-Auth-Token") + ")";
    error["error"]["message"] = error["error"]["message"].get<std::string>() + quoted;
    json& first = error["error"]["@Message.ExtendedInfo"][0];
    first["Message"] = first["Message"].get<std::string>() + quoted;
}

// The replacement text has no %1, so `state` is written into it directly and passed as an argument
// just for MessageArgs. The status is configurable, so the same body can go out under different
// codes.
Refusal already_in(const std::string& state, const RedfishConfig& rf) {
    return {rf.already_status, error_body("GeneralError", {state}, "The system is already " + state + ".",
                                          "The system is already powered " + state + "; nothing was done.")};
}

// Numbers run from 1 to flood_members, the range flood_option accepts; zero members give an empty
// list.
std::vector<json> flood_links(const std::string& options, const RedfishConfig& rf) {
    std::vector<json> links;
    for (int i = 1; i <= rf.flood_members; ++i) links.push_back(link(options + "/" + flood_id(i)));
    return links;
}

// Makes the option from its path on demand, so none has to be stored. A JSON null means the path
// is not one of the flood options.
json flood_option(const std::string& options, const std::string& path, const RedfishConfig& rf) {
    const std::string prefix = options + "/Flood";
    if (!path.starts_with(prefix)) return nullptr;
    const std::string digits = path.substr(prefix.size());
    // Up to eight digits fit an int, so std::stoi cannot throw. Anything else becomes 0, which the
    // next check turns away.
    const bool number = !digits.empty() && digits.size() < 9 &&
                        std::ranges::all_of(digits, [](unsigned char c) { return std::isdigit(c) != 0; });
    const int i = number ? std::stoi(digits) : 0;
    // Comparing with the rebuilt path admits one spelling per option: Flood0007 is found, Flood7
    // and Flood00007 are not.
    if (i < 1 || i > rf.flood_members || path != options + "/" + flood_id(i)) return nullptr;
    char reference[16];
    // References start at Boot8000 for option 1, so option 7 is Boot8006. Four hex digits last up
    // to option 32768, which is BootFFFF.
    std::snprintf(reference, sizeof reference, "Boot%04X", 0x8000u + static_cast<unsigned>(i - 1));
    json option = {{"@odata.id", path},
                   {"@odata.type", "#BootOption.v1_0_4.BootOption"},
                   {"Id", flood_id(i)},
                   {"Name", "Boot Option"},
                   {"BootOptionReference", reference},
                   {"DisplayName", "Flood option " + std::to_string(i)},
                   {"BootOptionEnabled", true}};
    // Measured before Description is added. Its name, quotes, colon and comma take 17 bytes, so
    // with 20 set aside the compact dump ends 3 bytes short of flood_bytes. When the other members
    // already exceed the target, the padding is empty.
    const auto size = static_cast<int>(option.dump().size()) + 20;  // and "Description":"..."
    option["Description"] = std::string(static_cast<std::size_t>(std::max(rf.flood_bytes - size, 0)), 'x');
    return option;
}

// Expects the method as method_of gives it; a raw HEAD would come out as "unknown".
std::string exchange_name(Resource resource, const std::string& method, const json& body) {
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

// The checks run from method to content type to body, and the first failure decides the answer. On
// a 405 it also sets the Allow header on `res`, so the caller must send the refusal through that
// same response.
std::optional<Refusal> refused_request(Resource resource, const std::string& method, const httplib::Request& req,
                                       const json& body, httplib::Response& res) {
    const std::vector<std::string> methods = allowed_methods(resource);
    if (std::ranges::find(methods, method) == methods.end()) {
        std::string list;
        for (const auto& m : methods) list += (list.empty() ? "" : ", ") + m;
        res.set_header("Allow", list);
        // Quotes req.method rather than `method`, so a refused HEAD is reported as HEAD and not as
        // GET.
        return Refusal{405,
                       error_body("GeneralError", {}, "The method " + req.method + " is not allowed on " + req.path)};
    }
    if (method == "POST" || method == "PATCH") {
        if (!is_json_type(req.get_header_value("Content-Type")))
            return Refusal{415, error_body("GeneralError", {}, "Content-Type must be application/json")};
        // Valid JSON that is not an object, such as a list, is refused here too. An empty object
        // passes, and whether it is acceptable is left to the caller.
        if (!body.is_object()) return Refusal{400, error_body("MalformedJSON")};
    }
    return std::nullopt;
}

// Feeds both the 405 check and the Allow header, so the two cannot disagree. HEAD is not listed
// because callers map it to GET first.
std::vector<std::string> allowed_methods(Resource resource) {
    using R = Resource;
    switch (resource) {
    case R::sessions: return {"GET", "POST"};
    case R::session: return {"GET", "DELETE"};
    case R::system:
    case R::settings: return {"GET", "PATCH"};
    case R::reset: return {"POST"};
    // A Resource value without a case of its own is read-only, so a new writable kind has to be
    // added above.
    default: return {"GET"};
    }
}

}  // namespace ilosim::redfish_answers
