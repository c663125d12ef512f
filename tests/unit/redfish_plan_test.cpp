// Where a boot change goes on a Redfish BMC and what it sends: over the
// trees captured from real BMCs, and small fixtures for what they lack.

#include "client/redfish/plan.hpp"

#include <gtest/gtest.h>

#include "support/bmc_mockups.hpp"
#include "support/error_of.hpp"

using namespace torvane;
using namespace torvane::redfish;
using json = nlohmann::ordered_json;
using testing_support::error_of;

namespace {

// What a plan reads of a captured tree: the system, its settings object,
// each BootOrder place's UefiDevicePath.
struct Read {
    json system;
    // Empty where the system links to no settings object; the plan then has only the system to
    // work with.
    std::optional<json> settings;
    // Runs parallel to BootOrder: entry i is the path of the option at place i, or empty where
    // that option has none.
    std::vector<std::string> paths;
};

Read read_tree(const std::string& tree, const std::string& system_path) {
    Read read{testing_support::mockup_resource(tree, system_path), std::nullopt, {}};
    // The link is taken from the system as captured, so a tree decides for itself whether a
    // settings object takes part.
    if (const auto link = settings_object_of(read.system)) {
        read.settings = testing_support::mockup_resource(tree, *link);
    }
    // The collection may list its options in another order than BootOrder does, so the paths are
    // first stored by reference and then put in line.
    std::map<std::string, std::string> paths;
    const json options = testing_support::mockup_resource(tree, read.system["Boot"]["BootOptions"]["@odata.id"]);
    for (const json& link : options["Members"]) {
        const json option = testing_support::mockup_resource(tree, link["@odata.id"]);
        // An option without a path is stored with an empty one, so a plan that needs the path can
        // refuse instead of failing on the lookup.
        paths[option["BootOptionReference"]] = option.value("UefiDevicePath", "");
    }
    for (const json& reference : read.system["Boot"]["BootOrder"]) {
        // A reference that no option answers to gives an empty path through the map's operator[],
        // which keeps the list as long as BootOrder.
        read.paths.push_back(paths[reference.get<std::string>()]);
    }
    return read;
}

// These requests are defined above the tables that use them, because objects in one file are
// initialised in the order they are written.
const BootRequest persistent{.persistent = true};
// The default request is the one-time change of the device at a position.
const BootRequest once{};
// A named target takes the place of a position, which is why the rows for the captured trees that
// use it give no positions.
BootRequest target(std::string name) { return {.persistent = false, .target = std::move(name)}; }

struct Row {
    const char* name;
    // Places counted from 0 in the system's BootOrder, in the order wanted. {11, 1} puts the
    // twelfth option first and the second one next; the rest follow as they were.
    std::vector<std::size_t> positions;
    BootRequest request;
    // The plan: its body's Boot (for a persistent change, the start of the
    // BootOrder it sends), or the refusal's words.
    json boot;
    // Words here make the row one that must be refused; its boot is then null and is not looked
    // at.
    std::string refusal = "";
    Resource resource = Resource::system;
    // The words for when a pending change takes effect. They also settle where it lands: empty
    // means applied, anything else pending.
    std::string applies = "";  // "": applied
    // False where the change asked for is the state already there. The plan still has its body, so
    // the order can be checked the same way.
    bool changes = true;
};

void check(const Row& row, const json& system, const std::optional<json>& settings,
           const std::vector<std::string>& paths) {
    if (!row.refusal.empty()) {
        // The refusal has to come from planning itself, before there is a body that could be sent.
        const std::string message = error_of([&] { plan_for(system, settings, row.positions, row.request, paths); });
        EXPECT_NE(message.find(row.refusal), std::string::npos) << row.name << ": " << message;
        // Besides its reason, a refusal tells the operator that nothing was changed or sent.
        EXPECT_NE(message.find("nothing was"), std::string::npos) << row.name << ": " << message;
        return;
    }
    const Plan plan = plan_for(system, settings, row.positions, row.request, paths);
    EXPECT_EQ(plan.resource, row.resource) << row.name;
    EXPECT_EQ(plan.lands, row.applies.empty() ? Lands::applied : Lands::pending) << row.name;
    EXPECT_EQ(plan.applies, row.applies) << row.name;
    EXPECT_EQ(plan.changes, row.changes) << row.name;
    const json& sent = plan.body["Boot"];
    if (row.request.persistent) {
        const json& order = sent["BootOrder"];
        // A persistent change sends the order and nothing else of Boot, so it cannot disturb an
        // override that is already set.
        ASSERT_EQ(sent.size(), 1u) << row.name;
        // Only the start is compared, as far as the row spells it out, so a row need not repeat a
        // long captured order. The size check that follows catches a reference lost or added
        // further down.
        EXPECT_EQ(json(std::vector<json>(order.begin(), order.begin() + row.boot.size())), row.boot) << row.name;
        // Every reference as read, each once.
        EXPECT_EQ(order.size(), system["Boot"]["BootOrder"].size()) << row.name;
        // What is expected on reading back is the order that was sent, and this is what the
        // outcome is later judged by.
        EXPECT_EQ(plan.expected, (json{{"BootOrder", order}})) << row.name;
    } else {
        // A one-time change is compared whole, so an extra member, such as a mode that should have
        // stayed out, fails the row.
        EXPECT_EQ(sent, row.boot) << row.name;
    }
}

// Each captured tree's system, and the changes asked of it.
const std::string mode = "BootSourceOverrideMode";
// Each tree's name leads to the path of its system and the rows tried on it. The trees differ in
// what they take: bmc-a a BootNext, bmc-b a device path, bmc-c the override in its settings
// object, bmc-d there only the order. In bmc-b position 4 moves Boot0002 from the fifth place to
// the front, and the other four keep their order.
const std::map<std::string, std::pair<std::string, std::vector<Row>>> trees = {
    {"bmc-a",
     {"/redfish/v1/Systems/1",
      {
          {"persistent", {1}, persistent, {"Boot001A", "Boot0019", "Boot001B"}},
          {"persistent, first already", {0}, persistent, {"Boot0019", "Boot001A"}, "", Resource::system, "", false},
          {"--order", {11, 1}, persistent, {"Boot0018", "Boot001A", "Boot0019", "Boot001B"}},
          {"once: UefiBootNext, the mode along",
           {1},
           once,
           {{"BootSourceOverrideEnabled", "Once"},
            {"BootSourceOverrideTarget", "UefiBootNext"},
            {"BootNext", "Boot001A"},
            {mode, "UEFI"}}},
          {"--target in any case, the BMC's spelling",
           {},
           target("pxe"),
           {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}, {mode, "UEFI"}}},
          {"--target not allowed",
           {},
           target("Recovery"),
           nullptr,
           "the system allows Pxe, Floppy, Cd, Usb, Hdd, BiosSetup, UsbCd, UefiHttp"},
          {"--target a device's target", {}, target("UefiBootNext"), nullptr, "--target \"UefiBootNext\""},
      }}},
    {"bmc-b",
     {"/redfish/v1/Systems/System.Main.1",
      {
          {"persistent", {4}, persistent, {"Boot0002", "Boot0000", "Boot0001", "Boot0003", "Boot0004"}},
          {"once: UefiTarget and the option's path",
           {1},
           once,
           {{"BootSourceOverrideEnabled", "Once"},
            {"BootSourceOverrideTarget", "UefiTarget"},
            {"UefiTargetBootSourceOverride",
             "HD(1,GPT,6634D938-1211-4F7A-89C6-A35A60BE1E4A,0x800,0x219800)/\\EFI\\os\\shimx64.efi"},
            {mode, "UEFI"}}},
          {"--target",
           {},
           target("SDCard"),
           {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "SDCard"}, {mode, "UEFI"}}},
          {"--target not allowed", {}, target("Usb"), nullptr, "Pxe, Floppy, Cd, Hdd, BiosSetup, Utilities, SDCard"},
      }}},
    {"bmc-c",
     {"/redfish/v1/Systems/Host",
      {
          {"persistent, pending",
           {2},
           persistent,
           {"Boot000A", "Boot0026", "Boot000B"},
           "",
           Resource::settings_object,
           "next reset"},
          // The object carries the override and its allowable values;
          // the mode reads null: it stays out.
          {"once, pending",
           {5},
           once,
           {{"BootSourceOverrideEnabled", "Once"},
            {"BootSourceOverrideTarget", "UefiBootNext"},
            {"BootNext", "Boot0003"}},
           "",
           Resource::settings_object,
           "next reset"},
          {"--target from the object's list",
           {},
           target("UefiShell"),
           {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "UefiShell"}},
           "",
           Resource::settings_object,
           "next reset"},
      }}},
    {"bmc-d",
     {"/redfish/v1/Systems/1",
      {
          {"persistent, pending OnReset",
           {1},
           persistent,
           {"Boot0002", "Boot0003"},
           "",
           Resource::settings_object,
           "OnReset"},
          {"persistent, first already",
           {0},
           persistent,
           {"Boot0003", "Boot0002"},
           "",
           Resource::settings_object,
           "OnReset",
           false},
          // The object holds only the order: the override is the system's.
          {"once on the system",
           {0},
           once,
           {{"BootSourceOverrideEnabled", "Once"},
            {"BootSourceOverrideTarget", "UefiTarget"},
            {"UefiTargetBootSourceOverride", "VenHw_B2AD3248_4F72_4950_A966_CFE5062DB83A_05000000"},
            {mode, "UEFI"}}},
          {"--target",
           {},
           target("hdd"),
           {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Hdd"}, {mode, "UEFI"}}},
          {"--target not allowed",
           {},
           target("Floppy"),
           nullptr,
           "the system allows Pxe, Cd, Usb, Hdd, BiosSetup, Diags;"},
      }}},
};

TEST(RedfishPlan, EachChangeWhereTheCapturedBmcTakesIt) {
    for (const auto& [tree, fixture] : trees) {
        if (const auto missing = testing_support::mockup_missing(tree)) {
            // Skipping returns from the test, so the first tree that is absent ends the run over
            // the ones after it as well.
            GTEST_SKIP() << *missing;
        }
        // One reading serves all rows of a tree; the plans work on it without changing it, so the
        // rows do not depend on each other.
        const Read read = read_tree(tree, fixture.first);
        for (const Row& row : fixture.second) {
            // The checks fail inside a shared function, and row names repeat between trees, so the
            // tree's name is added to each failure.
            SCOPED_TRACE(tree);
            check(row, read.system, read.settings, read.paths);
        }
    }
}

// Builds the smallest system a plan can work on. The link goes in as given, even when malformed,
// so that tests can pass a string or a null "@odata.id".
json system_with(json boot, json settings_link = nullptr) {
    json system = {{"@odata.id", "/redfish/v1/Systems/1"}, {"Boot", std::move(boot)}};
    // Null stands for a system without a settings object: the member is left out, not written as
    // null.
    if (!settings_link.is_null()) {
        system["@Redfish.Settings"] = std::move(settings_link);
    }
    return system;
}

// The common order of the small fixtures, so position 0 is Boot0001, 1 is Boot0002 and 2 is
// Boot0003.
const json order = {"Boot0001", "Boot0002", "Boot0003"};
// No apply times are listed, so plans made with this link wait for the "next reset" and ask for no
// time in their body.
const json settings_link = {{"SettingsObject", {{"@odata.id", "/redfish/v1/Systems/1/Settings"}}}};

// A pending order is the one a persistent change starts from, and the one
// that says whether it is so already.
TEST(RedfishPlan, APendingOrderIsPlannedFrom) {
    const json system = system_with({{"BootOrder", order}}, settings_link);
    // The pending order already differs from the system's, so a plan built from the wrong one of
    // the two shows in the result.
    const json settings = {{"Boot", {{"BootOrder", {"Boot0003", "Boot0001", "Boot0002"}}}}};
    const json short_settings = {{"Boot", {{"BootOrder", {"Boot0001", "Boot0002"}}}}};
    // A settings object that has a Boot but no order in it; the plan then starts from the system's
    // own order.
    const json no_order = {{"Boot", {{"BootSourceOverrideMode", "UEFI"}}}};
    const struct {
        const char* name;
        json settings;
        // Positions point into the system's order, and the device found there is moved in the
        // pending one. Position 1 is Boot0002; moved to the front of Boot0003, Boot0001, Boot0002
        // it gives Boot0002, Boot0003, Boot0001.
        std::vector<std::size_t> positions;
        json sent;  // null: refused
        // Judged against the pending order. Boot0001 is first on the system now, yet asking for it
        // is still a change, because Boot0003 would come first after the reset.
        bool changes;
    } cases[] = {
        {"moved in the pending order", settings, {1}, {"Boot0002", "Boot0003", "Boot0001"}, true},
        {"first in the pending order already", settings, {2}, {"Boot0003", "Boot0001", "Boot0002"}, false},
        {"first now, not pending", settings, {0}, {"Boot0001", "Boot0003", "Boot0002"}, true},
        {"--order as pending already", settings, {2, 0}, {"Boot0003", "Boot0001", "Boot0002"}, false},
        {"the object holds no order", no_order, {2}, {"Boot0003", "Boot0001", "Boot0002"}, true},
        {"pending leaves one out", short_settings, {2}, nullptr, false},
    };
    for (const auto& c : cases) {
        if (c.sent.is_null()) {
            // Boot0003 can be picked from the system's order but is not in the pending one.
            // Sending a list with it added or with it missing would both be a guess, so the plan
            // refuses and names it.
            EXPECT_NE(error_of([&] {
                          plan_for(system, c.settings, c.positions, persistent, {});
                      }).find("leaves out \"Boot0003\"; nothing was changed"),
                      std::string::npos)
                << c.name;
            continue;
        }
        const Plan plan = plan_for(system, c.settings, c.positions, persistent, {});
        // The whole body is compared, which also shows that no apply time is asked for when the
        // link lists none.
        EXPECT_EQ(plan.body, (json{{"Boot", {{"BootOrder", c.sent}}}})) << c.name;
        EXPECT_EQ(plan.changes, c.changes) << c.name;
        // Even where the order came from the system, the change goes to the settings object,
        // because the system links to one.
        EXPECT_EQ(plan.resource, Resource::settings_object) << c.name;
    }
}

json boot_with(const json& more) {
    json boot = {{"BootOrder", order}};
    // Members given by the row are added to the order, or replace a member of the same name.
    boot.update(more);
    return boot;
}

// Works on a copy, so the constants below can be extended in one row without changing another.
json plus(json object, const json& more) {
    object.update(more);
    return object;
}

// An empty object and not null, because merging accepts only an object.
const json none = json::object();
// What a one-time boot of position 1 sends where BootNext can be used. It serves both as the state
// a system is already in and as the body expected of a plan.
const json set_once = {{"BootSourceOverrideEnabled", "Once"},
                       {"BootSourceOverrideTarget", "UefiBootNext"},
                       {"BootNext", "Boot0002"}};

// The one-time overrides asked of a system whose Boot is `boot`.
const struct OverrideRow {
    const char* name;
    json boot;
    // A place in the common order. It is passed with a named target as well, and there the name
    // decides.
    std::size_t position;
    BootRequest request;
    // The complete Boot of the body. The mode is part of it only where the system shows one and
    // its list, if there is one, contains it: "Legacy" goes along with "UEFI, Legacy" but stays
    // out with "UEFI" alone or an empty list.
    json sent;  // null: refused with `refusal`
    // False only when the override in place is the same in full. "Continuous" with the same target
    // and device is still a change, because it would not end after one boot.
    bool changes = true;
    // The refusals name what the system does allow. A target listed twice is named once: "None,
    // Pxe, Pxe, Hdd" reads "None, Pxe, Hdd".
    std::string refusal = "";
} override_rows[] = {
    {"the same one again", boot_with(set_once), 1, once, set_once, false},
    {"another device",
     boot_with(set_once),
     0,
     once,
     {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "UefiBootNext"}, {"BootNext", "Boot0001"}}},
    {"continuous is not once",
     boot_with({{"BootSourceOverrideEnabled", "Continuous"},
                {"BootSourceOverrideTarget", "UefiBootNext"},
                {"BootNext", "Boot0002"}}),
     1, once, set_once},
    {"the same target again",
     boot_with({{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}}),
     0,
     target("Pxe"),
     {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}},
     false},
    {"a standard target where none is listed",
     boot_with(none),
     0,
     target("usb"),
     {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Usb"}}},
    {"no standard target", boot_with(none), 0, target("Network"), nullptr, true,
     "the standard targets are Pxe, Floppy, Cd, Usb"},
    {"no target listed but a device's",
     boot_with({{"BootSourceOverrideTarget@Redfish.AllowableValues", {"None", "UefiTarget"}}}), 0, target("Pxe"),
     nullptr, true, "--target \"Pxe\": the system allows none; nothing was sent"},
    {"the mode listed",
     boot_with({{"BootSourceOverrideMode", "Legacy"},
                {"BootSourceOverrideMode@Redfish.AllowableValues", {"UEFI", "Legacy"}}}),
     1, once, plus(set_once, {{"BootSourceOverrideMode", "Legacy"}})},
    {"the mode not listed",
     boot_with({{"BootSourceOverrideMode", "Legacy"}, {"BootSourceOverrideMode@Redfish.AllowableValues", {"UEFI"}}}), 1,
     once, set_once},
    {"the mode cannot be written",
     boot_with({{"BootSourceOverrideMode", "UEFI"}, {"BootSourceOverrideMode@Redfish.AllowableValues", json::array()}}),
     1, once, set_once},
    {"the mode null", boot_with({{"BootSourceOverrideMode", nullptr}}), 1, once, set_once},
    {"once not allowed", boot_with({{"BootSourceOverrideEnabled@Redfish.AllowableValues", {"Disabled", "Continuous"}}}),
     1, once, nullptr, true, "BootSourceOverrideEnabled allows Disabled, Continuous"},
    {"UefiTarget without a path",
     boot_with({{"BootSourceOverrideTarget@Redfish.AllowableValues", {"None", "Pxe", "UefiTarget"}}}), 1, once, nullptr,
     true, "UefiTarget needs the option's UefiDevicePath, which \"Boot0002\" lacks"},
    {"neither", boot_with({{"BootSourceOverrideTarget@Redfish.AllowableValues", {"None", "Pxe", "Pxe", "Hdd"}}}), 2,
     once, nullptr, true, "allows None, Pxe, Hdd, neither UefiBootNext nor UefiTarget"},
    {"--target for good", boot_with(none), 0, BootRequest{.persistent = true, .target = "Pxe"}, nullptr, true,
     "leave out --persist"},
};

// The one-time override: the same one again sends nothing; its mode goes
// along only as the system allows it; what the system allows, or not.
TEST(RedfishPlan, TheOverrideAsTheSystemAdvertisesIt) {
    // The middle path is empty on purpose: position 1, Boot0002, is the device that UefiTarget
    // cannot be used for. The others have a path, so the row refused at position 2 fails for its
    // targets and not for want of one.
    const std::vector<std::string> paths = {"PciRoot(0x0)/Pci(0x1C,0x0)", "", "HD(1,GPT,7A)"};
    for (const OverrideRow& c : override_rows) {
        const json system = system_with(c.boot);
        if (c.sent.is_null()) {
            // No settings object is passed, so these rows show the system's own lists deciding.
            const std::string message = error_of(
                [&] { plan_for(system, std::nullopt, {c.position}, c.request, paths); });
            EXPECT_NE(message.find(c.refusal), std::string::npos) << c.name << ": " << message;
            // A refused row has no plan to compare.
            continue;
        }
        const Plan plan = plan_for(system, std::nullopt, {c.position}, c.request, paths);
        // Comparing the whole body shows that a mode which cannot be written is left out, not sent
        // as null.
        EXPECT_EQ(plan.body, (json{{"Boot", c.sent}})) << c.name;
        EXPECT_EQ(plan.changes, c.changes) << c.name;
        // The read-back compares the mode as read, sent or not.
        EXPECT_EQ(plan.expected.value("BootSourceOverrideMode", json(nullptr)),
                  c.boot.value("BootSourceOverrideMode", json(nullptr)))
            << c.name;
    }
}

TEST(RedfishPlan, TheSettingsObjectWhereTheSystemOrARefusalNamesIt) {
    // The function gives back the link's path as text; reading the object behind it is left to the
    // caller.
    const std::string link = "/redfish/v1/Systems/1/Settings";
    // An error answer can carry the settings link too. The function looks only for that member and
    // does not ask what kind of resource it has, so a refused change can lead to the place that
    // takes it.
    const json refusal = {{"error", {{"code", "Base.1.8.GeneralError"}, {"@Message.ExtendedInfo", json::array()}}},
                          {"@Redfish.Settings", {{"SettingsObject", {{"@odata.id", link}}}}}};
    const struct {
        json resource;
        // Empty where there is no usable link. A null "@odata.id", a plain string in place of the
        // object, or an array as the whole resource are treated alike and raise no error.
        std::optional<std::string> link;
    } cases[] = {
        {system_with({{"BootOrder", order}}, settings_link), link},
        {refusal, link},
        {system_with({{"BootOrder", order}}), std::nullopt},
        {system_with({{"BootOrder", order}}, {{"SettingsObject", {{"@odata.id", nullptr}}}}), std::nullopt},
        {system_with({{"BootOrder", order}}, "Settings"), std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_object_of(c.resource), c.link) << c.resource;
    }
}

TEST(RedfishPlan, TheApplyTimeIsTheSettingsObjects) {
    const struct {
        // Null leaves the member out of the link, while an empty array is written into it; the two
        // must lead to the same plan.
        json times;  // null: none listed
        // With nothing listed the words are "next reset". A single time is taken as it is; of
        // several, OnReset is chosen wherever it stands in the list, else the first.
        std::string applies;
        // A time is asked for only where the object offers a choice. With one time listed there is
        // nothing to choose, so the body stays without the member.
        json asked;  // the body's @Redfish.SettingsApplyTime; null: none
    } cases[] = {
        {nullptr, "next reset", nullptr},
        {json::array(), "next reset", nullptr},
        {{"OnReset"}, "OnReset", nullptr},
        {{"AtMaintenanceWindowStart"}, "AtMaintenanceWindowStart", nullptr},
        {{"Immediate", "AtMaintenanceWindowStart", "OnReset"}, "OnReset", {{"ApplyTime", "OnReset"}}},
        {{"AtMaintenanceWindowStart", "InMaintenanceWindowOnReset"},
         "AtMaintenanceWindowStart",
         {{"ApplyTime", "AtMaintenanceWindowStart"}}},
    };
    for (const auto& c : cases) {
        // The shared link is copied, so the times of one row do not stay behind for the next.
        json link = settings_link;
        if (!c.times.is_null()) {
            link["SupportedApplyTimes"] = c.times;
        }
        // The object's content is not passed, only its link on the system. That is enough for the
        // apply time, and the order is then taken from the system.
        const Plan plan = plan_for(system_with({{"BootOrder", order}}, link), std::nullopt, {1}, persistent, {});
        EXPECT_EQ(plan.applies, c.applies) << c.times;
        // A body without the member reads as null here and so matches a row that asks for no time.
        EXPECT_EQ(plan.body.value("@Redfish.SettingsApplyTime", json(nullptr)), c.asked) << c.times;
    }
}

}  // namespace
