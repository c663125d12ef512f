// What both Redfish trees answer alike, the built-in one (redfish_front) and
// a captured one (mockup_front): the Base registry's messages and error
// bodies, the query's parameters and $expand, If-Match and the ETags' forms,
// the session's Location forms, the busy and the simulated failures'
// answers, and the members of a flood.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/sim_server.hpp"

namespace ilosim::redfish_answers {

constexpr const char* content_type = "application/json; charset=utf-8";

// {"error": ...} with one message of the Base registry (MessageId
// Base.1.8.<id>, %1... of its text filled from `args`); `text` replaces the
// registry's text when given.
nlohmann::ordered_json error_body(
    std::string_view id, const std::vector<std::string>& args = {},
    const std::string& message = "A general error has occurred. See ExtendedInfo for more information.",
    const std::string& text = {});
// {"@Message.ExtendedInfo": [...]} with the message `id` (default Success).
nlohmann::ordered_json message_body(std::string_view id = "Success", const std::vector<std::string>& args = {});

// What a Redfish path names, as both trees sort their resources.
enum class Resource {
    none,
    moved,  // the sessions' standard path, when they are elsewhere (404 even without a session)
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
    other,  // any other resource of a captured tree
};

// The exchange a request is, by what it names and its method: its name in
// the log and for faults (exchange_names, redfish_exchange_names).
std::string exchange_name(Resource resource, const std::string& method, const nlohmann::ordered_json& body);

// The methods each resource takes.
std::vector<std::string> allowed_methods(Resource resource);

// The value as a message quotes it.
std::string shown(const nlohmann::ordered_json& value);
nlohmann::ordered_json link(const std::string& uri);
// GET for HEAD, else the method.
std::string method_of(const httplib::Request&);
bool is_json_type(const std::string& content_type);
// The query's parameters, decoded (httplib's own parsing cuts a value at a
// second "=", as in $expand=.($levels=1)).
std::vector<std::pair<std::string, std::string>> query_parameters(const std::string& target);

// A PATCH of a system or its settings object, by what it changes:
// set_persistent_boot, set_one_time_boot or patch_system.
std::string patch_name(const nlohmann::ordered_json& body);

// A refusal: its status and its body.
struct Refusal {
    int status;
    nlohmann::ordered_json body;
};
// A request that its resource does not take, as a service refuses it: a
// method the resource does not allow (405, with the Allow header set on
// `res`), a POST or PATCH whose body is not JSON (415) or not an object
// (400).
std::optional<Refusal> refused_request(Resource resource, const std::string& method, const httplib::Request& req,
                                       const nlohmann::ordered_json& body, httplib::Response& res);

// What $expand asks: subordinate resources (".", "*"), those under Links
// ("~", "*"), so many levels deep.
struct Expand {
    bool subordinate = false, links = false;
    int levels = 0;  // 0: nothing expanded
};
// The query's $expand as a service whose root advertises it up to
// `max_levels` (0: not advertised) reads it, switched by `rf`; another $
// parameter is refused (501 QueryNotSupported).
std::optional<Refusal> parse_query(const std::string& target, int max_levels, const RedfishConfig& rf, Expand& expand);

// An If-Match header (a list of ETags, or *) that `etag` meets; true when the
// header is absent; a resource without ETag ("") meets only *.
bool if_match_met(const std::string& header, const std::string& etag);
// A PATCH's If-Match as `rf` wants it: 428 when required and absent, 412 when stale.
std::optional<Refusal> check_if_match(const httplib::Request&, const std::string& etag, const RedfishConfig& rf);
// `etag` in the form `rf` asks for.
std::string shaped(const std::string& etag, EtagForm);
// The ETag after a change, in the form of `etag`: W/ and quotes kept, a
// decimal number counted up, hex digits (and anything else) new, of the same length.
std::string next_etag(const std::string& etag);

// The login's Location header for the session at `path` (in the collection
// `collection`), as `rf` asks; nothing for LocationForm::missing.
std::optional<std::string> session_location(const RedfishConfig& rf, const httplib::Request&, const std::string& path,
                                            const std::string& collection, const std::string& first_system);

// The 503 of a busy service.
void busy_answer(const Busy&, httplib::Response&);
// A simulated failure of this status for the exchange `name`, as a Redfish
// error body (a refused logout quotes the token when `rf` says so).
void fault_answer(int status, const std::string& name, const RedfishConfig& rf, const httplib::Request&,
                  httplib::Response&);
// Quotes the request's token in a refused logout's message, when `rf` says so.
void echo_token(nlohmann::ordered_json& error, const RedfishConfig& rf, const httplib::Request&);
// A reset to the state the system is already in: `rf.already_status` with
// a message naming `state`.
Refusal already_in(const std::string& state, const RedfishConfig& rf);

// The flood's members of the BootOptions collection at `options`: their
// links, and the option that one of their paths names (null for another path).
std::vector<nlohmann::ordered_json> flood_links(const std::string& options, const RedfishConfig& rf);
nlohmann::ordered_json flood_option(const std::string& options, const std::string& path, const RedfishConfig& rf);

}  // namespace ilosim::redfish_answers
