// The rules of which option applies where: one table of command lines,
// each with the refusal it gets (or none), on either interface.

#include "command_line.hpp"

#include <gtest/gtest.h>
#include <tuple>

using namespace torvane;

namespace {

// Each row goes through usage_refusal as one call, and what comes back is matched against the row.
// The rows work in pairs that differ in one thing, so a rule is pinned from both sides: --wait 5
// on a press is refused alone and accepted once --verify is set. When a rule changes, look for
// both its refused row and its accepted one.
TEST(UsageRules, RefuseWhatCannotApply) {
    const Abilities& json = abilities_of(Api::json);
    const Abilities& redfish = abilities_of(Api::redfish);
    // The rows fill Options with designated initializers, which C++ accepts only in the order the
    // fields are declared. Moving a field in Options can therefore stop these tables from
    // compiling.
    const struct {
        const char* name;
        Options options;
        // A reference, so each row points at one of the two objects bound above, which must
        // outlive the table.
        const Abilities& can;
        // Some refusals don't wait for the action: --power-state on the JSON interface is refused
        // both with no action known and with press_power_button.
        std::string_view action;  // "": not known before the menu
        // Matched as a substring, so the text around the fragment may be reworded freely, but the
        // fragment itself must stay in the message.
        std::string refusal;      // a part of it; "" for none
    } cases[] = {
        {"nothing given", {}, json, "", ""},
        {"the original flags anywhere", {.persist = true, .power = true, .launcher = true}, json, "get_boot_order", ""},
        {"forget-key with ilo and json", {.json = true, .ilo = "web01", .forget_key = true}, json, "", ""},
        {"forget-key with check",
         {.check = true, .forget_key = true},
         json,
         "",
         "it takes only --ilo and --json, not --check"},
        {"forget-key with power-state", {.power_state = "on", .forget_key = true}, redfish, "", "not --power-state"},
        {"forget-key with wait", {.wait_seconds = 5, .forget_key = true}, json, "", "not --wait"},
        {"forget-key with launcher", {.launcher = true, .forget_key = true}, json, "", "not --launcher"},
        {"forget-key with persist", {.persist = true, .forget_key = true}, json, "", "not --persist"},
        {"power-state on json", {.power_state = "on"}, json, "", "--power-state needs ILO_API=redfish: the iLO's JSON"},
        {"power-state on json, action known",
         {.power_state = "on"},
         json,
         "press_power_button",
         "needs ILO_API=redfish"},
        {"power-state on redfish", {.power_state = "off"}, redfish, "press_power_button", ""},
        {"power-state elsewhere",
         {.power_state = "on"},
         redfish,
         "get_boot_order",
         "--power-state applies to press_power_button only"},
        {"hold on json", {.hold = true}, json, "", "--hold needs ILO_API=redfish"},
        {"hold with power-state on", {.power_state = "on", .hold = true}, redfish, "", "it takes no --power-state on"},
        {"hold with power-state off", {.power_state = "off", .hold = true}, redfish, "press_power_button", ""},
        {"wait without verify", {.wait_seconds = 5}, redfish, "press_power_button", "it needs --verify"},
        {"wait with verify", {.verify = true, .wait_seconds = 5}, redfish, "press_power_button", ""},
        {"wait with a change",
         {.verify = true, .wait_seconds = 5},
         redfish,
         "set_boot_order",
         "--wait applies to press_power_button only"},
        {"check of a press", {.check = true}, redfish, "press_power_button", "--check cannot tell"},
        {"check of a press with a state", {.check = true, .power_state = "on"}, redfish, "press_power_button", ""},
        {"check of a listing",
         {.check = true},
         json,
         "get_boot_order",
         "--check applies to set_boot_order and press_power_button only"},
        {"device with a listing", {.device = "USB"}, json, "get_boot_order", "--device applies to set_boot_order only"},
        {"order with device",
         {.persist = true, .device = "USB", .order = {"Boot0001"}},
         json,
         "set_boot_order",
         "--order names every entry it moves"},
        {"order one-time", {.order = {"Boot0001"}}, json, "set_boot_order", "it needs --persist (-p)"},
        {"order in the launcher", {.launcher = true, .order = {"Boot0001"}}, json, "set_boot_order", ""},
        {"order, action not yet known", {.persist = true, .order = {"Boot0001"}}, json, "", ""},
        {"list-ilos with json", {.json = true, .list_ilos = "web*"}, json, "", ""},
        {"list-ilos with ilo",
         {.ilo = "web01", .list_ilos = ""},
         json,
         "",
         "it takes a SELECTION and --json, not --ilo"},
    };
    for (const auto& c : cases) {
        // No fourth argument is given here, unlike the test below, which passes Run::over_many to
        // get the stricter rules.
        const std::optional<std::string> refusal = usage_refusal(c.options, c.can, c.action);
        // An accepted row expects no value at all. If a refusal does come back, value_or puts its
        // text in the failure message, and the loop goes on to the next row.
        if (c.refusal.empty()) {
            EXPECT_FALSE(refusal) << c.name << ": " << refusal.value_or("");
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the optional, which is
            // undefined when it is empty. A missing refusal thus ends the whole test, and later
            // rows are not tried.
            ASSERT_TRUE(refusal) << c.name;
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.name << ": " << *refusal;
        }
    }
}

// Over many iLOs, nobody answers a dialog: what one person would answer
// must be on the command line.
TEST(UsageRules, OverManyIlosNeedNoPerson) {
    // Redfish is used for every row because the table above shows --power-state and --hold refused
    // on JSON, which would make the accepted press rows here fail for another reason.
    const Abilities& redfish = abilities_of(Api::redfish);
    // There is no action column: the action sits in the options themselves, as -a would set it,
    // and the call below takes it from there.
    const struct {
        const char* name;
        Options options;
        std::string refusal;  // a part of it; "" for none
    } cases[] = {
        {"no action", {}, "has no menu: name the action with -a"},
        {"a listing", {.action = "get_boot_order"}, ""},
        {"the launcher", {.action = "get_boot_order", .launcher = true}, "-L asks on a terminal"},
        {"a change without a device", {.persist = true, .action = "set_boot_order"}, "needs the device named"},
        {"a change by id", {.persist = true, .action = "set_boot_order", .device_id = "Boot0001"}, ""},
        {"a target", {.action = "set_boot_order", .target = "Pxe"}, ""},
        {"a bare press", {.action = "press_power_button"}, "a bare press would toggle each server"},
        {"a press to a state", {.action = "press_power_button", .power_state = "off"}, ""},
        {"a hold", {.action = "press_power_button", .hold = true}, ""},
        {"forget-key", {.action = "get_boot_order", .forget_key = true}, "--forget-key takes one iLO"},
    };
    for (const auto& c : cases) {
        // Run::over_many selects the rules under test. With get_boot_order, the launcher flag
        // passes in the first table but is refused here. A row without an action falls back to the
        // same text the first table uses for an action not yet known.
        const auto refusal = usage_refusal(c.options, redfish, c.options.action.value_or(""), Run::over_many);
        if (c.refusal.empty()) {
            EXPECT_FALSE(refusal) << c.name << ": " << refusal.value_or("");
        } else {
            ASSERT_TRUE(refusal) << c.name;
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.name << ": " << *refusal;
        }
    }
}

// Each run over many iLOs gets the options as the operator gave them:
// read back, the arguments passed on give the same options.
TEST(UsageRules, OptionsPassedOnReadTheSame) {
    // The rows cover flags, plain values and awkward ones: "Disk, first" has a comma and a space
    // and must come back as one device name. The first row also carries --ilo and --jobs, which
    // must not be passed on.
    const std::vector<std::vector<std::string>> command_lines = {
        {"-a", "get_boot_order", "--ilo", "web*", "--jobs", "4"},
        {"-p", "-a", "set_boot_order", "--order", "Boot0001,Boot0002", "--verify", "--check"},
        {"-a", "set_boot_order", "--device", "Disk, first", "--device-id", "7"},
        {"-a", "set_boot_order", "--target", "Pxe"},
        {"-a", "press_power_button", "--power-state", "off", "--hold", "--verify", "--wait", "5", "-P"},
    };
    for (const auto& words : command_lines) {
        // The program name takes the first place, as in a real argv, so the first row's six words
        // make an argument count of seven.
        std::vector<std::string> args = {"torvane"};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<char*> argv;
        // The pointers lead into the strings held by args, so the loop takes each by reference,
        // and args must not grow or change once they are collected. That is why all words are
        // inserted first.
        for (std::string& arg : args) argv.push_back(arg.data());
        const CommandLine given = read_command_line(static_cast<int>(argv.size()), argv.data(), "0");
        // The failure is labelled with the row's second word, so each row needs at least two.
        ASSERT_FALSE(given.ending) << words[1];
        std::vector<std::string> again = {"torvane"};
        // Kept in a named vector because begin and end must come from the same object, and the
        // failure messages below print it.
        const std::vector<std::string> passed = passed_on(given.options);
        again.insert(again.end(), passed.begin(), passed.end());
        std::vector<char*> again_argv;
        for (std::string& arg : again) again_argv.push_back(arg.data());
        // The second read gets the same third argument as the first, so a difference in the
        // options can come only from the words passed on.
        const CommandLine read = read_command_line(static_cast<int>(again_argv.size()), again_argv.data(), "0");
        ASSERT_FALSE(read.ending) << ::testing::PrintToString(passed);
        // Starts as a copy of the first read, then the two options that belong to the whole fleet
        // are put back to their unset state. The comparison so checks that they were dropped as
        // well as that the rest survived.
        Options expected = given.options;
        expected.ilo.reset();  // the fleet's own, never passed on
        // Taken from a fresh Options, so the test follows the default if it changes. The 4 given
        // in the first row must not reappear in the second read.
        expected.jobs = Options{}.jobs;
        const Options& o = read.options;
        // Only the fields listed are compared, pair by pair in order. A new option that is passed
        // on must be added at the same place in both lists, or its loss on the way would go
        // unnoticed.
        EXPECT_EQ(std::tie(o.persist, o.action, o.power, o.device, o.device_id, o.check, o.verify, o.power_state,
                           o.hold, o.wait_seconds, o.order, o.target, o.ilo, o.jobs),
                  std::tie(expected.persist, expected.action, expected.power, expected.device, expected.device_id,
                           expected.check, expected.verify, expected.power_state, expected.hold, expected.wait_seconds,
                           expected.order, expected.target, expected.ilo, expected.jobs))
            << ::testing::PrintToString(passed);
    }
}

}  // namespace
