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
#include <iostream>
#include <map>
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
#include "terminal/tty.hpp"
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

void get_boot_order(Options options) {
    report::listing(ilo->get_boot_order());
    if (options.launcher) {
        report::launcher_prompt();
        console::wait_for_line();
    }
}

std::optional<BootChoice> choose_boot_device(const std::vector<BootChoice>& boot_tuples,
                                             std::optional<std::size_t> preselected) {
    Entries<BootChoice> entries;
    for (const BootChoice& tuple : boot_tuples) {
        entries.emplace_back(tuple, display::device_label(tuple.device));
    }
    return single_choice("Select one boot device to set as first", "Choose a boot device:", entries, preselected);
}

void set_boot_order(Options options) {
    if (options.launcher) {
        const Entries<bool> modes = {{true, "Persistant"}, {false, "Temporary"}};
        const std::optional<std::size_t> asked = options.persist ? std::optional<std::size_t>(0) : std::nullopt;
        options.persist = single_choice(dialog_title(), "Choose an action:", modes, asked).value_or(false);
    }
    const BootChange change = ilo->set_boot_order(options, report::order_dump, choose_boot_device);
    if (options.verify && change.sent && !change.persistent) {
        output::notice("--verify: a one-time boot target cannot be read back; not verified");
    }
    report::change(change);
}

void press_power_button(Options) {
    ilo->press_momentary();
    report::pressed();
}

const Entries<std::string> actions = {
    {"get_boot_order", "get_boot_order"},
    {"set_boot_order", "Set Boot Order"},
    {"press_power_button", "Press Power Button"},
};

const std::map<std::string, void (*)(Options)> action_handlers = {
    {"get_boot_order", get_boot_order},
    {"set_boot_order", set_boot_order},
    {"press_power_button", press_power_button},
};

// The actions that change the server: the menu must confirm them.
bool changes_the_server(const std::string& action) {
    return action == "set_boot_order" || action == "press_power_button";
}

// ---- Signals ----

// Runs in signal context: it only records; the wait in progress wakes,
// unwinds, and the run's way out does the work on the main flow.
void signal_handler(int signal_number) { interrupt::record(signal_number); }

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

// How the run ended, decided before the session is closed.
struct Ending {
    int status = 0;
    int signal = 0;  // a signal to end the process by, once the session is closed
};

// Ctrl-C ends the run with status 0; under --json, where standard output
// then holds only the error document, with the status a shell gives it.
Ending stopped_by_user() {
    report::failed(ErrorKind::interrupted, "Terminated by user");
    return {report::json_mode() ? report::interrupted : 0};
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

// ---- The run ----

constexpr const char* footer = R"(Settings (environment): ILO_URL, ILO_USER, ILO_PASSWORD, ILO_CA_FILE, ILO_PINNED_KEY.

Exit statuses:
  0  done, or nothing to do
  1  error (one line on standard error)
  2  usage error
  3  --check: a change would be made
  4  --verify: the change was accepted but not applied
  130  --json: stopped by Ctrl-C (0 without --json)
  killed by SIGTERM, SIGHUP or SIGQUIT: after the session was logged out)";

// The parser's own endings. Help is text on request; the version, under
// --json, a document; a malformed command line a usage error.
int command_line_ended(const CLI::App& app, const CLI::ParseError& ending) {
    if (report::json_mode() && ending.get_name() == "CallForVersion") {
        report::version(VERSION);
        return 0;
    }
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(ending, out, err);
    output::text(out.str());
    std::cerr << err.str() << std::flush;
    if (status == 0) {
        return 0;
    }
    report::failed(ErrorKind::usage, ending.what());
    return 2;
}

std::optional<std::size_t> index_of_action(const std::optional<std::string>& action) {
    for (std::size_t i = 0; action && i < actions.size(); ++i) {
        if (actions[i].first == *action) {
            return i;
        }
    }
    return std::nullopt;
}

int run_session(int argc, char** argv) {
    Options options;
    CLI::App app{"Set iLO boot order", "torvane"};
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
    std::optional<CLI::ParseError> ending;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        ending = error;
    }
    report::header();
    if (ending) {
        return command_line_ended(app, *ending);
    }

    const std::optional<std::string> selected_action = single_choice(dialog_title(), "Choose an action:", actions,
                                                                     index_of_action(options.action));
    const std::optional<std::string> action = options.action ? options.action : selected_action;
    if (action && changes_the_server(*action) && selected_action != action) {
        throw Error(*action + " was not confirmed in the menu; nothing was changed", ErrorKind::not_confirmed);
    }

    const auto handler = action ? action_handlers.find(*action) : action_handlers.end();
    if (handler == action_handlers.end()) {
        report::unsupported_action(action ? ErrorKind::usage : ErrorKind::not_confirmed);
        ilo->logout();
        return 1;
    }
    if (options.check && *action == "press_power_button") {
        const char* refusal = "--check cannot tell what pressing the power button would do; nothing was pressed";
        output::error(refusal);
        report::failed(ErrorKind::usage, refusal);
        return 2;
    }
    handler->second(options);
    ilo->logout();
    return report::finish();
}

// A status line on the terminal while the iLO is slow to answer.
WaitReport status_while_waiting(const std::string& url) {
    const std::string host = url.substr(url.find("://") + 3);
    return {[host](std::string_view exchange) { report::still_waiting(host, exchange); }, report::done_waiting};
}

Ending run(int argc, char** argv) {
    Settings settings = take_settings(from_environment);
    const trust::Pinning pinning = trust::pinning_for(settings.url, settings.pinned_keys,
                                                      trust::known_ilos_path(from_environment));
    PeerTrust peer{settings.ca_certificates, pinning.pins, settings.tls_legacy};
    if (settings.tls_legacy) {
        output::notice(
            "warning: ILO_TLS_LEGACY=1: TLS 1.0/1.1 and weak keys and signatures are accepted for this run "
            "(the iLO is still verified)");
    }
    if (settings.password_to_ask && terminal::has_terminal()) {
        // As ssh does: the iLO is checked, and the first-use question asked,
        // before the password is typed; one handshake that sends nothing.
        try {
            check_peer(settings.url, peer);
        } catch (const PeerNotTrusted& refused) {
            peer.pins = trust::trust_on_first_use(settings.url, pinning, refused, terminal::ask_yes_no);
        }
    }
    ask_password(settings, terminal::read_password);
    output::add_secret(settings.password);
    // From the login on: a signal during it lets its answer come, so that
    // the session it opens is logged out before the signal ends the run.
    interrupt::install(signal_handler);
    try {
        ilo.emplace(settings.url, settings.user, settings.password, peer, status_while_waiting(settings.url));
    } catch (const PeerNotTrusted& refused) {
        // Nothing was sent; a yes here means a new connection pinned to the key shown.
        peer.pins = trust::trust_on_first_use(settings.url, pinning, refused, terminal::ask_yes_no);
        ilo.emplace(settings.url, settings.user, settings.password, peer, status_while_waiting(settings.url));
    }
    if (ilo->session_key().is_string()) {
        output::add_secret(ilo->session_key().get_ref<const std::string&>());
    }
    if (const int signal = interrupt::pending()) {
        return {1, signal};  // it came during the login: the default way, once that session is closed
    }
    try {
        return {run_session(argc, argv)};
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
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) == fd && fd == STDOUT_FILENO) {
            output::mark_closed();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_DUMPABLE, 0);
    std::setlocale(LC_CTYPE, "");
}

// Every failure is told on standard error, and kept for --json's error
// document.
Ending failed(const std::string& message, ErrorKind kind) {
    output::error(message);
    report::failed(kind, message);
    return {1};
}

Ending run_to_the_end(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const interrupt::Interrupted& interrupted) {
        warn_if_change_in_doubt(stopped);
        // Until the login is done any signal ends the run the default way;
        // after it, SIGINT lands here only when it cut the interrupt's own
        // work short.
        return interrupted.signal == SIGINT && ilo ? stopped_by_user() : Ending{1, interrupted.signal};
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
    const Ending ending = run_to_the_end(argc, argv);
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
    return ending.status;
}
