// torvane: one short session against an iLO. Take the settings, log in,
// print the header, read the command line, let the operator pick an action,
// run it, log out. Whichever way the run ends after the login (an error,
// the parser's endings, a signal, a closed pipe), main() at the bottom of
// this file ends the iLO session once before the process ends.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <utility>
#include <vector>

#include "client/api2.hpp"
#include "console.hpp"
#include "display.hpp"
#include "error.hpp"
#include "interrupt.hpp"
#include "options.hpp"
#include "output.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "settings_file.hpp"
#include "terminal/dialog.hpp"
#include "terminal/question.hpp"
#include "terminal/password_prompt.hpp"
#include "trust/first_use.hpp"
#include "trust/known_ilos.hpp"

namespace {

using namespace torvane;

constexpr const char* VERSION = TORVANE_VERSION;  // the CMake project version

// The one client; it lives until the process ends.
std::optional<iloApi> ilo;

std::string dialog_title() { return std::string("Torvane - version: ") + VERSION; }

template <typename Value>
using Entries = std::vector<std::pair<Value, std::string>>;

template <typename Value>
std::optional<Value> single_choice(const std::string& title, const std::string& text, const Entries<Value>& entries,
                                   std::optional<std::size_t> preselected = std::nullopt) {
    std::vector<std::string> labels;
    for (const auto& entry : entries) {
        labels.push_back(entry.second);
    }
    const auto index = terminal::choose(title, text, labels, preselected);
    if (!index) {
        return std::nullopt;
    }
    return entries[*index].first;
}

// ---- Action handlers ----

report::Outcome get_boot_order(const Options& options) {
    const report::Outcome outcome = report::listing(ilo->get_boot_order(), options.json);
    if (options.launcher) {
        report::launcher_prompt(options.json);
        console::wait_for_line();
    }
    return outcome;
}

// The launcher asks for the mode, opening on --persist's.
bool persistent_chosen(bool persist) {
    const Entries<bool> modes = {{true, "Persistant"}, {false, "Temporary"}};
    const std::optional<std::size_t> asked = persist ? std::optional<std::size_t>(0) : std::nullopt;
    return single_choice(dialog_title(), "Choose an action:", modes, asked).value_or(false);
}

std::optional<BootChoice> choose_boot_device(const std::vector<BootChoice>& boot_tuples,
                                             std::optional<std::size_t> preselected) {
    Entries<BootChoice> entries;
    for (const BootChoice& tuple : boot_tuples) {
        entries.emplace_back(tuple, display::device_label(tuple.device));
    }
    return single_choice("Select one boot device to set as first", "Choose a boot device:", entries, preselected);
}

report::Outcome set_boot_order(const Options& options) {
    const ChangeRequest request{
        .persistent = options.launcher ? persistent_chosen(options.persist) : options.persist,
        .device = options.device,
        .device_id = options.device_id,
        .order = options.order,
        .check = options.check,
        .verify = options.verify,
    };
    const auto dump = [&options](const BootOrder& current_order) { report::order_dump(current_order, options.json); };
    const BootChange change = ilo->set_boot_order(request, dump, choose_boot_device);
    if (request.verify && change.sent && !change.verified) {
        output::notice("--verify: a one-time boot target cannot be read back; not verified");
    }
    return report::change(change, options.json);
}

report::Outcome press_power_button(const Options& options) {
    PressRequest request{.check = options.check, .verify = options.verify, .wait_seconds = options.wait_seconds};
    if (options.power_state) {
        request.power_state = *options.power_state == "on" ? "On" : "Off";
    }
    const PressOutcome press = ilo->press_momentary(request);
    if (options.verify && !options.check && !press.power_state_read) {
        output::notice("--verify: the iLO's JSON interface does not show the power state; not verified");
    }
    return report::pressed(press, request, options.json);
}

// One row per action: a new one needs its row, its handler and its
// client operation.
struct Action {
    std::string_view name;   // --action's value
    std::string_view label;  // the menu's
    report::Outcome (*handler)(const Options&);
    bool changes_the_server = false;  // the menu must confirm it
    // Where --check cannot tell what the action would do: the refusal.
    const char* check_refusal = nullptr;
    bool takes_power_state = false;  // --power-state applies
    bool takes_order = false;        // --order applies
};

const Action action_handlers[] = {
    {.name = "get_boot_order", .label = "get_boot_order", .handler = get_boot_order},
    {.name = "set_boot_order",
     .label = "Set Boot Order",
     .handler = set_boot_order,
     .changes_the_server = true,
     .takes_order = true},
    {.name = "press_power_button",
     .label = "Press Power Button",
     .handler = press_power_button,
     .changes_the_server = true,
     .check_refusal = "--check cannot tell what pressing the power button would do; nothing was pressed (with "
                      "--power-state over Redfish it tells whether a press is needed)",
     .takes_power_state = true},
};

// What makes a command line unusable for the action chosen, checked before
// it runs: a usage error (status 2); nothing when nothing does. (--order
// with the launcher's "Temporary" is refused once answered, status 1.)
std::optional<std::string> misuse(const Action& action, const Options& options) {
    if (options.check && action.check_refusal != nullptr && !options.power_state) {
        return action.check_refusal;
    }
    if (options.power_state && !action.takes_power_state) {
        return "--power-state applies to press_power_button only";
    }
    if (options.power_state && ilo->api() != Api::redfish) {
        return "--power-state needs ILO_API=redfish: the iLO's JSON interface does not show the power state, so "
               "torvane cannot tell whether a press is needed; nothing was pressed";
    }
    if (!options.order.empty() && !action.takes_order) {
        return "--order applies to set_boot_order only";
    }
    if (!options.order.empty()) {
        return change_request_refusal({.persistent = options.persist || options.launcher,
                                       .device = options.device,
                                       .device_id = options.device_id,
                                       .order = options.order});
    }
    return std::nullopt;
}

// ---- Ways out ----

// Where the run is: a failure names the stage it happened in.
Stage stage = Stage::settings;

// The run's first failure names it and sets its status; a later one (a
// logout that fails after an error) is told on standard error only, and
// keeps a run that was to end well from ending with 0.
void record(report::RunResult& result, const report::Failure& failure, report::Status status = report::Status::error) {
    if (!result.failure) {
        result.failure = failure;
        result.status = status;
    } else if (result.status == report::Status::done) {
        result.status = status;
    }
}

void record(report::RunResult& result, ErrorKind kind, const std::string& message,
            report::Status status = report::Status::error) {
    record(result, {kind, stage, message}, status);
}

// A failure told on standard error, then recorded.
void fail(report::RunResult& result, ErrorKind kind, const std::string& message,
          report::Status status = report::Status::error) {
    output::error(message);
    record(result, kind, message, status);
}

void fail(report::RunResult& result, const Error& error) {
    output::error(error.what());
    record(result, {error.kind, error.stage.value_or(stage), error.what()});
}

// A change sent and then abandoned, or whose answer was lost, late or
// unreadable, may or may not have been carried out.
void warn_if_change_in_doubt(const char* what_happened) {
    if (ilo && ilo->change_in_doubt()) {
        output::notice(std::string("the change was sent ") + what_happened +
                       " may have been carried out; check the iLO before repeating it");
    }
}
constexpr const char* stopped = "before the run was stopped and";
constexpr const char* unanswered = "but its answer did not arrive whole, so it";

// Ctrl-C ends the run with status 0; under --json, where standard output
// then holds only the error document, with the status a shell gives it.
void stopped_by_user(report::RunResult& result, bool json) {
    record(result, ErrorKind::interrupted, "Terminated by user",
           json ? report::Status::interrupted : report::Status::done);
}

// The logout at the end of the run; its failure is the run's when nothing
// failed before it.
void log_out(report::RunResult& result) {
    stage = Stage::logout;
    try {
        ilo->logout();
    } catch (const Error& error) {
        fail(result, error);
    }
}

void terminated_by_user(report::RunResult& result, bool json) {
    report::terminated_by_user(json);
    warn_if_change_in_doubt(stopped);
    stopped_by_user(result, json);
    if (ilo->logout_begun()) {
        return;  // the interrupted logout is not sent a second time
    }
    interrupt::clear();
    try {
        log_out(result);
    } catch (const interrupt::Interrupted&) {
        // A second signal gives up the logout.
    }
}

// ---- The command line ----

constexpr const char* footer = R"(Settings (environment): ILO_URL, ILO_USER, ILO_PASSWORD, ILO_CA_FILE, ILO_PINNED_KEY,
ILO_TLS_LEGACY, ILO_API (json or redfish), ILO_SYSTEM.
Settings file: ~/.config/torvane/config, an [ilo.NAME] table per iLO (--ilo NAME).

Exit statuses:
  0  done, or nothing to do
  1  error (one line on standard error)
  2  usage error
  3  --check: a change would be made
  4  --verify: the change or press was accepted but not carried out
  130  --json: stopped by Ctrl-C (0 without --json)
  killed by SIGTERM, SIGHUP or SIGQUIT: after the session was logged out)";

void describe_options(CLI::App& app, Options& options) {
    app.add_flag("-p,--persist", options.persist, "iLO boot order will persist across reboots");
    app.add_option("-a,--action", options.action, "Action to perform");
    app.add_flag("-P,--power", options.power, "Press power button");
    app.add_flag("-L,--launcher", options.launcher, "Launch interactive menu");
    app.set_version_flag("--version", VERSION);
    app.add_option("--device", options.device, "Preselect the boot device of this exact name")->type_name("NAME");
    app.add_option("--device-id", options.device_id, "Preselect the boot device of this id")->type_name("ID");
    // Taken as soon as the parser meets it: a command line that fails
    // further on is still answered with one JSON document.
    app.add_flag("--json", options.json, "Print one JSON document on standard output")->trigger_on_parse();
    app.add_flag("--check", options.check, "Show what would change; send nothing");
    app.add_flag("--verify", options.verify, "Read a change back and check it; watch a press (Redfish)");
    app.add_option("--power-state", options.power_state, "Press only if the power state is not this (Redfish)")
        ->check(CLI::IsMember({"on", "off"}).description(""))
        ->type_name("on|off");
    app.add_option("--wait", options.wait_seconds, "How long --verify watches a press (default 30)")
        ->check(CLI::Range(1, 3600).description(""))
        ->option_text("SECONDS")  // in place of the type's and the needs' text, which misaligned the column
        ->needs("--verify");
    app.add_option("--ilo", options.ilo, "The iLO of this [ilo.NAME] table of the settings file")->type_name("NAME");
    app.add_option_function<std::string>(
           "--order",
           [&options](const std::string& ids) {
               options.order.clear();
               for (std::size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
                   comma = ids.find(',', start);
                   options.order.push_back(ids.substr(start, comma - start));
               }
           },
           "With -p: these ids first in the persistent boot order")
        ->type_name("ID,...");
    app.add_flag("--forget-key", options.forget_key, "Remove the iLO's known_ilos lines; no login");
    app.footer(footer);
}

// The parser's own endings, as the parser put them: help and the version
// end the run done, a malformed command line as a usage error.
struct ParserEnding {
    report::Status status;
    bool version;          // --version, which --json makes a document
    std::string message;   // the parser's, for --json's error document
    std::string out, err;  // what the parser writes on each stream
};

struct CommandLine {
    Options options;
    std::optional<ParserEnding> ending;
};

// Read once, before anything runs; what it asks for, or how it ends the
// run, is acted on after the header.
CommandLine read_command_line(int argc, char** argv) {
    CommandLine command_line;
    CLI::App app{"Set iLO boot order", "torvane"};
    describe_options(app, command_line.options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& ending) {
        std::ostringstream out;
        std::ostringstream err;
        const bool done = app.exit(ending, out, err) == 0;
        command_line.ending = ParserEnding{done ? report::Status::done : report::Status::usage,
                                           ending.get_name() == "CallForVersion", ending.what(), out.str(), err.str()};
    }
    return command_line;
}

// Help is text on request; the version, under --json, a document; a
// malformed command line a usage error.
void command_line_ended(const ParserEnding& ending, bool json, report::RunResult& result) {
    if (json && ending.version) {
        result.document = report::version_document(VERSION);
        return;
    }
    output::text(ending.out);
    output::parser_message(ending.err);
    if (ending.status == report::Status::usage) {
        record(result, ErrorKind::usage, ending.message, report::Status::usage);
    }
}

// ---- The action ----

const Action* action_named(std::string_view name) {
    for (const Action& action : action_handlers) {
        if (action.name == name) {
            return &action;
        }
    }
    return nullptr;
}

// --action names the action, else the menu does. The menu looks like a
// confirmation: an action that changes the server runs only when the menu
// answers it too. nullptr where there is none: the menu cancelled, or a
// name that is no action's.
const Action* chosen_action(const std::optional<std::string>& asked) {
    const Action* named = asked ? action_named(*asked) : nullptr;
    Entries<const Action*> menu;
    std::optional<std::size_t> preselected;
    for (const Action& action : action_handlers) {
        if (&action == named) {
            preselected = menu.size();
        }
        menu.emplace_back(&action, std::string(action.label));
    }
    const Action* answered = single_choice(dialog_title(), "Choose an action:", menu, preselected).value_or(nullptr);
    if (!asked) {
        return answered;
    }
    if (named && named->changes_the_server && answered != named) {
        throw Error(*asked + " was not confirmed in the menu; nothing was changed", ErrorKind::not_confirmed);
    }
    return named;
}

// After the login: the header, the command line's answer, the action, the
// logout.
void run_the_action(const CommandLine& command_line, report::RunResult& result) {
    stage = Stage::action;
    const Options& options = command_line.options;
    report::header(options.json);
    if (command_line.ending) {
        command_line_ended(*command_line.ending, options.json, result);
        return;
    }
    const Action* action = chosen_action(options.action);
    if (action == nullptr) {
        report::unsupported_action(options.json);
        record(result, options.action ? ErrorKind::usage : ErrorKind::not_confirmed, "Unsupported action");
        log_out(result);
        return;
    }
    if (const auto refusal = misuse(*action, options)) {
        fail(result, ErrorKind::usage, *refusal, report::Status::usage);
        return;
    }
    const report::Outcome outcome = action->handler(options);
    result.status = outcome.status;
    result.document = outcome.document;
    log_out(result);
}

// ---- The run ----

// A status line on the terminal while the iLO is slow to answer.
WaitReport status_while_waiting(const IloAddress& address) {
    const std::string host = address.authority();
    return {[host](Exchange exchange) { report::still_waiting(host, exchange); }, report::done_waiting};
}

// What the session verifies the iLO by. As ssh does, where the password is
// still to be typed, the iLO is checked and the first-use question asked
// before it is typed: one handshake that sends nothing.
PeerTrust peer_trust(const Settings& settings, const trust::Pinning& pinning) {
    PeerTrust peer{settings.ca_certificates, pinning.pins, settings.tls_legacy};
    if (settings.tls_legacy) {
        output::notice(
            "warning: ILO_TLS_LEGACY=1: TLS 1.0/1.1 and weak keys and signatures are accepted for this run "
            "(the iLO is still verified)");
    }
    if (settings.password_to_ask && terminal::has_terminal()) {
        try {
            peer.checked_key = check_peer(settings.url, peer);
        } catch (const PeerNotTrusted& refused) {
            peer.pins = trust::trust_on_first_use(settings.address, pinning, refused, terminal::ask_yes_no);
            peer.checked_key = peer.pins.front();
        }
    }
    return peer;
}

// A session key, whatever its JSON type, is a secret as its text.
void keep_secret(const json& session_key) {
    if (session_key.is_string()) {
        output::add_secret(session_key.get_ref<const std::string&>());
    } else if (!session_key.is_null()) {
        output::add_secret(session_key.dump());
    }
}

// The settings: the environment over the settings file's table that --ilo
// or ILO_URL names, if any; every document of a run that names one carries
// its NAME.
Settings settings_of_the_run(const Options& options, report::RunResult& result) {
    result.ilo = options.ilo.value_or("");
    Settings settings = take_settings(from_environment, options.ilo, settings_file_path(from_environment));
    result.ilo = settings.ilo;
    return settings;
}

// --forget-key: the known iLOs' lines of the iLO that the settings name
// go, and the run ends there, with no password, login or header.
void forget_key(const Options& options, report::RunResult& result) {
    stage = Stage::settings;
    if (options.action || options.device || options.device_id || !options.order.empty() || options.check ||
        options.verify) {
        fail(result, ErrorKind::usage,
             "--forget-key ends the run without logging in: it takes no --action, --device, --device-id, --order, "
             "--check or --verify",
             report::Status::usage);
        return;
    }
    const Settings settings = settings_of_the_run(options, result);
    stage = Stage::trust;
    const std::string known_ilos = trust::known_ilos_path(from_environment);
    const std::string key = trust::host_port(settings.address);
    std::vector<int> lines;
    for (const trust::KnownPin& removed : trust::forget(known_ilos, key)) {
        lines.push_back(removed.line);
    }
    const report::Outcome outcome = report::forgotten(known_ilos, key, lines, options.json);
    result.status = outcome.status;
    result.document = outcome.document;
}

// The settings, the trust, the password, the login: the client exists from
// here on.
void log_in(const Options& options, report::RunResult& result) {
    stage = Stage::settings;
    Settings settings = settings_of_the_run(options, result);
    if (settings.api == Api::redfish) {
        result.api = "redfish";
    }
    const Interface interface { .api = settings.api, .system = settings.system };
    stage = Stage::trust;
    const trust::Pinning pinning = trust::pinning_for(settings.address, settings.pinned_keys,
                                                      trust::known_ilos_path(from_environment),
                                                      settings.pinned_keys_source);
    PeerTrust peer = peer_trust(settings, pinning);
    stage = Stage::settings;
    ask_password(settings, terminal::read_password);
    output::add_secret(settings.password);
    // From the login on: a signal during it lets its answer come, so that
    // the session it opens is logged out before the signal ends the run.
    interrupt::install();
    stage = Stage::login;
    try {
        ilo.emplace(settings.url, settings.user, settings.password, peer, status_while_waiting(settings.address),
                    interface);
    } catch (const PeerNotTrusted& refused) {
        if (!peer.checked_key.empty()) {
            throw;  // the password is typed: the key checked before it, or nothing
        }
        // Nothing was sent; a yes here means a new connection pinned to the key shown.
        stage = Stage::trust;
        peer.pins = trust::trust_on_first_use(settings.address, pinning, refused, terminal::ask_yes_no);
        stage = Stage::login;
        ilo.emplace(settings.url, settings.user, settings.password, peer, status_while_waiting(settings.address),
                    interface);
    }
    keep_secret(ilo->session_key());
}

void log_in_and_run(const CommandLine& command_line, report::RunResult& result) {
    if (command_line.options.forget_key && !command_line.ending) {
        forget_key(command_line.options, result);
        return;
    }
    log_in(command_line.options, result);
    if (const int signal = interrupt::pending()) {
        // It came during the login: the default way, once that session is closed.
        result.status = report::Status::error;
        result.signal = signal;
        return;
    }
    try {
        run_the_action(command_line, result);
    } catch (const interrupt::Interrupted& interrupted) {
        if (interrupted.signal != SIGINT) {
            throw;
        }
        terminated_by_user(result, command_line.options.json);
    }
}

// Before anything else runs: descriptors 0 to 2 exist (a closed one is put
// on /dev/null so that no socket or file of the program takes its number),
// a closed pipe is a failed write rather than a death by SIGPIPE, no core
// file can hold the password or the session key, and the character set is
// the terminal's (for host names and device names).
void prepare_process() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        const int null_fd = ::open("/dev/null", O_RDWR);  // the lowest number free: this one
        if (null_fd == fd && fd == STDOUT_FILENO) {
            output::mark_closed();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_DUMPABLE, 0);
    std::setlocale(LC_CTYPE, "");
}

// The whole run, whatever ends it: how it ended.
report::RunResult run(const CommandLine& command_line) {
    report::RunResult result;
    try {
        log_in_and_run(command_line, result);
    } catch (const interrupt::Interrupted& interrupted) {
        warn_if_change_in_doubt(stopped);
        // Until the login is done any signal ends the run the default way;
        // after it, SIGINT lands here only when it cut the interrupt's own
        // work short.
        if (interrupted.signal == SIGINT && ilo) {
            stopped_by_user(result, command_line.options.json);
        } else {
            result.status = report::Status::error;
            result.signal = interrupted.signal;
        }
    } catch (const Error& error) {
        fail(result, error);
        warn_if_change_in_doubt(unanswered);
    } catch (const nlohmann::json::exception& error) {
        // The library's own text can quote what it was handed, a password
        // included: its number says enough.
        fail(result, ErrorKind::internal, "internal error: JSON error " + std::to_string(error.id));
    } catch (const std::exception& error) {
        fail(result, ErrorKind::internal, std::string("internal error: ") + error.what());
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    const CommandLine command_line = read_command_line(argc, argv);
    report::RunResult result = run(command_line);
    // Every way out after the login ends the iLO session, once: a logout
    // already sent counts, and this one is quiet and short.
    if (ilo) {
        interrupt::clear();
        ilo->logout_quietly();
        result.change_sent = ilo->change_sent();
        result.change_accepted = ilo->change_accepted();
    }
    const report::Status status = report::finish(result, command_line.options.json);
    if (result.signal != 0) {
        interrupt::die_by(result.signal);
    }
    return static_cast<int>(status);
}
