// The rules of which option applies where: one table of command lines,
// each with the refusal it gets (or none), on either interface.

#include "command_line.hpp"

#include <gtest/gtest.h>

using namespace torvane;

namespace {

TEST(UsageRules, RefuseWhatCannotApply) {
    const Abilities& json = abilities_of(Api::json);
    const Abilities& redfish = abilities_of(Api::redfish);
    const struct {
        const char* name;
        Options options;
        const Abilities& can;
        std::string_view action;  // "": not known before the menu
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
    };
    for (const auto& c : cases) {
        const std::optional<std::string> refusal = usage_refusal(c.options, c.can, c.action);
        if (c.refusal.empty()) {
            EXPECT_FALSE(refusal) << c.name << ": " << refusal.value_or("");
        } else {
            ASSERT_TRUE(refusal) << c.name;
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.name << ": " << *refusal;
        }
    }
}

}  // namespace
