// ilo-sim: serves the simulated iLO until SIGINT, SIGTERM, SIGHUP or SIGQUIT,
// then removes its throwaway certificate.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/sim_server.hpp"
#include "sim/throwaway_certificate.hpp"

namespace {

// What the command line sets: the server's config, and what becomes part of it once parsed.
struct Parsed {
    // Most switches write straight into config. The other members hold text or an inverted flag
    // that apply must translate, so config is complete only after apply has run.
    ilosim::Config config;
    std::string devices_file, fixed_key;
    // fails keeps whole "EXCHANGE=STATUS" texts, which apply splits again; the other five lists
    // hold bare exchange names.
    std::vector<std::string> fails, stalls, malformed, drops, drips, huge;
    bool no_expand = false;
    // The defaults are spelled as in the form tables further down. The parser checks only what the
    // user types, so a default that is not in its table would quietly become the table's first
    // form. An empty busy means that no exchange is busy.
    std::string location = "path", busy, busy_form = "retry-after", etag_form = "as-is";
};

// A function from a Parsed to one of its members. Lambdas without captures convert to it, so the
// switch table can exist before any Parsed does.
template <class T>
using Field = T& (*)(Parsed&);

// One switch: its names, what it sets, its help, its check, and whether --help shows its default.
struct Switch {
    // Given to CLI11 as it stands, and also the key by which add_switches finds --cert and --key
    // again.
    const char* names;
    // The return type written on a row's lambda picks the alternative: one declared "-> int&"
    // converts to Field<int> and to no other. The alternative in turn decides how the switch
    // parses: bool becomes a flag without a value, the rest become options that take one.
    std::variant<Field<int>, Field<bool>, Field<std::string>, Field<std::vector<std::string>>> field;
    const char* help;
    // Empty means that any value CLI11 can convert to the field's type is accepted. A row that
    // sets show_default but needs no check writes {} here to keep the positions right.
    std::optional<CLI::Validator> check = std::nullopt;
    bool show_default = false;
};

// "NAME=NUMBER" -> (name, number); nothing when malformed or the number is out of [low, high].
std::optional<std::pair<std::string, int>> split_number(const std::string& text, int low, int high) {
    // Splits at the first '='. "login=503" has it at index 5, so the name is "login" and the
    // number is read from "503".
    const auto eq = text.find('=');
    if (eq == std::string::npos) return std::nullopt;
    try {
        // std::stoi stops quietly at the first character that is no digit, so used is compared
        // with the length of the whole rest: "login=503x" reads 3 of 4 characters and is refused.
        // No digits at all, or a number too big for int, makes it throw, which the catch below
        // turns into the same empty result.
        std::size_t used = 0;
        const int number = std::stoi(text.substr(eq + 1), &used);
        if (used != text.size() - eq - 1 || number < low || number > high) return std::nullopt;
        return std::pair{text.substr(0, eq), number};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The names a fault switch accepts: those of both interfaces, and "all". The parser's check is
// built from this list, so a name added to either array is accepted on the command line without a
// change here.
std::vector<std::string> exchange_choices() {
    std::vector<std::string> names(std::begin(ilosim::exchange_names), std::end(ilosim::exchange_names));
    names.insert(names.end(), std::begin(ilosim::redfish_exchange_names), std::end(ilosim::redfish_exchange_names));
    names.push_back("all");
    return names;
}

// Named, so that --help shows EXCHANGE rather than the list of names each time.
const CLI::Validator is_name = CLI::IsMember(exchange_choices()).description("EXCHANGE");

// Checks a NAME=NUMBER text in two steps, the shape and range first, then the name. CLI11 reads an
// empty string from a validator as success and any other text as the error to show. With 100..599,
// "login=700" fails the split and reports what was expected, while "nosuch=503" gets is_name's own
// message.
CLI::Validator is_name_and_number(const char* form, int low, int high, const std::string& wanted) {
    // The lambda captures by value because the validator is stored in the switch table and runs
    // long after this call and its arguments are gone.
    return CLI::Validator(
        [=](std::string& text) {
            const auto split = split_number(text, low, high);
            return split ? is_name(split->first) : "expected " + wanted;
        },
        form);
}

// The one place that ties a command-line spelling to its enumerator. is_form builds the parser's
// check from the table and form_named does the lookup in it, so a new form needs a row here and a
// word in the switch's help text.
constexpr std::pair<const char*, ilosim::LocationForm> location_forms[] = {
    {"path", ilosim::LocationForm::path},
    {"relative", ilosim::LocationForm::relative},
    {"absolute", ilosim::LocationForm::absolute},
    {"missing", ilosim::LocationForm::missing},
    {"double-slash", ilosim::LocationForm::double_slash},
    {"fragment", ilosim::LocationForm::fragment},
    {"other-scheme", ilosim::LocationForm::other_scheme},
    {"dot-segments", ilosim::LocationForm::dot_segments},
};
// The first row is form_named's fallback and agrees with the default of busy_form in Parsed.
constexpr std::pair<const char*, ilosim::BusyForm> busy_forms[] = {
    {"retry-after", ilosim::BusyForm::retry_after},
    {"message-args", ilosim::BusyForm::message_args},
    {"message-id", ilosim::BusyForm::message_id},
};
// As with the other two tables, the first row agrees with the default in Parsed, here etag_form.
constexpr std::pair<const char*, ilosim::EtagForm> etag_forms[] = {
    {"as-is", ilosim::EtagForm::as_is},
    {"weak", ilosim::EtagForm::weak},
    {"unquoted", ilosim::EtagForm::unquoted},
};

// The value of the form named `name` (checked by the parser already).
template <class Form, std::size_t n>
Form form_named(const std::pair<const char*, Form> (&forms)[n], const std::string& name) {
    for (const auto& [form_name, form] : forms)
        if (name == form_name) return form;
    // Reached only by a name that is not in the table, which the parser refuses when it is typed.
    // Only a default in Parsed that drifted from the table could get here.
    return forms[0].second;
}

// Takes the array by reference so that its length is deduced, and the accepted names cannot fall
// out of step with the rows.
template <class Form, std::size_t n>
CLI::Validator is_form(const std::pair<const char*, Form> (&forms)[n]) {
    std::vector<std::string> names;
    for (const auto& form : forms) names.emplace_back(form.first);
    return CLI::IsMember(names);
}

using P = Parsed;
using Strings = std::vector<std::string>;

// One row per switch, registered in this order. The rows copy is_name and call is_form while the
// table is initialised, and within one source file that happens in order of definition, so the
// table has to stay below the validators and form tables it uses. A switch that fills config
// directly needs only its row; one that fills another member of Parsed also needs a line in apply.
const Switch switches[] = {
    {"--listen", [](P& p) -> std::string& { return p.config.host; }, "Address to listen on", {}, true},
    {"--port", [](P& p) -> int& { return p.config.port; }, "Port; 0 picks a free one", {}, true},
    {"--cert", [](P& p) -> std::string& { return p.config.cert_file; },
     "Server certificate (PEM); default: a throwaway one", CLI::ExistingFile},
    {"--key", [](P& p) -> std::string& { return p.config.key_file; }, "Server private key (PEM), with --cert",
     CLI::ExistingFile},
    {"--user", [](P& p) -> std::string& { return p.config.user; }, "Accepted user name", {}, true},
    {"--password", [](P& p) -> std::string& { return p.config.password; },
     "Accepted password (default: $ILO_SIM_PASSWORD, else 'password'; prefer the variable, a command line is "
     "visible to all)"},
    {"--devices", [](P& p) -> std::string& { return p.devices_file; },
     "JSON fixture: an array of boot entries or an object with \"boot_devices\"", CLI::ExistingFile},
    {"--mockup", [](P& p) -> std::string& { return p.config.mockup_dir; },
     "Serve this Redfish tree (a Mockup Creator short-form folder: it stands for /redfish/v1) with a state, in place "
     "of the built-in one; no JSON interface",
     CLI::ExistingDirectory},
    {"--delay-ms", [](P& p) -> int& { return p.config.delay_ms; }, "Delay every answer by this many ms",
     CLI::NonNegativeNumber},
    {"--fail", [](P& p) -> Strings& { return p.fails; },
     "Answer EXCHANGE with STATUS and a JSON error, a Redfish one on Redfish (repeatable); a 3xx redirects to "
     "another origin",
     is_name_and_number("EXCHANGE=STATUS", 100, 599, "EXCHANGE=STATUS with STATUS in 100..599")},
    {"--stall", [](P& p) -> Strings& { return p.stalls; }, "Never answer EXCHANGE", is_name},
    {"--malformed", [](P& p) -> Strings& { return p.malformed; },
     "Answer EXCHANGE with 200 and a body that is not JSON", is_name},
    {"--drop", [](P& p) -> Strings& { return p.drops; }, "Close the connection in the middle of the answer to EXCHANGE",
     is_name},
    {"--drip", [](P& p) -> Strings& { return p.drips; }, "Answer EXCHANGE with 200 and a byte every 200 ms, forever",
     is_name},
    {"--huge", [](P& p) -> Strings& { return p.huge; }, "Answer EXCHANGE with 200 and a JSON body over 1 MiB", is_name},
    {"--no-session-key", [](P& p) -> bool& { return p.config.omit_session_key; },
     "Login answers 200 {} without a session key"},
    {"--press-ignored", [](P& p) -> bool& { return p.config.press_ignored; },
     "A press (JSON) or reset (Redfish) is answered as accepted and changes nothing"},
    {"--close-connections", [](P& p) -> bool& { return p.config.close_after_each_answer; },
     "Close the connection after every answer (Connection: close), as an HTTP/1.0 service"},
    {"--redfish-no-expand", [](P& p) -> bool& { return p.no_expand; },
     "The service root does not advertise $expand, which is refused"},
    {"--redfish-max-sessions", [](P& p) -> int& { return p.config.redfish.max_sessions; },
     "Open Redfish sessions allowed at once; 0 refuses every login (SessionLimitExceeded)", CLI::NonNegativeNumber,
     true},
    {"--redfish-session-limit-status", [](P& p) -> int& { return p.config.redfish.session_limit_status; },
     "Status of a login over the limit", CLI::IsMember({503, 400}), true},
    {"--redfish-login-status", [](P& p) -> int& { return p.config.redfish.login_status; },
     "201 or 200 with the session as body, 204 without body", CLI::IsMember({201, 200, 204}), true},
    {"--redfish-login-without-body", [](P& p) -> bool& { return p.config.redfish.login_without_body; },
     "The login's 201 or 200 comes without the session as body"},
    {"--redfish-absolute-location", [](P& p) -> bool& { return p.config.redfish.absolute_location; },
     "The login's Location as https://HOST/... rather than a path (--redfish-location absolute)"},
    {"--redfish-location", [](P& p) -> std::string& { return p.location; },
     "The login's Location: path, relative (Sessions/N), absolute (https://HOST/PATH), missing, double-slash "
     "(//redfish/v1/...), fragment (PATH#session), other-scheme (http://HOST/PATH), dot-segments (PATH/../../.. to "
     "the first system)",
     is_form(location_forms), true},
    {"--redfish-logout-status", [](P& p) -> int& { return p.config.redfish.logout_status; },
     "Status of a session's DELETE", CLI::IsMember({204, 200}), true},
    {"--redfish-session-named-by-token", [](P& p) -> bool& { return p.config.redfish.session_named_by_token; },
     "A session's Id, and so its path, is its token"},
    {"--redfish-echo-token", [](P& p) -> bool& { return p.config.redfish.echo_token; },
     "A refused logout quotes the token in its message"},
    {"--redfish-sessions-at", [](P& p) -> std::string& { return p.config.redfish.sessions_at; },
     "The sessions collection at this path under /redfish/v1/ (the service root's Links.Sessions names it); the "
     "standard one answers 404"},
    {"--redfish-systems", [](P& p) -> int& { return p.config.redfish.systems; },
     "Members of Systems; the second (\"2\") has a state of its own, apart from the JSON side", CLI::IsMember({1, 2}),
     true},
    {"--redfish-settings-object", [](P& p) -> bool& { return p.config.redfish.settings_object; },
     "Boot changes go to Systems/N/Settings (@Redfish.Settings) and apply at the next boot"},
    {"--redfish-settings-object-unnamed", [](P& p) -> bool& { return p.config.redfish.settings_object_unnamed; },
     "mockup: the system's GET does not name its settings object (a refusal may)"},
    {"--redfish-name-settings-object", [](P& p) -> bool& { return p.config.redfish.name_settings_object; },
     "A change refused on the system for its settings object names the object (\"@Redfish.Settings\" in the error)"},
    {"--redfish-patch-status", [](P& p) -> int& { return p.config.redfish.patch_status; },
     "200 with the resource, 204, or 202 with a task monitor", CLI::IsMember({200, 204, 202}), true},
    {"--redfish-values-revert", [](P& p) -> bool& { return p.config.redfish.values_revert; },
     "A PATCH answers as if done, and the next read shows the old values"},
    {"--redfish-if-match-required", [](P& p) -> std::string& { return p.config.redfish.if_match_required; },
     "A PATCH without If-Match answers 428 with this MessageId",
     CLI::IsMember({"PreconditionRequired", "PreconditionHeaderMissing"})},
    {"--redfish-etag-form", [](P& p) -> std::string& { return p.etag_form; },
     "ETags as the tree has them (as-is), weak (W/\"...\") or unquoted", is_form(etag_forms), true},
    {"--redfish-etag-header", [](P& p) -> bool& { return p.config.redfish.etag_header; },
     "With --mockup: an ETag header for every resource where the tree has no @odata.etag"},
    {"--redfish-mode-reverts", [](P& p) -> bool& { return p.config.redfish.mode_reverts; },
     "An override PATCH without BootSourceOverrideMode sets it to --redfish-mode-default"},
    {"--redfish-mode-default",
     [](P& p) -> std::string& { return p.config.redfish.mode_default; },
     "The BootSourceOverrideMode that --redfish-mode-reverts falls back to",
     {},
     true},
    {"--redfish-mode-read-only", [](P& p) -> bool& { return p.config.redfish.mode_read_only; },
     "BootSourceOverrideMode cannot be written: its allowable values are none, and a PATCH of it is refused "
     "(PropertyNotWritable)"},
    {"--redfish-reset-status", [](P& p) -> int& { return p.config.redfish.reset_status; },
     "Status of the Reset action: 204, 200 or 202", CLI::IsMember({204, 200, 202}), true},
    {"--redfish-already-status", [](P& p) -> int& { return p.config.redfish.already_status; },
     "A reset to the power state the system is already in answers this status, naming the state",
     CLI::IsMember({409, 400})},
    {"--power-delay-ms", [](P& p) -> int& { return p.config.redfish.power_delay_ms; },
     "A Redfish reset shows PoweringOn/PoweringOff this long before On/Off", CLI::NonNegativeNumber, true},
    {"--redfish-no-push-power-button", [](P& p) -> bool& { return p.config.redfish.no_push_power_button; },
     "ResetType's allowable values lack PushPowerButton, which is refused"},
    {"--redfish-reset-action-info", [](P& p) -> bool& { return p.config.redfish.reset_action_info; },
     "ResetType's allowable values in @Redfish.ActionInfo, not on the action"},
    {"--redfish-no-uefi-boot-next", [](P& p) -> bool& { return p.config.redfish.no_uefi_boot_next; },
     "The override target's allowable values lack UefiBootNext, which is refused"},
    {"--redfish-no-allowable-values", [](P& p) -> bool& { return p.config.redfish.no_allowable_values; },
     "The override target's allowable values are not shown"},
    {"--redfish-no-boot-order", [](P& p) -> bool& { return p.config.redfish.no_boot_order; },
     "Boot has no BootOrder, and a PATCH of it is refused"},
    {"--redfish-order-race", [](P& p) -> int& { return p.config.redfish.order_races; },
     "The next N PATCHes find the boot order changed since it was read (412 with If-Match)", CLI::NonNegativeNumber},
    {"--redfish-busy", [](P& p) -> std::string& { return p.busy; },
     "The first N requests of EXCHANGE answer 503 as --redfish-busy-form says",
     is_name_and_number("EXCHANGE=N", 1, 1 << 30, "EXCHANGE=N with N at least 1")},
    {"--redfish-busy-form", [](P& p) -> std::string& { return p.busy_form; },
     "retry-after (a Retry-After header), message-args (ServiceTemporarilyUnavailable with the seconds) or "
     "message-id (RetryLater)",
     is_form(busy_forms), true},
    {"--redfish-busy-seconds", [](P& p) -> int& { return p.config.redfish.busy.seconds; },
     "The delay a busy answer asks for", CLI::NonNegativeNumber, true},
    {"--redfish-slash-redirect", [](P& p) -> bool& { return p.config.redfish.slash_redirect; },
     "308 to the same URI with a trailing slash for any Redfish URI without one, whatever the method"},
    {"--redfish-expand-capped", [](P& p) -> bool& { return p.config.redfish.expand_capped; },
     "$expand inlines one level, whatever $levels asks"},
    {"--redfish-expand-refused", [](P& p) -> int& { return p.config.redfish.expand_refused; },
     "$expand, still advertised, is refused with this status (QueryNotSupported)", CLI::IsMember({400, 501})},
    {"--redfish-flood-members", [](P& p) -> int& { return p.config.redfish.flood_members; },
     "The BootOptions collection gains N members (bare links, in no boot order)", CLI::NonNegativeNumber},
    {"--redfish-flood-bytes", [](P& p) -> int& { return p.config.redfish.flood_bytes; },
     "The size of each flood member when read", CLI::NonNegativeNumber, true},
    {"--fixed-session-key", [](P& p) -> std::string& { return p.fixed_key; },
     "FOR BENCHMARKS ONLY: hand out this session key instead of a random one"},
};

// The 'port', 'ca_file' and 'pin' lines promised here are printed by serve, and the export lines
// have their twin in print_reach. Scripts and users rely on this wording, so change both sides
// together.
constexpr const char* description =
    "Simulated iLO: answers the JSON exchanges of torvane over HTTPS, and\n"
    "DMTF Redfish under /redfish/v1 on the same port, over the same state;\n"
    "with --mockup DIR, Redfish only, of a tree captured from a BMC.\n"
    "Prints 'port N' on standard output once it listens, logs each exchange\n"
    "(name and status, never a secret) on standard error.\n"
    "Without --cert and --key it makes a throwaway self-signed certificate\n"
    "for its address, removed when it stops, and prints two more lines:\n"
    "'ca_file FILE' (the certificate) and 'pin sha256//...' (its key's pin).\n"
    "Then these three lines point torvane at it (PORT and FILE as printed):\n"
    "  export ILO_URL=https://127.0.0.1:PORT\n"
    "  export ILO_CA_FILE=FILE\n"
    "  export ILO_PASSWORD=password\n"
    "EXCHANGE is one of: login logout get_boot_order set_persistent_boot\n"
    "set_one_time_boot press_power_button all; the Redfish requests doing\n"
    "those jobs share their names (session POST login, its DELETE logout,\n"
    "PATCH of Boot's BootOrder set_persistent_boot, of its override\n"
    "set_one_time_boot, the Reset action press_power_button), and those\n"
    "without a JSON twin are: versions (GET /redfish) service_root\n"
    "session_service sessions session systems system settings_object\n"
    "boot_options boot_option patch_system reset_action_info task_monitor.\n"
    "A status fault on a Redfish path answers a Redfish error body.\n"
    "The --redfish-* switches of real BMCs' behaviours work on both trees.";

// CLI11 keeps references to the members of parsed, so the object must stay in place, neither moved
// nor destroyed, until parsing is over.
void add_switches(CLI::App& app, Parsed& parsed) {
    for (const Switch& row : switches) {
        CLI::Option* option = std::visit(
            [&](auto field) {
                // Both calls return a CLI::Option*, so the visit has one result type. if constexpr
                // is needed because each field type is compiled separately and a bool must become
                // a flag, true when the switch is present. For a vector field add_option collects
                // repeats: "--fail login=503 --fail logout=500" leaves two texts.
                if constexpr (std::is_same_v<decltype(field), Field<bool>>) {
                    return app.add_flag(row.names, field(parsed), row.help);
                } else {
                    return app.add_option(row.names, field(parsed), row.help);
                }
            },
            row.field);
        if (row.check) option->check(*row.check);
        // Takes the value the field holds at this moment as the default in --help, so anything
        // that changes a default must run before add_switches. The --password row leaves this off,
        // so a password set through the environment does not show up in the help.
        if (row.show_default) option->capture_default_str();
    }
    // Either both or neither, which is why serve looks at cert_file alone. get_option throws for
    // an unknown name, so these lines must follow the loop that registers the switches.
    app.get_option("--cert")->needs("--key");
    app.get_option("--key")->needs("--cert");
}

// What the parsed switches mean for the config.
void apply(Parsed& p) {
    // Runs once, after a successful parse, and relies on the checks made there.
    ilosim::Config& config = p.config;
    for (const auto& text : p.fails) {
        // The optional is dereferenced without a test, which holds only while these bounds equal
        // those on the --fail row: a wider range there would let through a text that gives nothing
        // here.
        const auto [name, status] = *split_number(text, 100, 599);  // checked by the parser
        // Indexing by name gathers the faults of one exchange in one entry, so --fail and --drop
        // on login end up side by side. When --fail names the same exchange twice, the last status
        // stays.
        config.faults[name].status = status;
    }
    for (const auto& name : p.stalls) config.faults[name].stall = true;
    for (const auto& name : p.malformed) config.faults[name].malformed = true;
    for (const auto& name : p.drops) config.faults[name].drop = true;
    for (const auto& name : p.drips) config.faults[name].drip = true;
    for (const auto& name : p.huge) config.faults[name].huge = true;
    // Left unset when the switch is absent, and the JSON login then draws a random key for each
    // session.
    if (!p.fixed_key.empty()) config.fixed_session_key = p.fixed_key;
    // The switch is phrased as a refusal and the config as a capability, hence the negation.
    config.redfish.expand = !p.no_expand;
    config.redfish.location = form_named(location_forms, p.location);
    config.redfish.etag_form = form_named(etag_forms, p.etag_form);
    config.redfish.busy.form = form_named(busy_forms, p.busy_form);
    // Without --redfish-busy the text is empty, has no '=', and the config keeps its own values.
    // "login=2" makes login the busy exchange with a count of 2. The bounds repeat those of the
    // switch's row.
    if (const auto busy = split_number(p.busy, 1, 1 << 30)) {
        config.redfish.busy.exchange = busy->first;
        config.redfish.busy.count = busy->second;
    }
}

// How torvane reaches a server of a throwaway certificate, on standard error.
void print_reach(const ilosim::ThrowawayCertificate& throwaway, const std::string& host, int port,
                 const std::string& password) {
    // The default password is no secret; another one is never printed.
    const std::string password_hint = password == "password"                       ? "password"
                                      : std::getenv("ILO_SIM_PASSWORD") != nullptr ? "\"$ILO_SIM_PASSWORD\""
                                                                                   : "(the --password given)";
    // A wildcard address says where to listen and is no address to connect to, so the loopback
    // address is shown in its place. Any other host with a colon is an IPv6 address and needs
    // brackets in a URL, or its colons would run into the port: "::1" becomes "[::1]".
    const bool wildcard = host == "0.0.0.0" || host == "::";
    const std::string shown = wildcard ? "127.0.0.1" : host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::cerr << "ilo-sim: torvane reaches it with:\n"
              << "  export ILO_URL=https://" << shown << ":" << port << "\n"
              << "  export ILO_CA_FILE=" << throwaway.cert_file() << "\n"
              << "  export ILO_PASSWORD=" << password_hint << std::endl;
}

// Serves until one of `stop_signals` comes; the exit status.
int serve(ilosim::Config config, const std::string& devices_file, const sigset_t& stop_signals) {
    // A failure to read the fixture, make the certificate or start the server ends in one line on
    // standard error and status 1. Unwinding still destroys whatever was built by then, the
    // throwaway certificate included.
    try {
        if (!devices_file.empty()) config.boot_devices = ilosim::load_boot_devices(devices_file);
        // Declared before the server on purpose of order: locals are destroyed in reverse, so the
        // certificate's files stay until the server is gone.
        std::optional<ilosim::ThrowawayCertificate> throwaway;
        // From here on the server sees two file names either way and need not know which kind of
        // certificate it has.
        if (config.cert_file.empty()) {
            throwaway.emplace(config.host);
            config.cert_file = throwaway->cert_file();
            config.key_file = throwaway->key_file();
        }
        // Copied now because the next statement moves config away, and print_reach needs both
        // afterwards. The port is asked of the server instead, since --port 0 leaves the choice
        // open until it listens.
        const std::string host = config.host, password = config.password;
        ilosim::Server server(std::move(config));
        // "port N" first: scripts wait for it.
        std::cout << "port " << server.port() << std::endl;
        if (throwaway) {
            // std::endl flushes. Output to a pipe is otherwise held back in a buffer, and a script
            // waiting for these lines would hang while the server sits in sigwait.
            std::cout << "ca_file " << throwaway->cert_file() << "\npin " << throwaway->pin() << std::endl;
            print_reach(*throwaway, host, server.port(), password);
        }
        int signal = 0;
        // Needs the signals already blocked, as main has done. One that arrives while the server
        // is still starting stays pending and is taken here at once. All four are treated alike,
        // so the number received is not looked at.
        sigwait(&stop_signals, &signal);
        server.stop();
        std::cerr << "ilo-sim: stopped, connections=" << server.connections() << " handshakes=" << server.handshakes()
                  << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "ilo-sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

// Sets up the run in an order that matters: defaults, switches, parse, apply, signal mask, and
// only then serve, which creates the server.
int main(int argc, char** argv) {
    Parsed parsed;
    // Set before the switches are parsed, so --password overrides the variable, and the variable
    // overrides the built-in default.
    if (const char* password = std::getenv("ILO_SIM_PASSWORD")) parsed.config.password = password;
    CLI::App app{description};
    add_switches(app, parsed);
    // The macro returns from main by itself on a parse error and also on --help, so in those cases
    // no certificate is made and no port is opened.
    CLI11_PARSE(app, argc, argv);
    apply(parsed);

    // Block the stop signals in every thread, the server's included, and
    // take them synchronously: each ends the run through the clean-up, so
    // that the throwaway certificate's directory goes too (a hang-up of the
    // terminal, or Ctrl-\, would otherwise end it where it stands).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stop_signals, stop);
    // A new thread inherits the mask of the thread that creates it, so this has to come before
    // serve builds the server. With one thread left unblocked, a signal could be delivered there
    // and kill the process without any clean-up.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Only config is moved out; devices_file is a separate member and stays valid for the
    // reference passed beside it.
    return serve(std::move(parsed.config), parsed.devices_file, stop_signals);
}
