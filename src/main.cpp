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
    const report::Outcome outcome = report::listing(ilo->get_boot_order());
    if (options.launcher) {
        report::launcher_prompt();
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
        .check = options.check,
        .verify = options.verify,
    };
    const BootChange change = ilo->set_boot_order(request, report::order_dump, choose_boot_device);
    if (request.verify && change.sent && !change.persistent) {
        output::notice("--verify: a one-time boot target cannot be read back; not verified");
    }
    return report::change(change);
}

report::Outcome press_power_button(const Options&) {
    ilo->press_momentary();
    return report::pressed();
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
};

const Action action_handlers[] = {
    {.name = "get_boot_order", .label = "get_boot_order", .handler = get_boot_order},
    {.name = "set_boot_order", .label = "Set Boot Order", .handler = set_boot_order, .changes_the_server = true},
    {.name = "press_power_button",
     .label = "Press Power Button",
     .handler = press_power_button,
     .changes_the_server = true,
     .check_refusal = "--check cannot tell what pressing the power button would do; nothing was pressed"},
};

// ---- Ways out ----

// How the run ended, decided before the session is closed.
struct Ending {
    report::Status status = report::Status::done;
    int signal = 0;  // a signal to end the process by, once the session is closed
};

// Every failure is told on standard error, and kept for --json's error
// document.
Ending failed(const std::string& message, ErrorKind kind, report::Status status = report::Status::error) {
    output::error(message);
    report::failed(kind, message);
    return {status};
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
Ending stopped_by_user() {
    report::failed(ErrorKind::interrupted, "Terminated by user");
    return {report::json_mode() ? report::Status::interrupted : report::Status::done};
}

Ending terminated_by_user() {
    report::terminated_by_user();
    warn_if_change_in_doubt(stopped);
    if (ilo->logout_begun()) {
        return stopped_by_user();  // the interrupted logout is not sent a second time
    }
    interrupt::clear();
    try {
        ilo->logout();
    } catch (const interrupt::Interrupted&) {
        // A second signal gives up the logout.
    }
    return stopped_by_user();
}

// ---- The command line ----

constexpr const char* footer = R"(Settings (environment): ILO_URL, ILO_USER, ILO_PASSWORD, ILO_CA_FILE, ILO_PINNED_KEY.

Exit statuses:
  0  done, or nothing to do
  1  error (one line on standard error)
  2  usage error
  3  --check: a change would be made
  4  --verify: the change was accepted but not applied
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
    app.add_flag("--json", options.json, "Print one JSON document on standard output");
    app.add_flag("--check", options.check, "Show what set_boot_order would change; send nothing");
    app.add_flag("--verify", options.verify, "Read a persistent change back and check it");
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

// Read whole before anything is written: what it asks for, or how it ends
// the run, is told after the header.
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
Ending command_line_ended(const ParserEnding& ending) {
    if (report::json_mode() && ending.version) {
        report::version(VERSION);
        return {};
    }
    output::text(ending.out);
    output::parser_message(ending.err);
    if (ending.status == report::Status::usage) {
        report::failed(ErrorKind::usage, ending.message);
    }
    return {ending.status};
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

// After the login: the command line, the action, the logout, the status.
Ending run_the_action(int argc, char** argv) {
    const CommandLine command_line = read_command_line(argc, argv);
    report::header();
    if (command_line.ending) {
        return command_line_ended(*command_line.ending);
    }

    const Options& options = command_line.options;
    const Action* action = chosen_action(options.action);
    if (action == nullptr) {
        report::unsupported_action(options.action ? ErrorKind::usage : ErrorKind::not_confirmed);
        ilo->logout();
        return {report::Status::error};
    }
    if (options.check && action->check_refusal != nullptr) {
        return failed(action->check_refusal, ErrorKind::usage, report::Status::usage);
    }
    const report::Outcome outcome = action->handler(options);
    ilo->logout();
    return {report::finish(outcome)};
}

// ---- The run ----

// A status line on the terminal while the iLO is slow to answer.
WaitReport status_while_waiting(const IloAddress& address) {
    const std::string host = address.authority();
    return {[host](std::string_view exchange) { report::still_waiting(host, exchange); }, report::done_waiting};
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
            check_peer(settings.url, peer);
        } catch (const PeerNotTrusted& refused) {
            peer.pins = trust::trust_on_first_use(settings.address, pinning, refused, terminal::ask_yes_no);
        }
    }
    return peer;
}

// The settings, the trust, the password, the login: the client exists from
// here on.
void log_in() {
    Settings settings = take_settings(from_environment);
    const trust::Pinning pinning = trust::pinning_for(settings.address, settings.pinned_keys,
                                                      trust::known_ilos_path(from_environment));
    PeerTrust peer = peer_trust(settings, pinning);
    ask_password(settings, terminal::read_password);
    output::add_secret(settings.password);
    // From the login on: a signal during it lets its answer come, so that
    // the session it opens is logged out before the signal ends the run.
    interrupt::install();
    try {
        ilo.emplace(settings.url, settings.user, settings.password, peer, status_while_waiting(settings.address));
    } catch (const PeerNotTrusted& refused) {
        // Nothing was sent; a yes here means a new connection pinned to the key shown.
        peer.pins = trust::trust_on_first_use(settings.address, pinning, refused, terminal::ask_yes_no);
        ilo.emplace(settings.url, settings.user, settings.password, peer, status_while_waiting(settings.address));
    }
    if (ilo->session_key().is_string()) {
        output::add_secret(ilo->session_key().get_ref<const std::string&>());
    }
}

Ending log_in_and_run(int argc, char** argv) {
    log_in();
    if (const int signal = interrupt::pending()) {
        // It came during the login: the default way, once that session is closed.
        return {report::Status::error, signal};
    }
    try {
        return run_the_action(argc, argv);
    } catch (const interrupt::Interrupted& interrupted) {
        if (interrupted.signal != SIGINT) {
            throw;
        }
        return terminated_by_user();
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

// Whatever ends the run, the way it ended.
Ending run_and_catch(int argc, char** argv) {
    try {
        return log_in_and_run(argc, argv);
    } catch (const interrupt::Interrupted& interrupted) {
        warn_if_change_in_doubt(stopped);
        // Until the login is done any signal ends the run the default way;
        // after it, SIGINT lands here only when it cut the interrupt's own
        // work short.
        return interrupted.signal == SIGINT && ilo ? stopped_by_user()
                                                   : Ending{report::Status::error, interrupted.signal};
    } catch (const Error& error) {
        const Ending ending = failed(error.what(), error.kind);
        warn_if_change_in_doubt(unanswered);
        return ending;
    } catch (const nlohmann::json::exception& error) {
        // The library's own text can quote what it was handed, a password
        // included: its number says enough.
        return failed("internal error: JSON error " + std::to_string(error.id), ErrorKind::internal);
    } catch (const std::exception& error) {
        return failed(std::string("internal error: ") + error.what(), ErrorKind::internal);
    }
}

// --json changes what every way out writes, the parser's and the login's
// failures included, so it is looked for before anything runs.
bool json_asked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            break;
        }
        if (std::string_view(argv[i]) == "--json") {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    report::use_json(json_asked(argc, argv));
    const Ending ending = run_and_catch(argc, argv);
    // Every way out after the login ends the iLO session, once: a logout
    // already sent counts, and this one is quiet and short.
    if (ilo) {
        interrupt::clear();
        ilo->logout_quietly();
    }
    report::failure_document(ilo && ilo->change_sent());
    if (ending.signal != 0) {
        interrupt::die_by(ending.signal);
    }
    return static_cast<int>(ending.status);
}
