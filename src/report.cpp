/*
 * Turns a run's results into what its user sees: lines of text as they arise, or one JSON
 * document. Without the `json` flag, the reports print through say(); with it, listing(),
 * change(), forgotten() and pressed() return their document in an Outcome, and finish() prints the
 * run's document at the end. order_dump() differs and prints its JSON at once. change() and
 * pressed() also choose the status, and send their confirmations and failures through confirm()
 * and output::error() under either flag, apart from the promised output.
 */
#include "report.hpp"

#include <langinfo.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "display.hpp"
#include "error.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "terminal/status_line.hpp"
#include "text.hpp"

namespace torvane::report {
namespace {

// A promised line, unless a signal has stopped the run; output makes the
// network's text in it safe for where standard output goes.
void say(const std::string& line) {
    // Checked before each line, so a signal stops a long list between two entries and not in the
    // middle of one.
    interrupt::check();
    output::line(line);
}

void list(const std::vector<json>& names) {
    std::size_t number = 1;
    for (const json& name : names) {
        say(display::listing_line(number++, name));
    }
}

// The order after the change: the chosen entry (or --order's) first for a
// persistent one, or the order the change makes where the interface told
// it (planned from one pending on the BMC); a one-time boot leaves it as
// it was.
template <typename List>
List order_after(const BootChange& change, const List& before) {
    // Written for any list type because it is applied both to the device names shown as text and
    // to the exact entries of the JSON document; the two stay in step because positions alone
    // decide the order.
    if (!change.persistent) {
        return before;
    }
    if (!change.order_after) {
        return moved_to_front(before, first_positions(change));
    }
    List after = before;
    after.clear();
    // Each number is a position in `before`: with A, B, C and the positions 2, 0, 1 the result is
    // C, A, B. A position beyond the list makes at() throw.
    for (const std::size_t position : *change.order_after) {
        after.push_back(before.at(position));
    }
    return after;
}

// The entries that go first, as the lines name them: the chosen one's
// label, or under --order the labels of all it lists.
std::string first_named(const BootChange& change) {
    // The positions index the boot tuples of the document read before the change, so the labels
    // are right whatever the order is now.
    std::string names;
    const std::vector<BootChoice> tuples = boot_tuples(change.before.document);
    for (const std::size_t position : first_positions(change)) {
        names += (names.empty() ? "" : ", ") + display::device_label(tuples.at(position).device);
    }
    return names;
}

// --check's lines: what the change would do.
void tell_what_would_change(const BootChange& change, const std::string& name) {
    // The order of the tests matters. The first takes the one-time boots with nothing to do, so
    // the next two may say "Would make"; what remains is persistent.
    if (!change.persistent && !change.changes) {
        say("Nothing to change: " + name + " is the target of the next boot already");
    } else if (change.target) {
        say("Would make the next boot's target: " + name);
    } else if (!change.persistent) {
        say("Would make the next boot's UEFI target: " + name);
    } else if (!change.changes) {
        // An empty change.order means that a single entry was chosen; otherwise the labels of all
        // the listed ones are named.
        say(change.order.empty()
                ? "Nothing to change: " + name + " is first already"
                : "Nothing to change: the persistent boot order starts with " + first_named(change) + " already");
    } else {
        say("Would set the persistent boot order to:");
        list(order_after(change, boot_device_names(change.before.document)));
    }
}

// What the iLO now holds, said once after a change it accepted: on a
// terminal's standard error, so that standard output stays as promised.
void confirm(const std::string& what) {
    if (::isatty(STDERR_FILENO)) {
        output::notice(what);
    }
}

// The names go into the JSON document as "outcome", so changing one changes what its readers must
// look for.
const char* outcome_name(ChangeOutcome outcome) {
    switch (outcome) {
    case ChangeOutcome::applied: return "applied";
    case ChangeOutcome::pending: return "pending";
    case ChangeOutcome::did_not_stick: return "did_not_stick";
    }
    return "applied";
}

// A power state as read, for a message: text as it is, anything else as
// its JSON text.
std::string power_state_text(const json& state) { return state.is_string() ? state.get<std::string>() : state.dump(); }

// A value's JSON text, made safe for where it goes with the document it is
// part of.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// "…" where the terminal's character set has it.
std::string ellipsis() {
    // The character set is that of the locale in force; under any other name than exactly "UTF-8"
    // three ASCII dots are used.
    const std::string codeset = nl_langinfo(CODESET);
    return codeset == "UTF-8" ? "\u2026" : "...";
}

}  // namespace

void header(bool json) {
    if (!json) {
        say("Current Boot Settings:");
    }
}

// In JSON nothing is printed here: the document travels in the Outcome. As text the list is
// printed now and the Outcome stays at its defaults.
Outcome listing(const BootOrder& current_order, bool json) {
    if (json) {
        return {Status::done, listing_document(current_order)};
    }
    list(boot_device_names(current_order.document));
    return {};
}

void order_dump(const BootOrder& current_order, bool json) {
    if (!json) {
        // This line does not go through say(), so the check for a signal has to be made here.
        interrupt::check();
        output::json_line(document_text(current_order));
    }
}

// When a pending change applies, in words: the next reset, or the apply
// time the BMC names (a maintenance window).
std::string apply_time_words(const std::string& applies) {
    // Both spellings mean the same to a reader. Any other value is shown as it came, after "the
    // BMC's apply time".
    return applies == "OnReset" || applies == "next reset" ? "the next reset" : "the BMC's apply time " + applies;
}

// What a change that went out now holds, in words.
std::string what_was_sent(const BootChange& change, const std::string& name) {
    // A pending change is described as pending even if it was also only accepted. The text starts
    // with a space, or is empty, so that it can be appended to any of the sentences below.
    const std::string when = change.outcome == ChangeOutcome::pending
                                 ? " (pending until " + apply_time_words(change.applies) +
                                       ": the BMC keeps it in the system's settings object)"
                             : change.accepted_only ? " (accepted by the BMC, to be carried out)"
                                                    : "";
    // With a list of entries, `name` would tell of one only, so the sentence names all that go
    // first.
    if (!change.order.empty()) {
        return "the persistent boot order now starts with " + first_named(change) + when;
    }
    return name +
           (change.persistent ? " is now first in the persistent boot order"
            : change.target   ? " is the target of the next boot"
                              : " is the one-time UEFI target of the next boot") +
           when;
}

// What a change that needed sending nothing found.
std::string what_was_so(const BootChange& change, const std::string& name) {
    if (!change.persistent) {
        return name + " is the target of the next boot already; nothing was sent";
    }
    return change.order.empty()
               ? name + " is first in the persistent boot order already; nothing was sent"
               : "the persistent boot order starts with " + first_named(change) + " already; nothing was sent";
}

Outcome change(const BootChange& change, bool json) {
    Outcome outcome{Status::done, json ? change_document(change) : ""};
    const std::string name = change.target ? *change.target : display::device_label(change.chosen.device);
    // --check comes first, as no change was sent and there is nothing to confirm. Of the rest, a
    // change that did not stick is an error, and any other is confirmed.
    if (change.checked) {
        if (!json) {
            tell_what_would_change(change, name);
        }
        // The status tells a script whether there is something to change, with or without JSON.
        outcome.status = change.changes ? Status::change_found : Status::done;
    } else if (change.outcome == ChangeOutcome::did_not_stick) {
        output::error(std::string("the iLO accepted the change but did not apply it: the ") +
                      (change.persistent ? "boot order" : "one-time boot") + " read back differs (" +
                      joined(change.differs, ", ") + ")");
        // The document built above is still returned, so under JSON the caller gets the outcome
        // and the differing properties as well as the status.
        outcome.status = Status::not_applied;
    } else {
        confirm(change.sent ? what_was_sent(change, name) : what_was_so(change, name));
    }
    return outcome;
}

Outcome forgotten(const std::string& file, const std::string& host_port, const std::vector<int>& lines, bool json) {
    if (json) {
        return {Status::done, forget_document(file, host_port, lines)};
    }
    for (const int line : lines) {
        say("Removed line " + std::to_string(line) + " of " + file + " (" + host_port + ")");
    }
    // The loop above printed nothing in this case; without this line the user would see no answer
    // at all.
    if (lines.empty()) {
        say("No line of " + file + " names " + host_port + "; nothing was removed");
    }
    return {};
}

Outcome pressed(const PressOutcome& press, const PressRequest& request, bool json) {
    // press.verified has three states: true, false, or empty when no check of the power state was
    // made. Comparing it with false matches only the second, which is why the branches below can
    // take the empty state separately.
    Outcome outcome{Status::done, json ? press_document(press) : ""};
    const std::string before = power_state_text(press.before);
    const std::string after = power_state_text(press.after);
    const std::string waited = " after " + std::to_string(press.waited_seconds) + " s";
    if (press.checked) {
        if (!json) {
            say(press.needed ? "Would press the power button: the server is " + before
                             : "Nothing to press: the server is " + before + " already");
        }
        outcome.status = press.needed ? Status::change_found : Status::done;
    } else if (press.verified == false && press.pressed) {
        // If the state was Off before and is Off after, the message says "still Off"; a state that
        // did change, but not as wanted, is given without "still".
        output::error("the BMC accepted the press, but the power state is " +
                      std::string(after == before ? "still " : "") + after + waited);
        outcome.status = Status::not_applied;
    } else if (press.verified == false) {
        // Here the button was not pressed at all: the awaited state did not come, so the message
        // names the state asked for.
        output::error("the power state is " + after + ", not " + request.power_state.value_or("") + "," + waited +
                      "; nothing was sent");
        outcome.status = Status::not_applied;
    } else if (!press.pressed) {
        // The later reading is used only when verified holds a value; otherwise the first one is
        // what is known.
        confirm("the server is " + (press.verified ? after : before) + " already; nothing was sent");
    } else if (press.verified) {
        // The false state was handled above, so a value here can only be true, and both readings
        // may be quoted.
        confirm("the power button was pressed: the server was " + before + ", now " + after);
    } else {
        // Nothing is known of the power state after the press, so only the press itself is
        // claimed.
        confirm(press.accepted_only ? "the BMC accepted the press of the power button"
                                    : "the power button was pressed");
    }
    return outcome;
}

void launcher_prompt(bool json) {
    interrupt::check();
    // Under JSON the prompt goes out as a notice, to keep standard output for the document.
    if (json) {
        output::notice("Press Enter to continue...");
    } else {
        output::text("Press Enter to continue...");
    }
}

void still_waiting(std::string_view host, Exchange exchange) {
    std::string line(words(exchange).waiting);
    // Only the login names the host; the other exchanges show their words alone, followed by the
    // ellipsis.
    if (exchange == Exchange::login) {
        line.append(1, ' ').append(host);  // (not " " + text: GCC 12 warns falsely of it)
    }
    terminal::status_line::show(line.append(ellipsis()));
}

void done_waiting() noexcept { terminal::status_line::erase(); }

std::string version_document(std::string_view version) { return json{{"version", version}}.dump(); }

void unsupported_action(bool json) {
    if (json) {
        output::error("Unsupported action");
    } else {
        say("Unsupported action");
    }
}

void terminated_by_user(bool json) {
    // Standard output holds a JSON document or nothing under --json.
    if (json) {
        output::notice("Terminated by user");
    } else {
        // The line feed leaves the line the cursor was on, and the escape sequence makes the
        // cursor visible again, in case it was hidden when the run was stopped.
        output::text("\nTerminated by user\n\x1b[?25h");
    }
}

std::string listing_document(const BootOrder& current_order) {
    // Called for its exception alone; the result is not used.
    boot_devices_of(current_order.document);  // an Error when there is no list
    ObjectText document;
    // add_text() is given finished JSON text, so the entries go in as they were kept, without a
    // trip through a parsed value.
    document.add("action", "get_boot_order").add_text("boot_devices", array_text(current_order.entries));
    // The members of `observed` follow under their own names, beside the list; when it is no
    // object, none are added.
    if (current_order.observed.is_object()) {
        for (const auto& [name, value] : current_order.observed.items()) {
            document.add(name, value);
        }
    }
    return document.str();
}

std::string change_document(const BootChange& change) {
    ObjectText document;
    document.add("action", "set_boot_order").add("mode", change.persistent ? "persistent" : "one-time");
    // A change made by target has no chosen entry to show, so "device" and "id" appear only
    // without one.
    if (change.target) {
        document.add("target", *change.target);
    } else {
        const ExactEntry& chosen = change.before.entries.at(change.chosen.position);
        document.add_text("device", chosen.device).add_text("id", chosen.id);
    }
    // "verified" is present even when no check was made, as null, so a reader can tell that from
    // false. "after" is worked out from the entries before the change, so it shows the planned
    // order and not what was read back.
    document.add("changed", change.changes)
        .add("checked", change.checked)
        .add("verified", change.verified ? json(*change.verified) : json(nullptr))
        .add_text("before", array_text(change.before.entries))
        .add_text("after", array_text(order_after(change, change.before.entries)));
    if (!change.applies.empty()) {
        document.add("applies", change.applies);
    }
    if (change.outcome) {
        document.add("outcome", outcome_name(*change.outcome));
    }
    if (change.outcome == ChangeOutcome::did_not_stick) {
        document.add("differs", change.differs);
    }
    return document.str();
}

std::string press_document(const PressOutcome& press) {
    ObjectText document;
    document.add("action", "press_power_button").add("pressed", press.pressed);
    // Without a reading of the power state, "changed", "checked", "power_state" and "verified" are
    // left out altogether, rather than given empty values.
    if (press.power_state_read) {
        json power_state = {{"before", press.before}};
        // "after" and "verified" appear together or not at all.
        if (press.verified) {
            power_state["after"] = press.after;
        }
        // Under --check a press that is needed gives "changed" true with "pressed" false, meaning
        // that it would change.
        document.add("changed", press.pressed || press.needed)
            .add("checked", press.checked)
            .add("power_state", power_state);
        if (press.verified) {
            document.add("verified", *press.verified);
        }
    }
    if (!press.reset_type.empty()) {
        document.add("reset_type", press.reset_type);
    }
    if (press.held) {
        document.add("hold", true);
    }
    return document.str();
}

std::string forget_document(const std::string& file, const std::string& host_port, const std::vector<int>& lines) {
    // Starting from an array makes the result [] when no line was removed; a default json value
    // would be null.
    json removed = json::array();
    for (const int line : lines) {
        removed.push_back({{"file", file}, {"line", line}});
    }
    return ObjectText().add("action", "forget_key").add("host", host_port).add("removed", removed).str();
}

std::string error_document(const RunResult& failed_run) {
    // value() throws when the run has no failure, so this is only for failed runs; finish() tests
    // that before calling.
    const Failure& failure = failed_run.failure.value();
    const json error = {{"kind", kind_name(failure.kind)},
                        {"stage", stage_name(failure.stage)},
                        // Made safe once more, with the whole document, for where it goes.
                        {"message", output::shown_message(failure.message, display::not_a_terminal)},
                        {"change_sent", failed_run.change_sent},
                        {"change_accepted", failed_run.change_accepted}};
    ObjectText document;
    document.add_text("error", json_text(error));
    // What an action had completed before the failure is kept, whole, as a member of the error
    // document.
    if (!failed_run.document.empty()) {
        document.add_text("completed", failed_run.document);
    }
    return document.str();
}

// These strings are the "kind" of the error document and thus part of the JSON output. With no
// default in the switch, a compiler that checks enumerations can point out a kind without a name;
// the last return is for a value outside them.
const char* kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::settings: return "settings";
    case ErrorKind::trust: return "trust";
    case ErrorKind::connection: return "connection";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::refused: return "refused";
    case ErrorKind::auth: return "auth";
    case ErrorKind::session_limit: return "session_limit";
    case ErrorKind::answer: return "answer";
    case ErrorKind::usage: return "usage";
    case ErrorKind::not_confirmed: return "not_confirmed";
    case ErrorKind::interrupted: return "interrupted";
    case ErrorKind::not_started: return "not_started";
    case ErrorKind::internal: return "internal";
    }
    return "internal";
}

// As with the kinds, the names are output: they are the "stage" of the error document.
const char* stage_name(Stage stage) {
    switch (stage) {
    case Stage::settings: return "settings";
    case Stage::trust: return "trust";
    case Stage::login: return "login";
    case Stage::action: return "action";
    case Stage::logout: return "logout";
    }
    return "action";
}

// Returns the run's status even when printing fails: being noexcept, it must catch everything, and
// the exit status is then all that remains to tell.
Status finish(const RunResult& result, bool json) noexcept {
    if (!json) {
        return result.status;
    }
    try {
        // A failure takes precedence, and error_document() carries the run's own document inside
        // it, so neither is lost.
        std::string document = result.failure ? error_document(result) : result.document;
        // The member is spliced into finished text: {"action":"x"} loses its brace, gains
        // ,"api":"..." and is closed again. This needs a document that ends in its brace and has
        // at least one member, or the comma would be out of place. The type is written
        // torvane::json because the parameter hides its name.
        if (!document.empty() && !result.api.empty()) {
            document.pop_back();  // its closing brace
            document += ",\"api\":" + torvane::json(result.api).dump() + "}";
        }
        // The settings file's NAME of the iLO, where the run has one.
        if (!document.empty() && !result.ilo.empty()) {
            // Takes off the brace that the step above may have just put back, so "ilo" comes after
            // "api" when both are there.
            document.pop_back();
            document += ",\"ilo\":" + json_text(result.ilo) + "}";
        }
        // An empty document prints nothing, not even an empty line.
        if (!document.empty()) {
            output::json_line(document);
        }
    } catch (...) {
        // Standard output is what failed, or the memory: nothing more to tell.
    }
    return result.status;
}

}  // namespace torvane::report
