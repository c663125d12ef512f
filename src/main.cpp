// torvane: one short session against an iLO. Take the settings, log in,
// print the header, read the command line, let the operator pick an action,
// run it, log out. Whichever way the run ends after the login (an error,
// the parser's endings, a signal, a closed pipe), main() at the bottom of
// this file ends the iLO session once before the process ends.

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <utility>
#include <vector>

#include "client/api2.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "display.hpp"
#include "error.hpp"
#include "fleet/fleet.hpp"
#include "interrupt.hpp"
#include "options.hpp"
#include "output.hpp"
#include "password_source.hpp"
#include "report.hpp"
#include "secrets.hpp"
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
    report::Outcome outcome = report::listing(ilo->get_boot_order(), options.json);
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
    // A name that several entries share is told apart by the id beside it.
    Entries<BootChoice> entries;
    for (const BootChoice& tuple : boot_tuples) {
        const bool shared = std::ranges::count_if(boot_tuples, [&tuple](const BootChoice& other) {
                                return other.device == tuple.device;
                            }) > 1;
        entries.emplace_back(tuple,
                             display::device_label(tuple.device) + (shared ? " (" + id_text(tuple.id) + ")" : ""));
    }
    return single_choice("Select one boot device to set as first", "Choose a boot device:", entries, preselected);
}

report::Outcome set_boot_order(const Options& options) {
    // A standard target is booted once: no mode to ask for.
    const bool persistent = !options.target &&
                            (options.launcher ? persistent_chosen(options.persist) : options.persist);
    const ChangeRequest request{
        .persistent = persistent,
        .device = options.device,
        .device_id = options.device_id,
        .order = options.order,
        .target = options.target,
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
    PressRequest request{.check = options.check,
                         .verify = options.verify,
                         .wait_seconds = options.wait_seconds.value_or(30)};
    if (options.power_state) {
        request.power_state = *options.power_state == "on" ? "On" : "Off";
    }
    request.hold = options.hold;
    const PressOutcome press = ilo->press_momentary(request);
    if (options.verify && !options.check && !press.verified) {
        output::notice(press.power_state_read
                           ? "--verify: the power state before the press (" + press.before.dump() +
                                 ") is none that torvane knows, so no change can be seen; not verified"
                           : "--verify: " + std::string(ilo->abilities().described) +
                                 " does not show the power state; not verified");
    }
    return report::pressed(press, request, options.json);
}

// One row per action: a new one needs its row, its handler and its
// client operation. Which options apply to it is the command line's rules.
struct Action {
    std::string_view name;   // --action's value
    std::string_view label;  // the menu's
    report::Outcome (*handler)(const Options&);
    bool changes_the_server = false;  // the menu must confirm it
};

const Action action_handlers[] = {
    {.name = "get_boot_order", .label = "get_boot_order", .handler = get_boot_order},
    {.name = "set_boot_order", .label = "Set Boot Order", .handler = set_boot_order, .changes_the_server = true},
    {.name = "press_power_button",
     .label = "Press Power Button",
     .handler = press_power_button,
     .changes_the_server = true},
};

const Action* action_named(std::string_view name) {
    for (const Action& action : action_handlers) {
        if (action.name == name) {
            return &action;
        }
    }
    return nullptr;
}

// ---- Ways out ----

// Every Error that leaves `step` without a stage gets `stage`: each stage
// of the run stamps its own failures.
template <typename Step>
auto in_stage(Stage stage, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (Error& error) {
        if (!error.stage) {
            error.stage = stage;
        }
        throw;
    }
}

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

// A failure told on standard error, then recorded.
void fail(report::RunResult& result, const report::Failure& failure, report::Status status = report::Status::error) {
    output::error(failure.message);
    record(result, failure, status);
}

void fail(report::RunResult& result, const Error& error) {
    fail(result, {error.kind, error.stage.value_or(Stage::action), error.what()});
}

// A usage error: status 2, in the stage of the command line.
void refuse_usage(report::RunResult& result, const std::string& refusal) {
    fail(result, {ErrorKind::usage, Stage::action, refusal}, report::Status::usage);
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
    const Stage stage = ilo && ilo->logout_begun() ? Stage::logout : Stage::action;
    record(result, {ErrorKind::interrupted, stage, "Terminated by user"},
           json ? report::Status::interrupted : report::Status::done);
}

// The logout at the end of the run; its failure is the run's when nothing
// failed before it.
void log_out(report::RunResult& result) {
    try {
        in_stage(Stage::logout, [] { ilo->logout(); });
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

// ---- The action ----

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
        record(result, {ErrorKind::usage, Stage::action, ending.message}, report::Status::usage);
    }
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
    const Options& options = command_line.options;
    report::header(options.json);
    if (command_line.ending) {
        command_line_ended(*command_line.ending, options.json, result);
        return;
    }
    const Action* action = chosen_action(options.action);
    if (action == nullptr) {
        report::unsupported_action(options.json);
        record(result,
               {options.action ? ErrorKind::usage : ErrorKind::not_confirmed, Stage::action, "Unsupported action"});
        log_out(result);
        return;
    }
    // The rules that wait for the action the menu answered.
    if (const auto refusal = usage_refusal(options, ilo->abilities(), action->name)) {
        refuse_usage(result, *refusal);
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
// still to come (typed, or from the settings file's command or file), the
// iLO is checked and the first-use question asked before it is asked for:
// one handshake that sends nothing.
PeerTrust peer_trust(const Settings& settings, const trust::Pinning& pinning) {
    PeerTrust peer{settings.ca_certificates, pinning.pins, settings.tls_legacy};
    if (settings.tls_legacy) {
        output::notice(
            "warning: ILO_TLS_LEGACY=1: TLS 1.0/1.1 and weak keys and signatures are accepted for this run "
            "(the iLO is still verified)");
    }
    if (settings.password_to_ask && terminal::has_terminal()) {
        try {
            peer.checked_key = check_peer(settings.url, peer, settings.proxy);
        } catch (const PeerNotTrusted& refused) {
            peer.pins = trust::trust_on_first_use(settings.address, pinning, refused, terminal::ask_yes_no);
            peer.checked_key = peer.pins.front();
        }
    }
    return peer;
}

// What the client needs to log in, as one value.
Connection connection_of(const Settings& settings, const PeerTrust& peer) {
    return {.url = settings.url,
            .credentials = {.user = settings.user, .user_source = settings.user_source, .password = settings.password},
            .trust = peer,
            .proxy = settings.proxy,
            .waits = status_while_waiting(settings.address),
            .interface = {.api = settings.api, .system = settings.system}};
}

// A session key, whatever its JSON type, is a secret as its text.
// The iLO issued it: hidden wherever a message holds it.
void keep_secret(const json& session_key) {
    if (session_key.is_string()) {
        secrets::keep(session_key.get_ref<const std::string&>());
    } else if (!session_key.is_null()) {
        secrets::keep(session_key.dump());
    }
}

// The settings: the environment over the settings file's table that --ilo
// or ILO_URL names, if any; every document of a run that names one carries
// its NAME.
Settings settings_of_the_run(const Options& options, report::RunResult& result) {
    result.ilo = options.ilo.value_or("");
    Settings settings = in_stage(Stage::settings, [&options] {
        return take_settings(from_environment, options.ilo, settings_file_path(from_environment));
    });
    // A proxy's user and password are secrets before libcurl can quote them.
    settings.proxy = proxy_from(from_environment);
    for (const std::string& secret : proxy_secrets(from_environment)) {
        output::add_secret(secret);
    }
    result.ilo = settings.ilo;
    result.api = abilities_of(settings.api).name;
    return settings;
}

// --forget-key: the known iLOs' lines of the iLO that the settings name
// go, and the run ends there, with no password, login or header.
void forget_key(const Settings& settings, const Options& options, report::RunResult& result) {
    const std::string known_ilos = trust::known_ilos_path(from_environment);
    const std::string key = trust::host_port(settings.address);
    std::vector<int> lines;
    for (const trust::KnownPin& removed : in_stage(Stage::trust, [&] { return trust::forget(known_ilos, key); })) {
        lines.push_back(removed.line);
    }
    const report::Outcome outcome = report::forgotten(known_ilos, key, lines, options.json);
    result.status = outcome.status;
    result.document = outcome.document;
}

// The trust, the password, the login: the client exists from here on. A
// password of the settings file's source is taken once the iLO is
// trusted, as a typed one is.
void log_in(Settings& settings) {
    const trust::Pinning pinning = in_stage(Stage::trust, [&settings] {
        return trust::pinning_for(settings.address, settings.pinned_keys, trust::known_ilos_path(from_environment),
                                  settings.pinned_keys_source);
    });
    PeerTrust peer = in_stage(Stage::trust, [&] { return peer_trust(settings, pinning); });
    in_stage(Stage::settings, [&settings] { password_source::take(settings, terminal::read_password); });
    output::add_secret(settings.password);
    // From the login on: a signal during it lets its answer come, so that
    // the session it opens is logged out before the signal ends the run.
    interrupt::install();
    try {
        in_stage(Stage::login, [&] { ilo.emplace(connection_of(settings, peer)); });
    } catch (const PeerNotTrusted& refused) {
        if (!peer.checked_key.empty()) {
            throw;  // the password is typed: the key checked before it, or nothing
        }
        // Nothing was sent; a yes here means a new connection pinned to the key shown.
        peer.pins = in_stage(Stage::trust, [&] {
            return trust::trust_on_first_use(settings.address, pinning, refused, terminal::ask_yes_no);
        });
        in_stage(Stage::login, [&] { ilo.emplace(connection_of(settings, peer)); });
    }
    keep_secret(ilo->session_key());
}

// The action that --action names, where it is one; "" when it is not
// known before the menu answers.
std::string_view named_action(const Options& options) {
    const Action* action = options.action ? action_named(*options.action) : nullptr;
    return action ? action->name : "";
}

// The settings, and what they and the command line decide by themselves
// before anything is sent: nullopt when the run ends there. A command
// line that the parser refused is told rather than a settings error it may
// have caused (a value the parser never took, such as --ilo's).
std::optional<Settings> settings_and_usage(const CommandLine& command_line, report::RunResult& result) {
    const Options& options = command_line.options;
    const bool usage_ending = command_line.ending && command_line.ending->status == report::Status::usage;
    std::optional<Settings> settings;
    try {
        settings = settings_of_the_run(options, result);
    } catch (const Error&) {
        if (!usage_ending) {
            throw;
        }
        command_line_ended(*command_line.ending, options.json, result);
        return std::nullopt;
    }
    if (command_line.ending) {
        return settings;  // the parser's endings come after the header, as always
    }
    if (const auto refusal = usage_refusal(options, abilities_of(settings->api), named_action(options))) {
        refuse_usage(result, *refusal);
        return std::nullopt;
    }
    return settings;
}

void log_in_and_run(const CommandLine& command_line, report::RunResult& result) {
    const Options& options = command_line.options;
    std::optional<Settings> settings = settings_and_usage(command_line, result);
    if (!settings) {
        return;
    }
    if (options.forget_key && !command_line.ending) {
        forget_key(*settings, options, result);
        return;
    }
    log_in(*settings);
    if (const int signal = interrupt::pending()) {
        // It came during the login: the default way, once that session is closed.
        result.status = report::Status::error;
        result.signal = signal;
        return;
    }
    try {
        in_stage(Stage::action, [&] { run_the_action(command_line, result); });
    } catch (const interrupt::Interrupted& interrupted) {
        if (interrupted.signal != SIGINT) {
            throw;
        }
        terminated_by_user(result, options.json);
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
        fail(result, {ErrorKind::internal, Stage::action, "internal error: JSON error " + std::to_string(error.id)});
    } catch (const std::exception& error) {
        fail(result, {ErrorKind::internal, Stage::action, std::string("internal error: ") + error.what()});
    }
    return result;
}

// ---- The fleet run (src/fleet/) ----

// --list-ilos, or an --ilo that selects many iLOs, is the fleet run's: its
// ending. A selection of one iLO narrows --ilo to its NAME and leaves the
// single run; so does everything else, and the parser's help and version.
std::optional<fleet::Ending> fleet_run(CommandLine& command_line) {
    const auto& ending = command_line.ending;
    if (ending && ending->status != report::Status::usage) {
        return std::nullopt;
    }
    return fleet::run(command_line.options, ending ? std::optional(ending->message) : std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    CommandLine command_line = read_command_line(argc, argv, VERSION);
    // --list-ilos, or an --ilo of many iLOs: a run of its own over them.
    if (const auto fleet = fleet_run(command_line)) {
        if (fleet->signal != 0) {
            interrupt::die_by(fleet->signal);
        }
        return fleet->status;
    }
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
