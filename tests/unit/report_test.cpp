// The JSON documents of --json: one golden document per shape, since
// scripts and playbooks read them by member name.

#include "report.hpp"

#include <gtest/gtest.h>

#include "output.hpp"

using namespace torvane;

namespace {

// As read: a number the JSON writer would spell 100.0, a member given twice.
const std::string body =
    R"({"boot_devices":[{"device":"USB","id":"Boot000A","x":1E2},{"device":"Disk","id":7,"id":7}]})";
// Holds the same text twice: parsed, for looking devices up, and as exact device strings, because
// parsing loses the spelling 1E2 and one of the two id members. It must stay below body, since
// these constants are initialized in order of declaration.
const BootOrder order{json::parse(body), exact_boot_devices(body)};

// Builds a finished change by hand, with no client involved. An empty verified means no
// verification took place and is written as null in the document, not left out.
BootChange change_of(bool persistent, bool checked, std::optional<bool> verified) {
    BootChange change;
    change.before = order;
    // The Disk entry, second in the list, so a persistent change visibly moves it to the front
    // while a one-time change leaves "after" equal to "before".
    change.chosen = boot_tuples(order.document)[1];
    change.persistent = persistent;
    change.changes = true;
    change.checked = checked;
    // A checked run sends nothing, yet changes stays true: the document then tells what would
    // change.
    change.sent = !checked;
    change.verified = verified;
    return change;
}

// A run that failed so, after a change was sent, and accepted, or not.
report::RunResult failed(report::Failure failure, bool sent = false, bool accepted = false,
                         std::string completed = "") {
    report::RunResult result;
    result.failure = std::move(failure);
    result.change_sent = sent;
    result.change_accepted = accepted;
    // Left empty when no action was completed, and the error document then has no "completed"
    // member. Otherwise it is a whole document already, nested as it is and not quoted as a
    // string.
    result.document = std::move(completed);
    return result;
}

TEST(Report, JsonDocuments) {
    // With no power state read, the document holds just the action and pressed. The logout failure
    // row nests this same document as its completed part.
    const PressOutcome pressed{.pressed = true};
    // For presses with a power state, "changed" is true when the button was pressed or, in a
    // check, when a press is needed. "after" and "verified" appear only in the row that sets them.
    // In the network row the control bytes become visible text such as \x1b, whose backslash JSON
    // then doubles.
    const struct {
        const char* name;
        std::string document;
        std::string golden;
    } cases[] = {
        {"listing", report::listing_document(order),
         R"({"action":"get_boot_order","boot_devices":[{"device":"USB","id":"Boot000A","x":1E2},{"device":"Disk","id":7,"id":7}]})"},
        {"persistent, verified", report::change_document(change_of(true, false, true)),
         R"({"action":"set_boot_order","mode":"persistent","device":"Disk","id":7,"changed":true,"checked":false,)"
         R"("verified":true,"before":[{"device":"USB","id":"Boot000A","x":1E2},{"device":"Disk","id":7,"id":7}],)"
         R"("after":[{"device":"Disk","id":7,"id":7},{"device":"USB","id":"Boot000A","x":1E2}]})"},
        {"one-time, checked", report::change_document(change_of(false, true, std::nullopt)),
         R"({"action":"set_boot_order","mode":"one-time","device":"Disk","id":7,"changed":true,"checked":true,)"
         R"("verified":null,"before":[{"device":"USB","id":"Boot000A","x":1E2},{"device":"Disk","id":7,"id":7}],)"
         R"("after":[{"device":"USB","id":"Boot000A","x":1E2},{"device":"Disk","id":7,"id":7}]})"},
        {"press", report::press_document(pressed), R"({"action":"press_power_button","pressed":true})"},
        // Redfish: the power state as read, before and under --verify after.
        {"press watched",
         report::press_document(
             {.pressed = true, .power_state_read = true, .before = "On", .after = "Off", .verified = true}),
         R"({"action":"press_power_button","pressed":true,"changed":true,"checked":false,)"
         R"("power_state":{"before":"On","after":"Off"},"verified":true})"},
        {"press not needed", report::press_document({.pressed = false, .power_state_read = true, .before = "Off"}),
         R"({"action":"press_power_button","pressed":false,"changed":false,"checked":false,)"
         R"("power_state":{"before":"Off"}})"},
        // --check with --power-state: what a press would change, nothing sent.
        {"press checked",
         report::press_document(
             {.pressed = false, .checked = true, .needed = true, .power_state_read = true, .before = "Off"}),
         R"({"action":"press_power_button","pressed":false,"changed":true,"checked":true,)"
         R"("power_state":{"before":"Off"}})"},
        {"error", report::error_document(failed({ErrorKind::not_confirmed, Stage::action, "no boot device chosen"})),
         R"({"error":{"kind":"not_confirmed","stage":"action","message":"no boot device chosen","change_sent":false,)"
         R"("change_accepted":false}})"},
        // The message as standard error shows it: network text escaped.
        {"error from the network",
         report::error_document(failed({ErrorKind::refused, Stage::action, "Failed to set \x1b]0;x\x07"}, true)),
         R"({"error":{"kind":"refused","stage":"action","message":"Failed to set \\x1b]0;x\\x07",)"
         R"("change_sent":true,"change_accepted":false}})"},
        // The action was done, the change made; only the logout failed after it.
        {"error after the action",
         report::error_document(failed({ErrorKind::refused, Stage::logout, "Failed to logout "}, true, true,
                                       report::press_document(pressed))),
         R"({"error":{"kind":"refused","stage":"logout","message":"Failed to logout ","change_sent":true,)"
         R"("change_accepted":true},"completed":{"action":"press_power_button","pressed":true}})"},
    };
    for (const auto& c : cases) {
        // Compared as text, not as parsed JSON, so member order, the spelling 1E2 and the repeated
        // id all count.
        EXPECT_EQ(c.document, c.golden) << c.name;
        // Guards the golden text as well, which is written by hand and could match while being
        // malformed. Repeated member names pass, since this checks syntax only.
        EXPECT_TRUE(json::accept(c.document)) << c.name;
    }
}

// The tables are written by hand, so a new kind or stage goes untested until it gets a row here.
TEST(Report, EveryKindAndStageHasItsWord) {
    // The words are held as std::string so that the comparison is by content, whatever string type
    // the name functions return.
    const std::pair<ErrorKind, std::string> kinds[] = {
        {ErrorKind::settings, "settings"},
        {ErrorKind::trust, "trust"},
        {ErrorKind::connection, "connection"},
        {ErrorKind::timeout, "timeout"},
        {ErrorKind::refused, "refused"},
        {ErrorKind::auth, "auth"},
        {ErrorKind::answer, "answer"},
        {ErrorKind::usage, "usage"},
        {ErrorKind::not_confirmed, "not_confirmed"},
        {ErrorKind::interrupted, "interrupted"},
        {ErrorKind::internal, "internal"},
    };
    for (const auto& [kind, word] : kinds) {
        EXPECT_EQ(report::kind_name(kind), word);
    }
    // "settings" and "trust" are also words for kinds; the error document keeps the two apart by
    // giving kind and stage a member each.
    const std::pair<Stage, std::string> stages[] = {
        {Stage::settings, "settings"}, {Stage::trust, "trust"},   {Stage::login, "login"},
        {Stage::action, "action"},     {Stage::logout, "logout"},
    };
    for (const auto& [stage, word] : stages) {
        EXPECT_EQ(report::stage_name(stage), word);
    }
}

}  // namespace
