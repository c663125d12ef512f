#include "report.hpp"

#include <langinfo.h>
#include <string>
#include <unistd.h>

#include "display.hpp"
#include "error.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "terminal/status_line.hpp"

namespace torvane::report {
namespace {

bool json_output = false;
json document;  // under --json, what finish() writes
int status = 0;

// A promised line, unless a signal has stopped the run.
void say(const std::string& line) {
    interrupt::check();
    output::line(line);
}

void list(const json& devices) {
    std::size_t number = 1;
    for (const json& entry : devices) {
        if (!entry.is_object() || !entry.contains("device")) {
            throw Error("boot device " + std::to_string(number) + " has no \"device\"");
        }
        say(display::listing_line(number++, entry["device"]));
    }
}

// The order after the change: as sent for a persistent one; a one-time
// boot leaves it as it was.
const json& order_after(const BootChange& change) {
    return change.persistent ? change.body["boot_devices"] : change.before;
}

// What the iLO now holds, said once after a change it accepted: on a
// terminal's standard error, so that standard output stays as promised.
void confirm(const std::string& what) {
    if (::isatty(STDERR_FILENO)) {
        output::notice(what);
    }
}

// "…" where the terminal's character set has it.
std::string ellipsis() {
    const std::string codeset = nl_langinfo(CODESET);
    return codeset == "UTF-8" ? "\u2026" : "...";
}

}  // namespace

void use_json(bool json) noexcept { json_output = json; }

bool json_mode() noexcept { return json_output; }

void header() {
    if (!json_output) {
        say("Current Boot Settings:");
    }
}

void listing(const json& current_order) {
    if (json_output) {
        document = listing_document(current_order);
    } else {
        list(boot_devices_of(current_order));
    }
}

void order_dump(const json& current_order) {
    if (!json_output) {
        say(display::safe_dump(current_order));
    }
}

void change(const BootChange& change) {
    if (json_output) {
        document = change_document(change);
    } else if (!change.sent) {
        const std::string name = display::device_label(change.chosen.device);
        if (!change.persistent) {
            say("Would make the next boot's UEFI target: " + name);
        } else if (!change.changes) {
            say("Nothing to change: " + name + " is first already");
        } else {
            say("Would set the persistent boot order to:");
            list(order_after(change));
        }
    }
    if (!change.sent) {
        status = change.changes ? change_found : 0;
    } else if (change.verified == false) {
        output::error("the iLO accepted the change but did not apply it: the boot order read back differs");
        status = not_applied;
    } else {
        const std::string name = display::device_label(change.chosen.device);
        confirm(change.persistent ? name + " is now first in the persistent boot order"
                                  : name + " is the one-time UEFI target of the next boot");
    }
}

void pressed() {
    if (json_output) {
        document = press_document();
    }
    confirm("the power button was pressed");
}

void launcher_prompt() {
    interrupt::check();
    if (json_output) {
        output::notice("Press Enter to continue...");
    } else {
        output::text("Press Enter to continue...");
    }
}

void still_waiting(std::string_view host, std::string_view exchange) {
    const std::string what = exchange == "login"               ? "Logging in to " + display::safe_text(host)
                             : exchange == "boot-order read"   ? "Reading the boot order"
                             : exchange == "boot-order change" ? "Setting the boot order"
                             : exchange == "power press"       ? "Pressing the power button"
                             : exchange == "logout"            ? "Logging out"
                                                               : "Waiting for the iLO";
    terminal::status_line::show(what + ellipsis());
}

void done_waiting() noexcept { terminal::status_line::erase(); }

void unsupported_action() {
    if (json_output) {
        output::error("Unsupported action");
    } else {
        say("Unsupported action");
    }
}

void terminated_by_user() {
    // Standard output holds a JSON document or nothing under --json.
    if (json_output) {
        output::notice("Terminated by user");
    } else {
        output::text("\nTerminated by user\n\x1b[?25h");
    }
}

json listing_document(const json& current_order) {
    return {{"action", "get_boot_order"}, {"boot_devices", boot_devices_of(current_order)}};
}

json change_document(const BootChange& change) {
    return {{"action", "set_boot_order"},
            {"mode", change.persistent ? "persistent" : "one-time"},
            {"device", change.chosen.device},
            {"id", change.chosen.id},
            {"changed", change.changes},
            {"checked", !change.sent},
            {"verified", change.verified ? json(*change.verified) : json(nullptr)},
            {"before", change.before},
            {"after", order_after(change)}};
}

json press_document() { return {{"action", "press_power_button"}, {"pressed", true}}; }

int finish() {
    if (json_output && !document.is_null()) {
        output::line(display::safe_dump(document));
    }
    return status;
}

}  // namespace torvane::report
