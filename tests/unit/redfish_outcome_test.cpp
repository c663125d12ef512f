// What became of a boot change, from the resource it went to as read back.

#include "client/redfish/outcome.hpp"

#include <gtest/gtest.h>

using namespace torvane::redfish;
using json = nlohmann::ordered_json;

namespace {

// The starting point of the plans below. Its mode matters: a one-time plan remembers "UEFI" and
// expects to read it back.
const json system = {{"Boot",
                      {{"BootOrder", {"Boot0001", "Boot0002"}},
                       {"BootSourceOverrideEnabled", "Disabled"},
                       {"BootSourceOverrideTarget", "None"},
                       {"BootSourceOverrideMode", "UEFI"}}}};

// The same system with a settings object that holds the same order.
Plan pending_plan() {
    json with_settings = system;
    // The link to a settings object sends the change there, and the apply time makes it wait for a
    // reset.
    with_settings["@Redfish.Settings"] = {{"SettingsObject", {{"@odata.id", "/redfish/v1/Systems/1/Pending"}}},
                                          {"SupportedApplyTimes", {"OnReset"}}};
    // Position 1 is Boot0002, so the plan sends Boot0002, Boot0001. The list of device paths stays
    // empty because a change of order needs none.
    return plan_for(with_settings, json{{"Boot", {{"BootOrder", {"Boot0001", "Boot0002"}}}}}, {1}, {.persistent = true},
                    {});
}

TEST(RedfishOutcome, TheReadBackSaysAppliedPendingOrWhatDidNotStick) {
    // What both persistent plans send, and so what must be read back for the change to count as
    // kept.
    const json order = {"Boot0002", "Boot0001"};
    const Plan to_system = plan_for(system, std::nullopt, {1}, {.persistent = true}, {});
    const Plan to_settings = pending_plan();
    // With no list of allowed targets the override uses BootNext, so it needs no device path
    // either.
    const Plan once = plan_for(system, std::nullopt, {1}, {}, {});
    const json set_once = {{"BootSourceOverrideEnabled", "Once"},
                           {"BootSourceOverrideTarget", "UefiBootNext"},
                           {"BootNext", "Boot0002"}};
    const auto boot = [](json members) { return json{{"Boot", std::move(members)}}; };
    // The object is taken by value, so merging changes a copy and the shared set_once stays as it
    // is for the next row.
    const auto plus = [](json object, const json& more) {
        object.update(more);
        return object;
    };
    const struct {
        const char* name;
        // The table only refers to the plans, so they have to be declared before it and live as
        // long as it does.
        const Plan& plan;
        json read_back;
        // The same order read back is applied for one plan and pending for the other: where the
        // plan's change lands decides it, not the content.
        Outcome outcome;
        // The names come in the order in which the plan expects them. A member that is null or
        // absent counts as different, so with no Boot at all the four expected names are listed.
        std::vector<std::string> differs;
    } cases[] = {
        {"applied", to_system, boot({{"BootOrder", order}}), Outcome::applied, {}},
        {"pending", to_settings, boot({{"BootOrder", order}}), Outcome::pending, {}},
        {"pending, not kept",
         to_settings,
         boot({{"BootOrder", {"Boot0001", "Boot0002"}}}),
         Outcome::did_not_stick,
         {"BootOrder"}},
        {"once, the mode kept", once, boot(plus(set_once, {{"BootSourceOverrideMode", "UEFI"}})), Outcome::applied, {}},
        {"once, the mode reverted",
         once,
         boot(plus(set_once, {{"BootSourceOverrideMode", "Legacy"}})),
         Outcome::did_not_stick,
         {"BootSourceOverrideMode"}},
        {"once, undone",
         once,
         boot({{"BootSourceOverrideEnabled", "Disabled"},
               {"BootSourceOverrideTarget", "None"},
               {"BootNext", nullptr},
               {"BootSourceOverrideMode", "UEFI"}}),
         Outcome::did_not_stick,
         {"BootSourceOverrideEnabled", "BootSourceOverrideTarget", "BootNext"}},
        {"no Boot read back",
         once,
         json::object(),
         Outcome::did_not_stick,
         {"BootSourceOverrideEnabled", "BootSourceOverrideTarget", "BootNext", "BootSourceOverrideMode"}},
    };
    // A mode that changed by itself counts too: with the override in place but "UEFI" now
    // "Legacy", the change did not stick.
    for (const auto& c : cases) {
        const Verdict result = read_back(c.plan, c.read_back);
        EXPECT_EQ(outcome_name(result.outcome), outcome_name(c.outcome)) << c.name;
        EXPECT_EQ(result.differs, c.differs) << c.name;
    }
}

}  // namespace
