// A simulated iLO: the six JSON exchanges torvane uses and the Redfish
// resources that do the same jobs, served over HTTPS on one port with a real
// session model, one shared state and switchable faults. The tests run it
// in-process through this API; the ilo-sim program wraps it for scripts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ilosim {

// The exchange names, as used for faults, counts and the log. A Redfish
// request that does the job of one of these takes its name: the session's
// POST is "login", its DELETE "logout", a PATCH of Boot's BootOrder
// "set_persistent_boot", of its override "set_one_time_boot", the Reset
// action "press_power_button".
inline constexpr const char* exchange_names[] = {
    "login", "logout", "get_boot_order", "set_persistent_boot", "set_one_time_boot", "press_power_button"};

// The Redfish requests with no JSON twin. "patch_system" is a PATCH of a
// system that changes neither BootOrder nor the override.
inline constexpr const char* redfish_exchange_names[] = {"versions",    "service_root",    "session_service",
                                                         "sessions",    "session",         "systems",
                                                         "system",      "settings_object", "boot_options",
                                                         "boot_option", "patch_system",    "reset_action_info",
                                                         "task_monitor"};

// What to do instead of the normal answer. The first set member wins, in
// this order: stall, status, malformed, body, drop, drip, huge.
struct Fault {
    int status = 0;          // answer this status with {"message":"simulated failure"} (a Redfish error on Redfish)
    bool stall = false;      // never answer (until the client hangs up or the server stops)
    bool malformed = false;  // 200 with a body that is not JSON
    bool drop = false;       // 200, Content-Length larger than what is sent, then close
    bool drip = false;       // 200, chunked, one byte every ~200 ms forever
    bool huge = false;       // 200 with a valid JSON body larger than 1 MiB
    std::string body{};      // when set: 200 (or `status`) with exactly this body
};

// Five realistic UEFI entries, each with members beyond "device" and "id".
nlohmann::ordered_json default_boot_devices();

// Reads a devices fixture: an array of entries, or an object holding one as
// "boot_devices". Throws std::runtime_error when unreadable or of another shape.
nlohmann::ordered_json load_boot_devices(const std::string& path);

// How the login's Location header names the new session (PATH stands for
// its path, /redfish/v1/SessionService/Sessions/N, HOST for the request's
// Host header). The last four are the forms a client must survive without
// sending its token elsewhere or leaving the session open.
enum class LocationForm {
    path,          // PATH (the default)
    relative,      // Sessions/N: relative to the collection's URI, as a URI reference
    absolute,      // https://HOST/PATH
    missing,       // no Location header
    double_slash,  // /PATH, that is //redfish/v1/...: a network-path reference naming the host "redfish"
    fragment,      // PATH#session
    other_scheme,  // http://HOST/PATH
    dot_segments,  // PATH/../../../Systems/ID, which names the first system once dot segments are removed
};

// The three ways a busy service says when to come back; each answer is a
// 503 with a Redfish error.
enum class BusyForm {
    retry_after,   // a Retry-After header (seconds); the message is GeneralError, without arguments
    message_args,  // no header; MessageId Base.1.8.ServiceTemporarilyUnavailable with the seconds as MessageArgs[0]
    message_id,    // no header, no arguments; MessageId Base.1.8.RetryLater (a message id that says "retry")
};

// A busy service: the first `count` requests of `exchange` (a name of
// exchange_names or redfish_exchange_names, or "all") answer 503 as `form`
// says, asking for `seconds`. Counted from the start, or from the last
// reset_counters().
struct Busy {
    std::string exchange{};
    int count = 0;
    BusyForm form = BusyForm::retry_after;
    int seconds = 1;
};

// The ETags as sent: as the resource has them (a mockup tree's own form), or
// made weak (W/"...") or unquoted (the bare value, W/ and quotes removed).
enum class EtagForm { as_is, weak, unquoted };

// The Redfish side's switches. Statuses other than those listed are refused
// when the server starts. Those marked "built-in tree" describe the tree the
// simulator makes of its boot devices; a mockup tree (Config::mockup_dir)
// describes itself, and they stay at their defaults with it (the server
// refuses to start otherwise). The rest work on both trees.
struct RedfishConfig {
    bool expand = true;                 // built-in tree: the service root advertises $expand, collections honour it
    int max_sessions = 4;               // open Redfish sessions at once (the JSON ones apart); 0 refuses every login
    int session_limit_status = 503;     // 503 or 400, with MessageId Base.1.8.SessionLimitExceeded
    int login_status = 201;             // 201 or 200 with the session as body, or 204 without one
    bool login_without_body = false;    // 201 or 200 without the session as body
    bool absolute_location = false;     // the same as location = LocationForm::absolute
    int logout_status = 204;            // 204, or 200 with a message body
    int systems = 1;                    // built-in tree: 1 or 2; the second has its own state, apart from the JSON side
    bool settings_object = false;       // built-in tree: Boot is changed through Systems/N/Settings, at the next boot
    int patch_status = 200;             // 200 with the resource, 204, or (built-in tree) 202 with a task monitor
    int reset_status = 204;             // 204, 200 with a message body, or (built-in tree) 202
    int power_delay_ms = 100;           // a reset's PoweringOn/PoweringOff lasts this long
    bool no_push_power_button = false;  // built-in tree: ResetType's allowable values lack PushPowerButton (refused)
    bool reset_action_info = false;     // built-in tree: ResetType's allowable values in @Redfish.ActionInfo
    bool no_uefi_boot_next = false;     // built-in tree: the override target's allowable values lack UefiBootNext
    bool no_allowable_values = false;   // built-in tree: the override target's allowable values are not shown
    bool no_boot_order = false;         // built-in tree: Boot has no BootOrder (and a PATCH of it is refused)
    int order_races = 0;  // built-in tree: that many PATCHes find the order changed since it was read (412)

    // Behaviours of real BMCs, off by default.
    LocationForm location = LocationForm::path;
    // "" (off), "PreconditionRequired" or "PreconditionHeaderMissing": a PATCH without If-Match answers 428
    // with MessageId Base.1.8.<that>.
    std::string if_match_required{};
    bool mode_reverts = false;  // an override PATCH without BootSourceOverrideMode sets it to `mode_default`
    std::string mode_default = "Legacy";
    bool mode_read_only =
        false;  // BootSourceOverrideMode allows no value ([]), and in a PATCH: 400 PropertyNotWritable
    // The sessions collection at this path (the service root's Links.Sessions and the SessionService name
    // it; the standard path answers 404). "" keeps it where the tree has it.
    std::string sessions_at{};
    bool session_named_by_token = false;  // a session's Id (and so its path) is its token
    bool echo_token = false;              // a refused logout (any answer but 2xx) quotes the token in its message
    Busy busy{};
    // 308 to the same URI with a trailing slash for any Redfish URI without one, whatever the method (the
    // request is not carried out).
    bool slash_redirect = false;
    bool expand_capped = false;  // $expand inlines one level, whatever $levels asks
    int expand_refused = 0;      // 400 or 501 (QueryNotSupported) to any $expand, though still advertised
    bool values_revert = false;  // a PATCH answers as if done but changes nothing: the next read shows the old
    EtagForm etag_form = EtagForm::as_is;
    bool etag_header = false;  // mockup: an ETag header for every resource where the tree has no @odata.etag
    // 0, 409 or 400: a reset to a power state the system is already in or heading for (On or ForceOn when on,
    // ForceOff or GracefulShutdown when off, a restart when off) answers that status, with a message naming
    // the state (MessageArgs[0]: "On" or "Off"); 0 answers as a reset that changes nothing.
    int already_status = 0;
    // A PATCH refused on the system because a settings object holds the property also names the object:
    // the error body carries "@Redfish.Settings": {"SettingsObject": {"@odata.id": PATH}} at its top level.
    bool name_settings_object = false;
    // Mockup: the system does not name its settings object (no "@Redfish.Settings" in its GET), so that a
    // client learns of it only from a refusal (with name_settings_object).
    bool settings_object_unnamed = false;
    // The BootOptions collection gains this many members, bare links (also under $expand) to options of
    // about `flood_bytes` bytes each (Ids Flood0001, ...; references Boot8000, ...; in no boot order).
    int flood_members = 0;
    int flood_bytes = 1024;
};

struct Config {
    std::string host = "127.0.0.1";
    int port = 0;                     // 0 picks a free port
    std::string cert_file, key_file;  // PEM
    std::string user = "Administrator";
    std::string password = "password";
    nlohmann::ordered_json boot_devices = default_boot_devices();
    int delay_ms = 0;  // added before every answer but /sim/'s
    // Key: an exchange name or "all"; an exchange's own entry wins over "all".
    std::map<std::string, Fault> faults;
    bool omit_session_key = false;                 // login answers 200 {} and opens no session
    std::optional<std::string> fixed_session_key;  // for benchmarks only
    // As an old iLO: OpenSSL's security level 0 (so that RSA-1024 and SHA-1
    // certificates load and weak algorithms are offered), and with
    // `tls_1_1_only` nothing newer than TLS 1.1.
    bool old_tls = false;
    bool tls_1_1_only = false;
    // Every answer closes its connection, as some services do: each
    // exchange comes on a new connection, with a handshake of its own.
    bool close_after_each_answer = false;
    bool press_ignored = false;  // a press or reset is answered as accepted and changes nothing
    RedfishConfig redfish{};
    // Serves this folder in place of the built-in tree, with a state of its
    // own (ilo-sim --mockup DIR); the JSON interface is not served (404). ""
    // serves the built-in tree. The RedfishConfig switches not marked
    // "built-in tree" work on it, the faults, counts and the log as ever.
    //
    // The tree is in the Mockup Creator's short form: DIR stands for
    // /redfish/v1 and each resource is a folder holding its index.json (a folder
    // DIR/redfish/v1 is taken in its place when DIR itself has no index.json).
    // Every GET shows a resource as the tree has it, but for what the state
    // changes. The tree names its own parts, by its links, never by a path's
    // shape: Systems and the sessions collection from the service root (its
    // Links.Sessions, else the SessionService's Sessions), each system from the
    // Systems collection, and from each system its settings object
    // (@Redfish.Settings.SettingsObject), its BootOptions collection and its
    // reset action (target and @Redfish.ActionInfo). Links to resources the tree
    // lacks answer 404, as in the capture. No folder is copied or written.
    //
    // What it does, beside what sim_server does for every front (TLS, faults,
    // the exchange log and counts, /sim/state):
    // - Sessions. A POST of {"UserName", "Password"} (the configured user and
    //   password) to the sessions collection answers 201 with X-Auth-Token,
    //   Location (RedfishConfig::location) and the session. Its Id follows the
    //   tree's own session Ids (the next number after those listed, or 32 hex
    //   digits), or is the token (session_named_by_token). The collection lists
    //   the sessions open now. DELETE of a session ends it. Every request but a
    //   GET of /redfish or the service root, and the login, needs a live
    //   session's X-Auth-Token: 401 NoValidSession otherwise.
    // - ETags. A resource that has @odata.etag keeps it, sent also as an ETag
    //   header, and gets a new one of the same form on each change (a quoted
    //   decimal counted up, hex digits of the same length new); a tree without
    //   any has none (etag_header gives every resource one, as a header only).
    //   A reset's PowerState is no change of the ETag. A PATCH's If-Match must
    //   name the current ETag (or be *): else 412 PreconditionFailed.
    // - PATCH of a system or its settings object takes only {"Boot": {...}} and
    //   of Boot only BootOrder, BootNext, BootSourceOverrideEnabled,
    //   BootSourceOverrideTarget, BootSourceOverrideMode and
    //   UefiTargetBootSourceOverride, each only where the resource shows it:
    //   another property it shows is 400 PropertyNotWritable, one it does not
    //   show 400 PropertyUnknown. A value outside the property's
    //   @Redfish.AllowableValues (the resource's own, else those of the system
    //   or its settings object, else the standard values) is 400
    //   PropertyValueNotInList, as is a BootOrder that is not a reordering of the
    //   system's, a BootNext that no option's BootOptionReference is and a
    //   UefiTargetBootSourceOverride that no option's UefiDevicePath is.
    // - Settings objects. The Boot properties the settings object shows are
    //   changed there only (a PATCH of them on the system is 400
    //   PropertyNotWritable, which names the object with name_settings_object);
    //   its PATCH answers 200 with a Base ResetRequired message and stays
    //   pending until the system next boots. The others are changed on the
    //   system itself, at once: its PATCH answers 200 with the system (or 204,
    //   patch_status).
    // - PowerState reads as the tree has it (whatever its value, or absent)
    //   until a reset. ComputerSystem.Reset (a POST to the action's target)
    //   takes a ResetType of the action's inline allowable values, else of its
    //   ActionInfo's (either may repeat a value), else the standard ones. On, ForceOn,
    //   GracefulShutdown, ForceOff and PushPowerButton move PowerState through
    //   PoweringOn or PoweringOff to On or Off, after power_delay_ms;
    //   GracefulRestart, ForceRestart and PowerCycle through PoweringOn to On;
    //   Nmi and the rest change nothing. A reset to the state the system is
    //   already in changes nothing (already_status refuses it instead). Each
    //   boot (the end of a PoweringOn) first ends a one-time override in effect
    //   (BootSourceOverrideEnabled Once becomes Disabled, as a boot uses it),
    //   then applies what the settings object holds pending and records it in
    //   the system's @Redfish.Settings: Messages (Base Success, with the
    //   RelatedProperties applied) and Time.
    // - $expand, where the service root advertises ExpandQuery: ".", "*" and
    //   "~", up to its MaxLevels, of every resource.
    // - /sim/state: "mockup" (the folder), "systems" (each one's @odata.id,
    //   power_state, boot and pending_settings), the first system's
    //   power_state, boot_order, boot_override {enabled, target, mode,
    //   boot_next, uefi_target} and pending_settings, redfish_sessions,
    //   redfish_logins, redfish_logouts, counts, connections and handshakes.
    std::string mockup_dir{};
};

// One request (any path but /sim/), in arrival order. Recorded when the
// answer is decided, so a stalled exchange shows at once.
struct Exchange {
    std::string name;  // one of exchange_names or redfish_exchange_names, or "unknown"
    std::string method, path, content_type, body, cookie;
    int status = 0;                    // 0 when never answered (stall)
    std::string auth_token, if_match;  // the X-Auth-Token and If-Match headers
    std::string query;                 // as sent, after the "?"
};

class Server {
public:
    // Binds, starts serving on a background thread and returns once it runs,
    // so port() is valid and connections succeed at once. Throws
    // std::runtime_error when the certificate or the address is unusable.
    explicit Server(Config);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    void stop();  // idempotent; returns within ~100 ms unless clients idle in keep-alive

    std::vector<Exchange> exchanges() const;  // thread-safe copy
    int count(const std::string& exchange_name) const;
    nlohmann::ordered_json boot_devices() const;
    // {"device":"UEFI Target","uefi_device":name,"uefi_device_id":id}, null when unset;
    // {"device":TARGET} for a Redfish override to another target.
    nlohmann::ordered_json one_time_boot() const;
    bool power_on() const;  // settled: a reset under way counts once its delay is over
    // A Redfish system ("1" is the JSON side's) as its GET shows it; null when there is none.
    nlohmann::ordered_json redfish_system(const std::string& id = "1") const;
    int connections() const;                          // TCP connections accepted
    int handshakes() const;                           // TLS handshakes completed
    std::string session_key() const;                  // the last key handed out ("" if none)
    std::vector<std::string> redfish_tokens() const;  // every X-Auth-Token handed out
    void set_fault(const std::string& exchange, Fault);

    // What GET /sim/state answers: state and counters, never a secret.
    nlohmann::ordered_json state() const;
    // What POST /sim/reset-counters does: forgets exchanges and zeroes the
    // connection and handshake counters, and the count of busy answers.
    void reset_counters();
    // Presents another certificate from the next handshake on, as an iLO
    // does after its certificate is replaced (or a man in the middle would).
    // Meant for between two runs; throws std::runtime_error when unusable.
    void use_certificate(const std::string& cert_file, const std::string& key_file);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ilosim
