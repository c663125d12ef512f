#include "fleet/summary.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

#include "display.hpp"
#include "error.hpp"
#include "interrupt.hpp"
#include "report.hpp"
#include "text.hpp"

namespace torvane::fleet {
namespace {

using json = nlohmann::ordered_json;

std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The devices of the first `count` entries of a list of boot devices.
std::string labels(const json& entries, std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; entries.is_array() && i < entries.size() && i < count; ++i) {
        names.push_back(display::device_label(entries[i].value("device", json())));
    }
    return joined(names, ", ");
}

std::string listing_said(const json& document) {
    const json devices = document.value("boot_devices", json::array());
    return "boot order: " + labels(devices, devices.size());
}

// As the single run's lines and confirmations say it.
std::string change_said(const json& document, std::size_t order_size) {
    const bool persistent = document.value("mode", "") == "persistent";
    const bool changes = document.value("changed", false);
    const std::string name = document.contains("target") ? text_of(document["target"])
                                                         : display::device_label(document.value("device", json()));
    const json after = document.value("after", json::array());
    const std::string starts = "the persistent boot order starts with " + labels(after, order_size);
    if (document.value("checked", false)) {
        if (!persistent) {
            return "would make the next boot's UEFI target: " + name;
        }
        if (order_size > 0) {
            return changes ? "would set it so that " + starts : "nothing to change: " + starts + " already";
        }
        return changes ? "would make " + name + " first in the persistent boot order"
                       : "nothing to change: " + name + " is first already";
    }
    if (document.value("verified", json()) == false) {
        return std::string("the iLO accepted the change but did not apply it: the ") +
               (persistent ? "boot order" : "one-time boot") + " read back differs";
    }
    if (persistent && !changes) {
        return (order_size > 0 ? starts : name + " is first in the persistent boot order") +
               " already; nothing was sent";
    }
    const std::string pending = document.contains("applies") ? " (from " + text_of(document["applies"]) + ")" : "";
    if (!persistent) {
        return name + " is the one-time UEFI target of the next boot" + pending;
    }
    return (order_size > 0 ? "the persistent boot order now starts with " + labels(after, order_size)
                           : name + " is now first in the persistent boot order") +
           pending;
}

std::string press_said(const json& document) {
    const json power = document.value("power_state", json::object());
    const std::string before = power.contains("before") ? text_of(power["before"]) : "";
    const std::string after = power.contains("after") ? text_of(power["after"]) : "";
    const bool pressed = document.value("pressed", false);
    if (document.value("checked", false)) {
        return document.value("changed", false) ? "would press the power button: the server is " + before
                                                : "nothing to press: the server is " + before + " already";
    }
    if (document.value("verified", json()) == false) {
        return pressed ? "the BMC accepted the press, but the power state is " + after
                       : "the power state is " + after + "; nothing was sent";
    }
    if (!pressed) {
        return before.empty() ? "nothing was sent"
                              : "the server is " + (after.empty() ? before : after) + " already; nothing was sent";
    }
    if (!after.empty()) {
        return "the power button was pressed: the server was " + before + ", now " + after;
    }
    return "the power button was pressed" + (before.empty() ? "" : ": the server was " + before);
}

// What the single run would say, in one line (a document of another shape
// than its action's: as its JSON text).
std::string said(const json& document, std::size_t order_size) try {
    if (document.contains("error")) {
        const json& error = document["error"];
        return "failed (" + text_of(error.value("kind", "")) + "): " + text_of(error.value("message", ""));
    }
    const std::string action = document.value("action", "");
    if (action == "get_boot_order") {
        return listing_said(document);
    }
    if (action == "set_boot_order") {
        return change_said(document, order_size);
    }
    if (action == "press_power_button") {
        return press_said(document);
    }
    return document.dump();
} catch (const json::exception&) {
    return document.dump();
}

// An error document in the shape of a run's own, for a run that wrote none.
std::string made_document(const std::string& name, ErrorKind kind, const std::string& message) {
    const json document = {{"error",
                            {{"kind", report::kind_name(kind)},
                             {"stage", report::stage_name(Stage::settings)},
                             {"message", message},
                             {"change_sent", false},
                             {"change_accepted", false}}},
                           {"ilo", name}};
    return document.dump();
}

// Why a run that ended wrote no document.
std::string without_document(const Finished& finished) {
    if (!finished.whole) {
        return "its run wrote more than torvane reads of a document; what it did is not known";
    }
    if (finished.signal != 0) {
        const char* abbreviation = ::sigabbrev_np(finished.signal);
        return "its run was ended by " +
               (abbreviation ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(finished.signal)) +
               " before it wrote its document; a change it was sending may have been carried out";
    }
    return "its run ended with status " + std::to_string(finished.status) + " without a document";
}

// Each line of `err` after NAME, but the one equal to `repeated`.
std::string messages(const std::string& name, std::string_view err, const std::string& repeated) {
    std::string lines;
    for (std::size_t start = 0; start < err.size();) {
        const std::size_t end = std::min(err.find('\n', start), err.size());
        const std::string_view line = err.substr(start, end - start);
        if (line != repeated) {
            lines += name + ": " + std::string(line) + "\n";
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

Told told(const std::string& name, const Finished& finished, std::size_t order_size, bool json_form) {
    Told told;
    told.name = name;
    told.status = finished.status;
    json document = finished.whole ? json::parse(finished.out, nullptr, false) : json();
    if (document.is_object()) {
        told.document = finished.out.substr(0, finished.out.find_last_not_of('\n') + 1);
    } else {
        const bool stopped = std::find(std::begin(interrupt::handled_signals), std::end(interrupt::handled_signals),
                                       finished.signal) != std::end(interrupt::handled_signals);
        told.document = made_document(name, stopped ? ErrorKind::interrupted : ErrorKind::internal,
                                      without_document(finished));
        document = json::parse(told.document);
        told.status = finished.status == 0 ? 1 : finished.status;  // a run that told nothing did not do its part
    }
    told.ended = ended(told.status, document);
    if (told.ended == Ended::failed) {
        const json kind = document.contains("error") ? document["error"].value("kind", json("internal")) : "internal";
        told.kind = text_of(kind);
    }
    told.line = name + ": " + said(document, order_size);
    const json error = document.value("error", json::object());
    const std::string repeated = error.is_object() && error.contains("message") && error["message"].is_string() &&
                                         !json_form
                                     ? "torvane: error: " + error["message"].get<std::string>()
                                     : "";
    told.messages = messages(name, finished.err, repeated);
    return told;
}

Told not_started(const std::string& name) {
    Told told;
    told.name = name;
    told.ended = Ended::not_started;
    told.document = made_document(name, ErrorKind::not_started, "not started: the fleet run was interrupted first");
    told.line = name + ": not started";
    return told;
}

void Tally::add(const Told& told) {
    switch (told.ended) {
    case Ended::unchanged: ++unchanged_; break;
    case Ended::changed: ++changed_; break;
    case Ended::not_applied: not_applied_.push_back(told.name); break;
    case Ended::failed: failed_.push_back(told.name + " (" + told.kind + ")"); break;
    case Ended::not_started: not_started_.push_back(told.name); return;
    }
    if (told.kind == "trust") {
        untrusted_.push_back(told.name);
    }
    statuses_.push_back(told.status);
}

std::vector<std::string> Tally::summary(bool check) const {
    std::string counts = std::to_string(total_) + " iLOs: " + std::to_string(changed_ + unchanged_) + " done (" +
                         std::to_string(changed_) + (check ? " would change, " : " changed, ") +
                         std::to_string(unchanged_) + " unchanged)";
    std::vector<std::string> lines;
    const auto more = [&](const std::vector<std::string>& names, const char* what) {
        if (!names.empty()) {
            counts += ", " + std::to_string(names.size()) + " " + what;
            lines.push_back(std::string(what) + ": " + joined(names, ", "));
        }
    };
    more(not_applied_, "not applied");
    more(failed_, "failed");
    more(not_started_, "not started");
    lines.insert(lines.begin(), counts);
    return lines;
}

std::string Tally::status_line(std::size_t running) const {
    return std::to_string(statuses_.size()) + " of " + std::to_string(total_) + " done, " +
           std::to_string(failed_.size()) + " failed, " + std::to_string(running) + " running";
}

}  // namespace torvane::fleet
