// The Redfish client's pure steps: the plan of a change, the links it
// follows and the one line it makes of a refusal.

#include "client/redfish/redfish_api.hpp"

#include <gtest/gtest.h>

#include "support/error_of.hpp"

using namespace torvane;
using namespace torvane::redfish;
using testing_support::error_of;

namespace {

const std::vector<std::string> order = {"Boot0009", "Boot000A", "Boot0000"};
const std::vector<std::string> paths = {"PciRoot(0x0)/Pci(0x1C,0x0)", "", "HD(1,GPT,7A)/File(\\EFI\\boot.efi)"};
using Targets = std::optional<std::vector<std::string>>;

TEST(RedfishPlan, PersistentMovesTheReferenceChosenAsRead) {
    const BootState state{order, paths, std::nullopt};
    const std::vector<std::string> whole = {"Boot0000", "Boot000A"};
    const struct {
        std::vector<std::size_t> positions;
        ChangeRequest request;
        json sent_order;  // null: nothing sent
        bool changes;
    } cases[] = {
        {{2}, {.persistent = true}, {"Boot0000", "Boot0009", "Boot000A"}, true},
        {{1}, {.persistent = true, .device_id = "Boot000A"}, {"Boot000A", "Boot0009", "Boot0000"}, true},
        // First already: sent as it is when chosen in the dialog, not when named.
        {{0}, {.persistent = true}, {"Boot0009", "Boot000A", "Boot0000"}, false},
        {{0}, {.persistent = true, .device = "PXE"}, nullptr, false},
        {{2}, {.persistent = true, .check = true}, nullptr, true},
        // --order: the references it lists first, the rest as they were;
        // nothing sent when BootOrder starts so already.
        {{2, 1}, {.persistent = true, .order = whole}, {"Boot0000", "Boot000A", "Boot0009"}, true},
        {{0, 1}, {.persistent = true, .order = {"Boot0009", "Boot000A"}}, nullptr, false},
    };
    for (const auto& c : cases) {
        const Plan plan = plan_change(state, c.positions, c.request);
        const std::string row = ::testing::PrintToString(c.positions);
        EXPECT_EQ(plan.changes, c.changes) << row;
        const bool send = change_to_send(c.request, plan.changes);
        EXPECT_EQ(send, !c.sent_order.is_null()) << row;
        if (send) {
            EXPECT_EQ(plan.body, (json{{"Boot", {{"BootOrder", c.sent_order}}}})) << row;
        }
    }
}

TEST(RedfishPlan, OneTimeTakesWhatTheSystemAllows) {
    const json boot_next = {{"BootSourceOverrideEnabled", "Once"},
                            {"BootSourceOverrideTarget", "UefiBootNext"},
                            {"BootNext", "Boot0000"}};
    const json uefi_target = {{"BootSourceOverrideEnabled", "Once"},
                              {"BootSourceOverrideTarget", "UefiTarget"},
                              {"UefiTargetBootSourceOverride", paths[2]}};
    const struct {
        const char* name;
        Targets targets;
        std::size_t position;
        json sent;  // null: refused before anything is sent
        std::string refusal;
    } cases[] = {
        {"no list", std::nullopt, 2, boot_next, ""},
        {"UefiBootNext listed", Targets({"None", "Pxe", "UefiTarget", "UefiBootNext"}), 2, boot_next, ""},
        {"UefiTarget only", Targets({"None", "Pxe", "UefiTarget"}), 2, uefi_target, ""},
        {"UefiTarget, no path", Targets({"None", "UefiTarget"}), 1, nullptr,
         "UefiTarget needs the option's UefiDevicePath"},
        {"neither", Targets({"None", "Pxe", "Hdd"}), 2, nullptr, "allows None, Pxe, Hdd, neither UefiBootNext nor"},
    };
    for (const auto& c : cases) {
        const BootState state{order, paths, c.targets};
        const ChangeRequest once{};
        if (c.sent.is_null()) {
            const std::string message = error_of([&] { plan_change(state, {c.position}, once); });
            EXPECT_NE(message.find(c.refusal), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find("nothing was sent"), std::string::npos) << c.name;
            continue;
        }
        const Plan plan = plan_change(state, {c.position}, once);
        EXPECT_EQ(plan.body, (json{{"Boot", c.sent}})) << c.name;
        EXPECT_TRUE(plan.changes && change_to_send(once, plan.changes)) << c.name;
    }
}

// The token goes to the iLO that the settings name, and nowhere else: any
// link is a plain path on it.
TEST(RedfishLinks, AreAlwaysPathsOnTheIloNamed) {
    const struct {
        std::string link, path;  // path "": refused
    } cases[] = {
        {"/redfish/v1/SessionService/Sessions/7", "/redfish/v1/SessionService/Sessions/7"},
        {"https://ilo.example/redfish/v1/SessionService/Sessions/7", "/redfish/v1/SessionService/Sessions/7"},
        {"https://elsewhere.example:8443/redfish/v1/Systems/1", "/redfish/v1/Systems/1"},
        {"http://10.0.0.1", "/"},
        {"/redfish/v1/Systems/1/BootOptions?$skip=20", "/redfish/v1/Systems/1/BootOptions?$skip=20"},
        {"//elsewhere.example/redfish/v1", ""},
        {"redfish/v1/Systems", ""},
        {"/redfish/v1/Systems/1 HTTP/1.1\r\nX: y", ""},
        {"/redfish/v1/Systems/1#frag", ""},
        {"/redfish/v1/Syst\xc3\xa9ms", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        if (c.path.empty()) {
            EXPECT_NE(error_of([&] { link_path(c.link); }).find("no path on it"), std::string::npos) << c.link;
        } else {
            EXPECT_EQ(link_path(c.link), c.path);
        }
    }
}

TEST(RedfishRefusal, OneLineOfWhatTheBmcSaid) {
    const std::string extended =
        R"({"error":{"code":"Base.1.8.GeneralError","message":"See ExtendedInfo","@Message.ExtendedInfo":[)"
        R"({"MessageId":"Base.1.8.PropertyValueNotInList","Message":"The value 'X' is not in the list."},)"
        R"({"MessageId":"Base.1.8.ResourceInUse"}]}})";
    const struct {
        Response answer;
        std::string line;
    } cases[] = {
        {{400, extended, {}},
         "status 400: Base.1.8.PropertyValueNotInList: The value 'X' is not in the list.; Base.1.8.ResourceInUse"},
        {{503, R"({"error":{"code":"Base.1.8.ServiceTemporarilyUnavailable","message":"busy"}})", {}},
         "status 503: Base.1.8.ServiceTemporarilyUnavailable: busy"},
        {{500, "<html>oops</html>", {}}, "status 500: <html>oops</html>"},
        {{401, "", {}}, "status 401"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.answer), c.line);
    }
}

}  // namespace
