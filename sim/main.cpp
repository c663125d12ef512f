// ilo-sim: serves the simulated iLO until SIGINT, SIGTERM, SIGHUP or SIGQUIT,
// then removes its throwaway certificate.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/sim_server.hpp"
#include "sim/throwaway_certificate.hpp"

namespace {

// "EXCHANGE=STATUS" -> (exchange, status); status 0 when malformed.
std::pair<std::string, int> split_fail(const std::string& text) {
    // "login=503" gives ("login", 503). "login" has no '=' and gives ("login", 0).
    const auto eq = text.find('=');
    if (eq == std::string::npos) return {text, 0};
    try {
        // stoi stops at the first character it cannot use and reports how many it took. For
        // "login=50x" that is 2 of 3, so the value is not whole and the status becomes 0.
        std::size_t used = 0;
        const int status = std::stoi(text.substr(eq + 1), &used);
        const bool whole = used == text.size() - eq - 1;
        return {text.substr(0, eq), whole && status >= 100 && status <= 599 ? status : 0};
    } catch (const std::exception&) {
        // stoi throws when there are no digits, as in "login=", and when the number does not fit
        // an int. Both become status 0, so the validator reports them as a usage error.
        return {text.substr(0, eq), 0};
    }
}

}  // namespace

// Runs in a fixed order: defaults and options fill config, the fault lists are folded into it, the
// stop signals are blocked, and only then are the certificate and server made. The main thread
// then sleeps until a stop signal arrives.
int main(int argc, char** argv) {
    ilosim::Config config;
    // Read before the options are parsed, so that --password overrides the variable.
    if (const char* password = std::getenv("ILO_SIM_PASSWORD")) config.password = password;
    std::string devices_file;
    std::string fixed_key;
    std::vector<std::string> fails, stalls, malformed, drops, drips, huge;

    // The fault options accept the names of both interfaces, plus "all".
    std::vector<std::string> names(std::begin(ilosim::exchange_names), std::end(ilosim::exchange_names));
    names.insert(names.end(), std::begin(ilosim::redfish_exchange_names), std::end(ilosim::redfish_exchange_names));
    names.push_back("all");
    // A reference into config: the options bound to it below write straight into config, which
    // must stay in place until it is moved into the server.
    ilosim::RedfishConfig& redfish = config.redfish;
    // The flag says the opposite of the field it controls, so it is held here and inverted into
    // redfish.expand after parsing.
    bool no_expand = false;
    // Named, so that --help shows EXCHANGE rather than the list of names each time.
    const CLI::Validator is_name = CLI::IsMember(names).description("EXCHANGE");
    // A CLI11 validator returns an empty string to accept and an error text to refuse. The status
    // is judged first, so "login=99" is refused for its number before the name is looked up.
    const CLI::Validator is_fail(
        [&](std::string& text) {
            const auto [name, status] = split_fail(text);
            if (status == 0) return std::string("expected EXCHANGE=STATUS with STATUS in 100..599");
            return is_name(name);
        },
        "EXCHANGE=STATUS");

    CLI::App app{
        "Simulated iLO: answers the JSON exchanges of torvane over HTTPS, and\n"
        "DMTF Redfish under /redfish/v1 on the same port, over the same state.\n"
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
        "A status fault on a Redfish path answers a Redfish error body."};
    app.add_option("--listen", config.host, "Address to listen on")->capture_default_str();
    // With 0 the number in use is known only once the server exists, which is why the "port" line
    // asks server.port() and not config.
    app.add_option("--port", config.port, "Port; 0 picks a free one")->capture_default_str();
    auto* cert = app.add_option("--cert", config.cert_file, "Server certificate (PEM); default: a throwaway one")
                     ->check(CLI::ExistingFile);
    auto* key =
        app.add_option("--key", config.key_file, "Server private key (PEM), with --cert")->check(CLI::ExistingFile);
    // Each option requires the other, so an empty cert_file later on is enough to know that
    // neither was given.
    cert->needs(key);
    key->needs(cert);
    app.add_option("--user", config.user, "Accepted user name")->capture_default_str();
    // No capture_default_str here, unlike --user: --help would otherwise print a password taken
    // from the environment.
    app.add_option("--password", config.password,
                   "Accepted password (default: $ILO_SIM_PASSWORD, else 'password'; "
                   "prefer the variable, a command line is visible to all)");
    // Parsing checks only that the file exists. It is read later, inside the try block, so an
    // exception over its contents ends the run with a message and exit status 1.
    app.add_option("--devices", devices_file,
                   "JSON fixture: an array of boot entries or an object with \"boot_devices\"")
        ->check(CLI::ExistingFile);
    app.add_option("--delay-ms", config.delay_ms, "Delay every answer by this many ms")->check(CLI::NonNegativeNumber);
    app.add_option("--fail", fails,
                   "Answer EXCHANGE with STATUS and a JSON error, a Redfish one on Redfish (repeatable)")
        ->check(is_fail);
    // The name check turns a misspelt exchange into a usage error; unchecked, it would become a
    // fault entry under a name that no exchange has.
    app.add_option("--stall", stalls, "Never answer EXCHANGE")->check(is_name);
    app.add_option("--malformed", malformed, "Answer EXCHANGE with 200 and a body that is not JSON")->check(is_name);
    app.add_option("--drop", drops, "Close the connection in the middle of the answer to EXCHANGE")->check(is_name);
    app.add_option("--drip", drips, "Answer EXCHANGE with 200 and a byte every 200 ms, forever")->check(is_name);
    app.add_option("--huge", huge, "Answer EXCHANGE with 200 and a JSON body over 1 MiB")->check(is_name);
    // Such a login records no session either, so it opens nothing for the requests that follow.
    app.add_flag("--no-session-key", config.omit_session_key, "Login answers 200 {} without a session key");
    app.add_flag("--press-ignored", config.press_ignored,
                 "A press (JSON) or reset (Redfish) is answered as accepted and changes nothing");
    app.add_flag("--close-connections", config.close_after_each_answer,
                 "Close the connection after every answer (Connection: close), as an HTTP/1.0 service");
    // Bound to the local flag, not to config; redfish.expand gets its value after parsing.
    app.add_flag("--redfish-no-expand", no_expand, "The service root does not advertise $expand, which is refused");
    app.add_option("--redfish-max-sessions", redfish.max_sessions,
                   "Open Redfish sessions allowed at once; 0 refuses every login (SessionLimitExceeded)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--redfish-session-limit-status", redfish.session_limit_status, "Status of a login over the limit")
        ->capture_default_str()
        ->check(CLI::IsMember({503, 400}));
    app.add_option("--redfish-login-status", redfish.login_status,
                   "201 or 200 with the session as body, 204 without body")
        ->capture_default_str()
        ->check(CLI::IsMember({201, 200, 204}));
    app.add_flag("--redfish-login-without-body", redfish.login_without_body,
                 "The login's 201 or 200 comes without the session as body");
    app.add_flag("--redfish-absolute-location", redfish.absolute_location,
                 "The login's Location as https://HOST/... rather than a path");
    app.add_option("--redfish-logout-status", redfish.logout_status, "Status of a session's DELETE")
        ->capture_default_str()
        ->check(CLI::IsMember({204, 200}));
    // The JSON interface works on the first system, so a second one is reachable through Redfish
    // alone.
    app.add_option("--redfish-systems", redfish.systems,
                   "Members of Systems; the second (\"2\") has a state of its own, apart from the JSON side")
        ->capture_default_str()
        ->check(CLI::IsMember({1, 2}));
    app.add_flag("--redfish-settings-object", redfish.settings_object,
                 "Boot changes go to Systems/N/Settings (@Redfish.Settings) and apply at the next boot");
    app.add_option("--redfish-patch-status", redfish.patch_status,
                   "200 with the resource, 204, or 202 with a task monitor")
        ->capture_default_str()
        ->check(CLI::IsMember({200, 204, 202}));
    app.add_option("--redfish-reset-status", redfish.reset_status, "Status of the Reset action: 204, 200 or 202")
        ->capture_default_str()
        ->check(CLI::IsMember({204, 200, 202}));
    app.add_option("--power-delay-ms", redfish.power_delay_ms,
                   "A Redfish reset shows PoweringOn/PoweringOff this long before On/Off")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--redfish-no-push-power-button", redfish.no_push_power_button,
                 "ResetType's allowable values lack PushPowerButton, which is refused");
    app.add_flag("--redfish-reset-action-info", redfish.reset_action_info,
                 "ResetType's allowable values in @Redfish.ActionInfo, not on the action");
    app.add_flag("--redfish-no-uefi-boot-next", redfish.no_uefi_boot_next,
                 "The override target's allowable values lack UefiBootNext, which is refused");
    app.add_flag("--redfish-no-allowable-values", redfish.no_allowable_values,
                 "The override target's allowable values are not shown");
    app.add_flag("--redfish-no-boot-order", redfish.no_boot_order,
                 "Boot has no BootOrder, and a PATCH of it is refused");
    app.add_option("--redfish-order-race", redfish.order_races,
                   "The next N PATCHes find the boot order changed since it was read (412 with If-Match)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--fixed-session-key", fixed_key,
                   "FOR BENCHMARKS ONLY: hand out this session key instead of a random one");
    // On a parse error, and for --help too, this macro returns from main with CLI11's exit code,
    // so nothing below has started and no certificate has been made.
    CLI11_PARSE(app, argc, argv);

    // The validator has already refused malformed texts, so the status here lies in 100..599. If
    // an exchange is named twice, the later status wins.
    for (const auto& text : fails) config.faults[split_fail(text).first].status = split_fail(text).second;
    // The first mention of a name creates its entry and later ones add to it, so --fail and --drop
    // for one exchange set two fields of the same entry.
    for (const auto& name : stalls) config.faults[name].stall = true;
    for (const auto& name : malformed) config.faults[name].malformed = true;
    for (const auto& name : drops) config.faults[name].drop = true;
    for (const auto& name : drips) config.faults[name].drip = true;
    for (const auto& name : huge) config.faults[name].huge = true;
    // An empty key counts as not given; the JSON login makes a random key for each session when
    // none is set.
    if (!fixed_key.empty()) config.fixed_session_key = fixed_key;
    redfish.expand = !no_expand;

    // Block the stop signals in every thread, the server's included, and
    // take them synchronously below: each ends the run through the clean-up,
    // so that the throwaway certificate's directory goes too (a hang-up of
    // the terminal, or Ctrl-\, would otherwise end it where it stands).
    sigset_t stop_signals;
    // The set must be initialised before signals are added to it; its contents are undefined until
    // then.
    sigemptyset(&stop_signals);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stop_signals, stop);
    // A new thread inherits the mask of the thread that creates it, so this must come before the
    // server is constructed. sigwait also needs the signals blocked in the thread that calls it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Catching here makes the stack unwind on a failure too, so the locals' destructors run; with
    // an uncaught exception that is not guaranteed.
    try {
        if (!devices_file.empty()) config.boot_devices = ilosim::load_boot_devices(devices_file);
        // Declared outside the if so that it lasts for the whole run, and before the server so
        // that it is destroyed after it: the files outlive the server that was given them.
        std::optional<ilosim::ThrowawayCertificate> throwaway;
        if (config.cert_file.empty()) {
            throwaway.emplace(config.host);
            // From here on the server is set up the same way whether the files were given or
            // generated.
            config.cert_file = throwaway->cert_file();
            config.key_file = throwaway->key_file();
        }
        // Copied because config is moved into the server below. password_hint reads config as well
        // and must also be worked out before the move.
        const std::string host = config.host;
        // The default password is no secret; another one is never printed.
        const std::string password_hint = config.password == "password"                ? "password"
                                          : std::getenv("ILO_SIM_PASSWORD") != nullptr ? "\"$ILO_SIM_PASSWORD\""
                                                                                       : "(the --password given)";
        // The constructor comes first because the port is asked of the server; if it throws, no
        // "port" line appears and the run ends with status 1.
        ilosim::Server server(std::move(config));
        // "port N" first: scripts wait for it.
        std::cout << "port " << server.port() << std::endl;
        // With --cert and --key the caller already has the certificate, so "port" is then the only
        // line on standard output.
        if (throwaway) {
            // endl flushes. Output to a pipe is normally held in a buffer, and this thread is
            // about to sleep in sigwait, so a waiting script might otherwise see nothing.
            std::cout << "ca_file " << throwaway->cert_file() << "\npin " << throwaway->pin() << std::endl;
            // A wildcard address is for listening, not a destination to put in a URL, so loopback
            // is shown in its place.
            const bool wildcard = host == "0.0.0.0" || host == "::";
            // A colon marks an IPv6 address, which needs brackets in a URL to keep it apart from
            // the port: "::1" becomes "[::1]", while "::" has already become 127.0.0.1.
            const std::string shown = wildcard                              ? "127.0.0.1"
                                      : host.find(':') != std::string::npos ? "[" + host + "]"
                                                                            : host;
            // The hints for people go to standard error, so scripts can read standard output line
            // by line.
            std::cerr << "ilo-sim: torvane reaches it with:\n"
                      << "  export ILO_URL=https://" << shown << ":" << server.port() << "\n"
                      << "  export ILO_CA_FILE=" << throwaway->cert_file() << "\n"
                      << "  export ILO_PASSWORD=" << password_hint << std::endl;
        }
        int signal = 0;
        // Sleeps until one of the four signals is pending and takes it. One that came during
        // start-up has stayed pending and ends the wait at once. Which one it was makes no
        // difference.
        sigwait(&stop_signals, &signal);
        // Stopped before the counters are read for the closing line.
        server.stop();
        std::cerr << "ilo-sim: stopped, connections=" << server.connections() << " handshakes=" << server.handshakes()
                  << std::endl;
    } catch (const std::exception& e) {
        // Failures of the fixture, the certificate or the server that arrive as exceptions end
        // here, with the reason on standard error.
        std::cerr << "ilo-sim: " << e.what() << std::endl;
        return 1;
    }
    // Being stopped by a signal is the normal end, so the status is 0.
    return 0;
}
