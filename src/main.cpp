// torvane: one short session against an iLO. Take the settings, log in,
// print the header, read the command line, let the operator pick an action,
// run it, log out. Every error ends the run at the bottom of this file.

#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/api2.hpp"
#include "console.hpp"
#include "display.hpp"
#include "error.hpp"
#include "interrupt.hpp"
#include "options.hpp"
#include "settings.hpp"
#include "terminal/dialog.hpp"
#include "terminal/question.hpp"
#include "terminal/tty.hpp"
#include "trust/first_use.hpp"
#include "trust/known_ilos.hpp"

namespace {

using namespace torvane;

constexpr const char* VERSION = "0.0.7";

// The one client; it lives until the process ends.
std::optional<iloApi> ilo;

std::string dialog_title() { return std::string("Torvane - version: ") + VERSION; }

// Prints one promised line, unless an interrupt has stopped the run.
void say(const std::string& line) {
    interrupt::check();
    std::cout << line << '\n';
}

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
    const json current_order = ilo->get_boot_order();
    std::size_t number = 1;
    for (const json& entry : boot_devices_of(current_order)) {
        if (!entry.is_object() || !entry.contains("device")) {
            throw Error("boot device " + std::to_string(number) + " has no \"device\"");
        }
        say(display::listing_line(number++, entry["device"]));
    }
    if (options.launcher) {
        interrupt::check();
        std::cout << "Press Enter to continue..." << std::flush;
        console::wait_for_line();
    }
}

std::optional<BootChoice> choose_boot_device(const std::vector<BootChoice>& boot_tuples) {
    Entries<BootChoice> entries;
    for (const BootChoice& tuple : boot_tuples) {
        entries.emplace_back(tuple, display::device_label(tuple.device));
    }
    return single_choice("Select one boot device to set as first", "Choose a boot device:", entries);
}

void set_boot_order(Options options) {
    if (options.launcher) {
        const Entries<bool> modes = {{true, "Persistant"}, {false, "Temporary"}};
        options.persist = single_choice(dialog_title(), "Choose an action:", modes).value_or(false);
    }
    ilo->set_boot_order(options, std::cout, choose_boot_device);
}

void press_power_button(Options) { ilo->press_momentary(); }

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

// ---- Interrupt ----

// Runs in signal context: it only records; terminated_by_user() does the work
// on the main flow once the wait in progress has woken and unwound.
void signal_handler(int) { interrupt::record(); }

int terminated_by_user() {
    std::cout << "\nTerminated by user\n\x1b[?25h" << std::flush;
    if (ilo->logout_begun()) {
        return 0;  // the interrupted logout is not sent a second time
    }
    interrupt::clear();
    try {
        ilo->logout();
    } catch (const interrupt::Interrupted&) {
        // A second interrupt gives up the logout.
    }
    return 0;
}

// ---- The run ----

std::optional<std::size_t> index_of_action(const std::optional<std::string>& action) {
    for (std::size_t i = 0; action && i < actions.size(); ++i) {
        if (actions[i].first == *action) {
            return i;
        }
    }
    return std::nullopt;
}

int run_session(int argc, char** argv) {
    say("Current Boot Settings:");

    Options options;
    CLI::App app{"Set iLO boot order", "torvane"};
    app.add_flag("-p,--persist", options.persist, "iLO boot order will persist across reboots");
    std::string action_text;
    const CLI::Option* action_option = app.add_option("-a,--action", action_text, "Action to perform");
    app.add_flag("-P,--power", options.power, "Press power button");
    app.add_flag("-L,--launcher", options.launcher, "Launch interactive menu");
    app.set_version_flag("--version", VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::cout << std::flush;
        return app.exit(error) == 0 ? 0 : 2;
    }
    if (action_option->count() > 0) {
        options.action = action_text;
    }

    const std::optional<std::string> selected_action =
        single_choice(dialog_title(), "Choose an action:", actions, index_of_action(options.action));
    const std::optional<std::string> action = options.action ? options.action : selected_action;

    const auto handler = action ? action_handlers.find(*action) : action_handlers.end();
    if (handler == action_handlers.end()) {
        say("Unsupported action");
        ilo->logout();
        return 1;
    }
    handler->second(options);
    ilo->logout();
    return 0;
}

int run(int argc, char** argv) {
    const Settings settings = take_settings(from_environment, terminal::read_password);
    const trust::Pinning pinning =
        trust::pinning_for(settings.url, settings.pinned_keys, trust::known_ilos_path(from_environment));
    PeerTrust peer{settings.ca_certificates, pinning.pins};
    try {
        ilo.emplace(settings.url, settings.user, settings.password, peer);
    } catch (const PeerNotTrusted& refused) {
        // Nothing was sent; a yes here means a new connection pinned to the key shown.
        peer.pins = trust::trust_on_first_use(settings.url, pinning, refused, terminal::ask_yes_no);
        ilo.emplace(settings.url, settings.user, settings.password, peer);
    }
    interrupt::install(signal_handler);
    try {
        return run_session(argc, argv);
    } catch (const interrupt::Interrupted&) {
        return terminated_by_user();
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Error& error) {
        std::cout << std::flush;
        // Messages may quote an answer from the network: never let it drive
        // the terminal.
        std::cerr << "torvane: error: " << display::safe_text(error.what()) << std::endl;
        return 1;
    } catch (const std::exception& error) {
        // Not expected; caught so that the terminal is restored on the way.
        std::cout << std::flush;
        std::cerr << "torvane: internal error: " << display::safe_text(error.what()) << std::endl;
        return 1;
    }
}
