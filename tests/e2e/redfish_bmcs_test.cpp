// torvane over Redfish through its three jobs against the trees captured
// from real BMCs (ilo-sim --mockup of ../shared/bmc-mockups, read in place
// and skipped where absent), and against the behaviours of real BMCs that
// ilo-sim switches on, on its built-in tree (so they run wherever the
// trees are absent). Each row: the change requests the BMC was sent (path,
// body, If-Match), what the document says of them, and the run's status.
//
// What the trees are (each folder's NOTES.md):
// - bmc-a: the order on the system; the override by UefiBootNext only, its
//   mode UEFI with no list; a reset without PushPowerButton (ActionInfo).
// - bmc-b: no ETags; the override by UefiTarget only; PushPowerButton;
//   two options named "Unavailable: os".
// - bmc-c: two systems (Host); a settings object SD holding the order and the
//   override, without apply times, the only one with allowable values (the
//   mode's: UEFI; it reads null); six options sharing one PXE name.
// - bmc-d: a settings object Pending holding only the order (OnReset); the
//   override on the system, by UefiTarget only; no PushPowerButton.
// The built-in tree: one system, Systems/1, of ilo-sim's five default
// devices (Boot0009, Boot000A, Boot000B, Boot0000, Boot000C in boot order);
// ETags of its own (a hash of what the resource shows); the override by
// UefiBootNext or UefiTarget, its mode UEFI of UEFI and Legacy; a reset that
// allows On, ForceOff, GracefulShutdown, ForceRestart and PushPowerButton;
// where switched on, a settings object Systems/1/Settings, without apply
// times, holding the order and the override.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>

#include <httplib.h>

#include "support/bmc_mockups.hpp"
#include "torvane_fixture.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::mockup_missing;
using testing_support::mockup_resource;

// The trees: where each one's system is, and the Id that ILO_SYSTEM names
// where it lists several.
struct Tree {
    std::string name, system, ilo_system;
};
const Tree trees[] = {
    {"bmc-a", "/redfish/v1/Systems/1", ""},
    {"bmc-b", "/redfish/v1/Systems/System.Main.1", ""},
    {"bmc-c", "/redfish/v1/Systems/Host", "Host"},
    {"bmc-d", "/redfish/v1/Systems/1", ""},
};
const Tree& tree_named(const std::string& name) { return *std::ranges::find(trees, name, &Tree::name); }

const std::string a_system = "/redfish/v1/Systems/1";
const std::string a_etag = R"("a0a7128477b3552049bdbf0d3286de78")";
const std::string b_system = "/redfish/v1/Systems/System.Main.1";
const std::string c_system = "/redfish/v1/Systems/Host";
const std::string c_sd = c_system + "/SD";
const std::string c_sd_etag = R"("1720574208")";
const std::string d_system = "/redfish/v1/Systems/1";
const std::string d_etag = R"("387fcecc167782f0b7edb1")";
const std::string d_pending = d_system + "/Pending";
const std::string d_pending_etag = R"("23ec95705c6528a309d")";
const std::string reset = "/Actions/ComputerSystem.Reset";

const json a_order = {"Boot0019", "Boot001A", "Boot001B", "Boot001C", "Boot001D", "Boot001E",
                      "Boot001F", "Boot0020", "Boot0021", "Boot0022", "Boot0023", "Boot0018"};
const json b_order = {"Boot0000", "Boot0001", "Boot0003", "Boot0004", "Boot0002"};
const json c_order = {"Boot0026", "Boot000B", "Boot000A", "Boot0006", "Boot0005", "Boot0003", "Boot0015",
                      "Boot0016", "Boot0017", "Boot001A", "Boot001B", "Boot001D", "Boot001E", "Boot0021",
                      "Boot0022", "Boot0025", "Boot002A", "Boot002B", "Boot002C", "Boot002D", "Boot0000"};
const std::string pxe_name = "UEFI: PXE IPv4 Maker Ethernet Network Adapter NIC-A";

const std::string sim_system = "/redfish/v1/Systems/1";
const std::string sim_settings = sim_system + "/Settings";
const json sim_order = {"Boot0009", "Boot000A", "Boot000B", "Boot0000", "Boot000C"};
// The If-Match of a change to the built-in tree: the ETag that its resource
// shows before the row's run (after those of `first`).
const std::string read_etag = "(the ETag read)";

// `order` with `reference` moved first.
json first(json order, const std::string& reference) {
    order.erase(std::ranges::find(order, json(reference)));
    order.insert(order.begin(), reference);
    return order;
}

json order_body(const json& order) { return {{"Boot", {{"BootOrder", order}}}}; }
json reset_body(const char* type) { return {{"ResetType", type}}; }

// A request that asks for a change (anything but a GET, the login and the
// logout), as the BMC received it.
struct Sent {
    std::string path;
    json body;
    std::string if_match{};
    bool operator==(const Sent&) const = default;
};
void PrintTo(const Sent& sent, std::ostream* out) {
    *out << sent.path << " " << sent.body.dump() << " If-Match: " << sent.if_match;
}

std::vector<Sent> changes_sent(const ilosim::Server& sim) {
    std::vector<Sent> sent;
    for (const ilosim::Exchange& exchange : sim.exchanges()) {
        if (exchange.method != "GET" && exchange.name != "login" && exchange.name != "logout") {
            sent.push_back({exchange.path, json::parse(exchange.body, nullptr, false), exchange.if_match});
        }
    }
    return sent;
}

// One scripted run (--json, no terminal), after the runs of `first`.
struct Row {
    std::string name{};
    std::string tree{};  // "" for the built-in tree
    std::vector<std::string> args{};
    std::function<void(ilosim::Config&)> configure = [](ilosim::Config&) {};
    // Runs before the row's own (each ends with status 0): what they send is not the row's.
    std::vector<std::vector<std::string>> first{};
    // Once they ran: what the simulator serves from then on.
    std::function<void(ilosim::Server&)> then = [](ilosim::Server&) {};
    int status = 0;
    std::vector<Sent> sent{};
    json document = json::object();  // members the document has, an object's member by member
    std::vector<std::string> absent{};
    std::string err_part{};                    // "" when standard error stays empty
    std::map<std::string, std::string> env{};  // "" unsets
    int logouts = 1;
    int sessions_left = 0;
    std::function<void(const ilosim::Server& sim, const PtyProcess& torvane)> check{};
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Every member of `expected` as `actual` has it; an object's member by member.
void expect_members(const json& actual, const json& expected, const std::string& where = "") {
    for (const auto& [name, value] : expected.items()) {
        const std::string at = where + "/" + name;
        if (!actual.is_object() || !actual.contains(name)) {
            ADD_FAILURE() << at << " is missing";
        } else if (value.is_object() && !value.empty()) {
            expect_members(actual[name], value, at);
        } else {
            EXPECT_EQ(actual[name], value) << at;
        }
    }
}

class BmcRun : public Torvane, public ::testing::WithParamInterface<Row> {
protected:
    PtyProcess::Setup redfish(const Row& row, std::vector<std::string> args) const {
        args.push_back("--json");
        PtyProcess::Setup setup = no_terminal(std::move(args));
        setup.env["ILO_API"] = "redfish";
        if (!row.tree.empty() && !tree_named(row.tree).ilo_system.empty()) {
            setup.env["ILO_SYSTEM"] = tree_named(row.tree).ilo_system;
        }
        for (const auto& [name, value] : row.env) {
            if (value.empty()) {
                setup.env.erase(name);
            } else {
                setup.env[name] = value;
            }
        }
        return setup;
    }
};

// The ETag that `path` shows now, read in a session of its own that ends
// (each path with a slash, which a BMC that redirects to one lets through).
std::string etag_now(const ilosim::Server& sim, const std::string& path) {
    httplib::SSLClient client("127.0.0.1", sim.port());
    client.set_ca_cert_path((std::string(CERT_DIR) + "/ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    const json login = {{"UserName", "Administrator"}, {"Password", password}};
    const auto session = client.Post("/redfish/v1/SessionService/Sessions/", login.dump(), "application/json");
    if (!session || session->status != 201) {
        ADD_FAILURE() << "no session to read the ETag of " << path;
        return "";
    }
    const httplib::Headers token = {{"X-Auth-Token", session->get_header_value("X-Auth-Token")}};
    const auto read = client.Get((path + "/").c_str(), token);
    client.Delete((json::parse(session->body)["@odata.id"].get<std::string>() + "/").c_str(), token);
    return read ? read->get_header_value("ETag") : "";
}

TEST_P(BmcRun, SendsWhatTheRowSays) {
    const Row& row = GetParam();
    if (!row.tree.empty()) {
        if (const auto missing = mockup_missing(row.tree)) GTEST_SKIP() << *missing;
    }
    ilosim::Config config;
    config.redfish.power_delay_ms = 50;
    if (!row.tree.empty()) config.mockup_dir = testing_support::bmc_mockups_dir + "/" + row.tree;
    row.configure(config);
    ilosim::Server& sim = start_sim(config);
    for (const std::vector<std::string>& args : row.first) {
        PtyProcess& before = run_with(redfish(row, args));
        ASSERT_EQ(before.wait(40s).status, 0) << before.err();
    }
    row.then(sim);
    std::vector<Sent> expected = row.sent;
    for (Sent& sent : expected) {
        if (sent.if_match == read_etag) sent.if_match = etag_now(sim, sent.path);
    }
    sim.reset_counters();
    PtyProcess& torvane = run_with(redfish(row, row.args));
    EXPECT_EQ(torvane.wait(60s).status, row.status) << torvane.err();
    const json document = json::parse(torvane.out(), nullptr, false);
    ASSERT_TRUE(document.is_object()) << "one document: " << torvane.out();
    expect_members(document, row.document);
    for (const std::string& name : row.absent) EXPECT_FALSE(document.contains(name)) << name << ": " << document;
    EXPECT_EQ(changes_sent(sim), expected);
    if (row.err_part.empty()) {
        EXPECT_EQ(torvane.err(), "");
    } else {
        EXPECT_NE(torvane.err().find(row.err_part), std::string::npos) << torvane.err();
    }
    EXPECT_EQ(count("logout"), row.logouts);
    EXPECT_EQ(sim.state()["redfish_sessions"], row.sessions_left);
    if (row.check) row.check(sim, torvane);
}

// The document of a failed run: its kind, and whether a change went out.
json failed(const char* kind, bool sent = false) { return {{"error", {{"kind", kind}, {"change_sent", sent}}}}; }

// The listing a tree's files make: BootOrder's references, each by its
// option's DisplayName; the power state and the override as the system has them.
json listing_of(const Tree& tree) {
    const json system = mockup_resource(tree.name, tree.system);
    const json& boot = system["Boot"];
    std::map<std::string, json> names;
    const json options = mockup_resource(tree.name, boot["BootOptions"]["@odata.id"].get<std::string>());
    for (const json& link : options["Members"]) {
        const json option = mockup_resource(tree.name, link["@odata.id"].get<std::string>());
        names.try_emplace(option["BootOptionReference"].get<std::string>(), option["DisplayName"]);
    }
    json devices = json::array();
    for (const json& reference : boot["BootOrder"]) {
        devices.push_back({{"device", names.at(reference.get<std::string>())}, {"id", reference}});
    }
    return {{"action", "get_boot_order"},
            {"boot_devices", devices},
            {"power_state", system["PowerState"]},
            {"boot_override",
             {{"enabled", boot["BootSourceOverrideEnabled"]},
              {"target", boot["BootSourceOverrideTarget"]},
              {"device", nullptr}}},
            {"api", "redfish"}};
}

// The listing of the built-in tree: its devices in boot order, the power
// on, no override.
json sim_listing() {
    json devices = json::array();
    for (const json& entry : ilosim::default_boot_devices()) {
        devices.push_back({{"device", entry["device"]}, {"id", entry["id"]}});
    }
    return {{"action", "get_boot_order"},
            {"boot_devices", devices},
            {"power_state", "On"},
            {"boot_override", {{"enabled", "Disabled"}, {"target", "None"}, {"device", nullptr}}},
            {"api", "redfish"}};
}

// The listing of the built-in tree, its options read in `boot_options`
// requests of their collection and `boot_option` of single members.
std::function<void(const ilosim::Server&, const PtyProcess&)> listed(int boot_options, int boot_option) {
    return [=](const ilosim::Server& sim, const PtyProcess& torvane) {
        EXPECT_EQ(json::parse(torvane.out()), sim_listing());
        EXPECT_EQ(sim.count("boot_options"), boot_options);
        EXPECT_EQ(sim.count("boot_option"), boot_option);
    };
}

class EachTree : public BmcRun {};

// The listing: names in BootOrder's order (never the collection's), the
// override and the power state as read, on one connection in as few requests
// as $expand allows: the root, the login, the systems, the system (and its
// settings object), the options, the logout.
TEST_P(EachTree, ListsInBootOrder) {
    const Tree& tree = tree_named(GetParam().tree);
    if (const auto missing = mockup_missing(tree.name)) GTEST_SKIP() << *missing;
    ilosim::Config config;
    config.mockup_dir = testing_support::bmc_mockups_dir + "/" + tree.name;
    ilosim::Server& sim = start_sim(config);
    PtyProcess& torvane = run_with(redfish(GetParam(), {"-a", "get_boot_order"}));
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    EXPECT_EQ(json::parse(torvane.out()), listing_of(tree));
    const bool settings = mockup_resource(tree.name, tree.system)["@Redfish.Settings"].is_object();
    EXPECT_EQ(sim.exchanges().size(), settings ? 7u : 6u);
    EXPECT_EQ(sim.count("boot_options"), 1);
    EXPECT_EQ(sim.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Trees, EachTree,
                         ::testing::Values(Row{.name = "bmc_a", .tree = "bmc-a"}, Row{.name = "bmc_b", .tree = "bmc-b"},
                                           Row{.name = "bmc_c", .tree = "bmc-c"},
                                           Row{.name = "bmc_d", .tree = "bmc-d"}),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

const std::vector<std::string> off_first = {"-a", "press_power_button", "--power-state", "off", "--verify"};

// The three jobs on each tree.
const Row tree_rows[] = {
    // bmc-a: everything on the system.
    Row{.name = "APersistentOnTheSystem",
        .tree = "bmc-a",
        .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0018", "--verify"},
        .sent = {{a_system, order_body(first(a_order, "Boot0018")), a_etag}},
        .document = {{"changed", true}, {"outcome", "applied"}, {"applies", "now"}, {"verified", true}}},
    Row{.name = "AOneTimeByBootNextWithTheModeAsRead",
        .tree = "bmc-a",
        .args = {"-a", "set_boot_order", "--device-id", "Boot001A", "--verify"},
        .sent = {{a_system,
                  {{"Boot",
                    {{"BootSourceOverrideEnabled", "Once"},
                     {"BootSourceOverrideTarget", "UefiBootNext"},
                     {"BootNext", "Boot001A"},
                     {"BootSourceOverrideMode", "UEFI"}}}},
                  a_etag}},
        .document = {{"mode", "one-time"}, {"changed", true}, {"outcome", "applied"}, {"verified", true}}},
    Row{.name = "AOneTimeRepeatedSendsNothing",
        .tree = "bmc-a",
        .args = {"-a", "set_boot_order", "--device-id", "Boot001A"},
        .first = {{"-a", "set_boot_order", "--device-id", "Boot001A"}},
        .document = {{"changed", false}},
        .absent = {"outcome"}},
    Row{.name = "ATargetAllowed",
        .tree = "bmc-a",
        .args = {"-a", "set_boot_order", "--target", "Pxe", "--verify"},
        .sent = {{a_system,
                  {{"Boot",
                    {{"BootSourceOverrideEnabled", "Once"},
                     {"BootSourceOverrideTarget", "Pxe"},
                     {"BootSourceOverrideMode", "UEFI"}}}},
                  a_etag}},
        .document = {{"target", "Pxe"}, {"changed", true}, {"outcome", "applied"}, {"verified", true}},
        .absent = {"device", "id"}},
    Row{.name = "APowerOffByGracefulShutdown",
        .tree = "bmc-a",
        .args = off_first,
        .sent = {{a_system + reset, reset_body("GracefulShutdown")}},
        .document = {{"pressed", true},
                     {"reset_type", "GracefulShutdown"},
                     {"power_state", {{"before", "On"}, {"after", "Off"}}},
                     {"verified", true}}},
    Row{.name = "APowerOnByOn",
        .tree = "bmc-a",
        .args = {"-a", "press_power_button", "--power-state", "on", "--verify"},
        .first = {off_first},
        .sent = {{a_system + reset, reset_body("On")}},
        .document = {{"reset_type", "On"}, {"power_state", {{"before", "Off"}, {"after", "On"}}}, {"verified", true}}},
    Row{.name = "APowerOnAlreadySendsNothing",
        .tree = "bmc-a",
        .args = {"-a", "press_power_button", "--power-state", "on", "--verify"},
        .document = {{"pressed", false}, {"changed", false}, {"verified", true}}},
    Row{.name = "APressRefusedWithoutAButton",
        .tree = "bmc-a",
        .args = {"-a", "press_power_button"},
        .status = 1,
        .document = failed("answer"),
        .err_part = "the BMC offers no PushPowerButton: its reset allows On, ForceOff, GracefulShutdown, "
                    "GracefulRestart, ForceRestart, Nmi, ForceOn, PowerCycle; nothing was sent"},
    Row{.name = "AHoldWhenOn",
        .tree = "bmc-a",
        .args = {"-a", "press_power_button", "--hold", "--verify"},
        .sent = {{a_system + reset, reset_body("ForceOff")}},
        .document = {{"reset_type", "ForceOff"},
                     {"hold", true},
                     {"power_state", {{"before", "On"}, {"after", "Off"}}},
                     {"verified", true}}},
    Row{.name = "AHoldWhenOffSendsNothing",
        .tree = "bmc-a",
        .args = {"-a", "press_power_button", "--hold"},
        .first = {off_first},
        .document = {{"pressed", false}, {"changed", false}, {"power_state", {{"before", "Off"}}}}},

    // bmc-b: no ETags, UefiTarget, a button, a name twice.
    Row{.name = "BPersistentWithoutAnETag",
        .tree = "bmc-b",
        .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0002", "--verify"},
        .sent = {{b_system, order_body(first(b_order, "Boot0002"))}},
        .document = {{"outcome", "applied"}, {"verified", true}}},
    Row{.name = "BOneTimeByUefiTarget",
        .tree = "bmc-b",
        .args = {"-a", "set_boot_order", "--device-id", "Boot0002", "--verify"},
        .sent = {{b_system,
                  {{"Boot",
                    {{"BootSourceOverrideEnabled", "Once"},
                     {"BootSourceOverrideTarget", "UefiTarget"},
                     {"UefiTargetBootSourceOverride",
                      "PciRoot(0xB)/Pci(0x3,0x0)/Pci(0x0,0x0)/NVMe(0x1,01-CA-C7-06-E2-8E-E3-8C)/"
                      "HD(1,GPT,94E38211-E018-4486-B793-8577C6B7D036,0x800,0x100000)"},
                     {"BootSourceOverrideMode", "UEFI"}}}}}},
        .document = {{"outcome", "applied"}, {"verified", true}}},
    Row{.name = "BOneTimeByUefiTargetRepeatedSendsNothing",
        .tree = "bmc-b",
        .args = {"-a", "set_boot_order", "--device-id", "Boot0002"},
        .first = {{"-a", "set_boot_order", "--device-id", "Boot0002"}},
        .document = {{"changed", false}},
        .absent = {"outcome"}},
    Row{.name = "BSharedNameRefused",
        .tree = "bmc-b",
        .args = {"-a", "set_boot_order", "--device", "Unavailable: os"},
        .status = 1,
        .document = failed("usage"),
        .err_part = "--device \"Unavailable: os\": 2 boot devices have that name; nothing was changed; name one "
                    "with --device-id: Boot0001, Boot0004"},
    Row{.name = "BTargetRefusedNamingThoseAllowed",
        .tree = "bmc-b",
        .args = {"-a", "set_boot_order", "--target", "Usb"},
        .status = 1,
        .document = failed("usage"),
        .err_part = "--target \"Usb\": the system allows Pxe, Floppy, Cd, Hdd, BiosSetup, Utilities, SDCard, "
                    "UefiHttp; nothing was sent"},
    Row{.name = "BPowerOffByTheButton",
        .tree = "bmc-b",
        .args = off_first,
        .sent = {{b_system + reset, reset_body("PushPowerButton")}},
        .document = {{"reset_type", "PushPowerButton"}, {"power_state", {{"after", "Off"}}}, {"verified", true}}},
    Row{.name = "BPressByTheButton",
        .tree = "bmc-b",
        .args = {"-a", "press_power_button", "--verify"},
        .sent = {{b_system + reset, reset_body("PushPowerButton")}},
        .document = {{"pressed", true}, {"power_state", {{"before", "On"}, {"after", "Off"}}}, {"verified", true}}},

    // bmc-c: everything in its settings object, pending.
    Row{.name = "CPersistentPending",
        .tree = "bmc-c",
        .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0000", "--verify"},
        .sent = {{c_sd, order_body(first(c_order, "Boot0000")), c_sd_etag}},
        .document = {{"outcome", "pending"}, {"applies", "next reset"}, {"verified", true}},
        .check = [](const ilosim::Server& sim,
                    const PtyProcess&) { EXPECT_EQ(sim.state()["boot_order"], c_order) << "until a reset"; }},
    // Planned from the order pending, not the current one; sent with the
    // settings object's new ETag.
    Row{.name = "CPersistentPlannedFromThePendingOrder",
        .tree = "bmc-c",
        .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0003", "--verify"},
        .first = {{"-p", "-a", "set_boot_order", "--device-id", "Boot0000"}},
        .sent = {{c_sd, order_body(first(first(c_order, "Boot0000"), "Boot0003")), R"("1720574209")"}},
        .document = {{"outcome", "pending"}, {"verified", true}},
        .check =
            [](const ilosim::Server&, const PtyProcess& torvane) {
                json after;
                const json document = json::parse(torvane.out());
                for (const json& entry : document["after"]) after.push_back(entry["id"]);
                EXPECT_EQ(after, first(first(c_order, "Boot0000"), "Boot0003"));
            }},
    Row{.name = "CPersistentPendingAlreadySendsNothing",
        .tree = "bmc-c",
        .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0000"},
        .first = {{"-p", "-a", "set_boot_order", "--device-id", "Boot0000"}},
        .document = {{"changed", false}},
        .absent = {"outcome"}},
    // The settings object carries the override: it goes there; its mode reads null and is left out.
    Row{.name = "COneTimePendingByBootNext",
        .tree = "bmc-c",
        .args = {"-a", "set_boot_order", "--device-id", "Boot0003", "--verify"},
        .sent = {{c_sd,
                  {{"Boot",
                    {{"BootSourceOverrideEnabled", "Once"},
                     {"BootSourceOverrideTarget", "UefiBootNext"},
                     {"BootNext", "Boot0003"}}}},
                  c_sd_etag}},
        .document = {{"outcome", "pending"}, {"applies", "next reset"}, {"verified", true}}},
    Row{.name = "COneTimeRepeatedSendsNothing",
        .tree = "bmc-c",
        .args = {"-a", "set_boot_order", "--device-id", "Boot0003"},
        .first = {{"-a", "set_boot_order", "--device-id", "Boot0003"}},
        .document = {{"changed", false}},
        .absent = {"outcome"}},
    Row{.name = "CTargetPendingInAnyCase",
        .tree = "bmc-c",
        .args = {"-a", "set_boot_order", "--target", "biossetup", "--verify"},  // named as the BMC spells it
        .sent = {{c_sd,
                  {{"Boot", {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "BiosSetup"}}}},
                  c_sd_etag}},
        .document = {{"target", "BiosSetup"}, {"outcome", "pending"}, {"verified", true}}},
    Row{.name = "CSixSharingANameRefused",
        .tree = "bmc-c",
        .args = {"-a", "set_boot_order", "--device", pxe_name},
        .status = 1,
        .document = failed("usage"),
        .err_part = "6 boot devices have that name; nothing was changed; name one with --device-id: Boot000B, "
                    "Boot000A, Boot001A, Boot001B, Boot0021, Boot0022"},
    Row{.name = "CPowerOffByGracefulShutdown",
        .tree = "bmc-c",
        .args = off_first,
        .sent = {{c_system + reset, reset_body("GracefulShutdown")}},
        .document = {{"reset_type", "GracefulShutdown"}, {"verified", true}}},
    Row{.name = "CHoldWhenOn",
        .tree = "bmc-c",
        .args = {"-a", "press_power_button", "--hold"},
        .sent = {{c_system + reset, reset_body("ForceOff")}},
        .document = {{"reset_type", "ForceOff"}, {"hold", true}}},
    Row{.name = "CTwoSystemsNeedIloSystem",
        .tree = "bmc-c",
        .args = {"-a", "get_boot_order"},
        .status = 1,
        .document = failed("settings"),
        .err_part = "the BMC lists 2 computer systems (Host, /redfish/v1/Systems/Accel_Baseboard_0 (not found)); set "
                    "ILO_SYSTEM to the Id of the one to act on",
        .env = {{"ILO_SYSTEM", ""}}},

    // bmc-d: the order pending in its settings object, the override on the system.
    Row{.name = "DPersistentPendingOnReset",
        .tree = "bmc-d",
        .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0002", "--verify"},
        .sent = {{d_pending, order_body({"Boot0002", "Boot0003"}), d_pending_etag}},
        .document = {{"outcome", "pending"}, {"applies", "OnReset"}, {"verified", true}}},
    // A BMC that names its settings object only in the refusal of a change
    // of the system: followed there once.
    Row{.name = "DPersistentFollowedToTheObjectTheRefusalNames",
        .tree = "bmc-d",
        .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0002", "--verify"},
        .configure =
            [](ilosim::Config& config) {
                config.redfish.settings_object_unnamed = true;
                config.redfish.name_settings_object = true;
            },
        .sent = {{d_system, order_body({"Boot0002", "Boot0003"}), d_etag},
                 {d_pending, order_body({"Boot0002", "Boot0003"}), d_pending_etag}},
        .document = {{"outcome", "pending"}, {"applies", "next reset"}, {"verified", true}}},
    Row{.name = "DOneTimeOnTheSystemByUefiTarget",
        .tree = "bmc-d",
        .args = {"-a", "set_boot_order", "--device-id", "Boot0002", "--verify"},
        .sent = {{d_system,
                  {{"Boot",
                    {{"BootSourceOverrideEnabled", "Once"},
                     {"BootSourceOverrideTarget", "UefiTarget"},
                     {"UefiTargetBootSourceOverride", "VenHw_B2AD3248_4F72_4950_A966_CFE5062DB83A_01000000"},
                     {"BootSourceOverrideMode", "UEFI"}}}},
                  d_etag}},
        .document = {{"outcome", "applied"}, {"applies", "now"}, {"verified", true}}},
    Row{.name = "DTargetOnTheSystem",
        .tree = "bmc-d",
        .args = {"-a", "set_boot_order", "--target", "Usb", "--verify"},
        .sent = {{d_system,
                  {{"Boot",
                    {{"BootSourceOverrideEnabled", "Once"},
                     {"BootSourceOverrideTarget", "Usb"},
                     {"BootSourceOverrideMode", "UEFI"}}}},
                  d_etag}},
        .document = {{"outcome", "applied"}, {"verified", true}}},
    Row{.name = "DTargetRepeatedSendsNothing",
        .tree = "bmc-d",
        .args = {"-a", "set_boot_order", "--target", "Usb"},
        .first = {{"-a", "set_boot_order", "--target", "Usb"}},
        .document = {{"changed", false}},
        .absent = {"outcome"}},
    Row{.name = "DTargetThatIsNoTargetRefused",
        .tree = "bmc-d",
        .args = {"-a", "set_boot_order", "--target", "UefiTarget"},
        .status = 1,
        .document = failed("usage"),
        .err_part = "--target \"UefiTarget\": the system allows Pxe, Cd, Usb, Hdd, BiosSetup, Diags; nothing was sent"},
    Row{.name = "DPowerOnByOn",
        .tree = "bmc-d",
        .args = {"-a", "press_power_button", "--power-state", "on", "--verify"},
        .first = {off_first},
        .sent = {{d_system + reset, reset_body("On")}},
        .document = {{"reset_type", "On"}, {"power_state", {{"before", "Off"}, {"after", "On"}}}}},
    Row{.name = "DPowerOffByGracefulShutdown",
        .tree = "bmc-d",
        .args = {"-a", "press_power_button", "--power-state", "off"},
        .sent = {{d_system + reset, reset_body("GracefulShutdown")}},
        .document = {{"pressed", true}, {"reset_type", "GracefulShutdown"}}},
};

INSTANTIATE_TEST_SUITE_P(Trees, BmcRun, ::testing::ValuesIn(tree_rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// From then on every read of the system answers it as it is now, changed
// by `edit`: what a BMC reads that the state behind it does not show.
std::function<void(ilosim::Server&)> system_reads(const std::function<void(json& system)>& edit) {
    return [=](ilosim::Server& sim) {
        json system = sim.redfish_system();
        edit(system);
        sim.set_fault("system", {.body = system.dump()});
    };
}
// The system read with its PowerState replaced (removed where `state` is discarded).
std::function<void(ilosim::Server&)> power_reads(const json& state) {
    return system_reads([=](json& system) {
        if (state.is_discarded()) {
            system.erase("PowerState");
        } else {
            system["PowerState"] = state;
        }
    });
}

// Power states that are none of On, Off, PoweringOn, PoweringOff (a
// discarded value: none shown), as a message quotes them.
const struct {
    const char* name;
    json state;
    std::string quoted;
} unknown_states[] = {
    {"Absent", json(json::value_t::discarded), "null"},
    {"Null", nullptr, "null"},
    {"LowerCase", "off", "\"off\""},
    {"Paused", "Paused", "\"Paused\""},
    {"Number", 0, "0"},
};
// The presses that depend on the power state.
const struct {
    const char* name;
    std::vector<std::string> args;
} presses_by_state[] = {
    {"On", {"--power-state", "on"}},
    {"Off", {"--power-state", "off"}},
    {"Hold", {"--hold"}},
    {"Check", {"--power-state", "on", "--check"}},
};

// On an unknown power state a press that depends on it is refused, nothing
// sent, the value quoted; a plain press goes, and --verify says it saw nothing.
std::vector<Row> unknown_power_state_rows() {
    std::vector<Row> rows;
    for (const auto& state : unknown_states) {
        for (const auto& press : presses_by_state) {
            std::vector<std::string> args = {"-a", "press_power_button"};
            args.insert(args.end(), press.args.begin(), press.args.end());
            rows.push_back({.name = std::string("PowerState") + state.name + press.name + "Refused",
                            .args = args,
                            .then = power_reads(state.state),
                            .status = 1,
                            .document = failed("answer"),
                            .err_part = "the power state reads " + state.quoted +
                                        ", which is none of On, Off, "
                                        "PoweringOn and PoweringOff"});
        }
        rows.push_back(
            {.name = std::string("PowerState") + state.name + "PressNotVerified",
             .args = {"-a", "press_power_button", "--verify"},
             .then = power_reads(state.state),
             .sent = {{sim_system + reset, reset_body("PushPowerButton")}},
             .document = {{"pressed", true},
                          {"power_state", {{"before", state.state.is_discarded() ? json(nullptr) : state.state}}}},
             .absent = {"verified"},
             .err_part = "so no change can be seen; not verified"});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(UnknownPowerStates, BmcRun, ::testing::ValuesIn(unknown_power_state_rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

json override_body(const char* device, bool mode) {
    json boot = {{"BootSourceOverrideEnabled", "Once"},
                 {"BootSourceOverrideTarget", "UefiBootNext"},
                 {"BootNext", device}};
    if (mode) boot["BootSourceOverrideMode"] = "UEFI";
    return {{"Boot", boot}};
}
const std::vector<std::string> once = {"-a", "set_boot_order", "--device-id", "Boot000A", "--verify"};
const std::vector<std::string> persist = {"-p", "-a", "set_boot_order", "--device-id", "Boot000C", "--verify"};
const json persist_body = order_body(first(sim_order, "Boot000C"));

template <typename Member>
std::function<void(ilosim::Config&)> set(Member ilosim::RedfishConfig::*member, Member value) {
    return [=](ilosim::Config& config) { config.redfish.*member = value; };
}
std::function<void(ilosim::Config&)> busy(const char* exchange, ilosim::BusyForm form) {
    return [=](ilosim::Config& config) { config.redfish.busy = {.exchange = exchange, .count = 1, .form = form}; };
}
std::function<void(ilosim::Config&)> fault(const char* exchange, const ilosim::Fault& fault) {
    return [=](ilosim::Config& config) { config.faults[exchange] = fault; };
}
std::function<void(const ilosim::Server&, const PtyProcess&)> counted(const char* exchange, int times) {
    return [=](const ilosim::Server& sim, const PtyProcess&) { EXPECT_EQ(sim.count(exchange), times) << exchange; };
}
// Every If-Match sent matches `pattern`.
std::function<void(const ilosim::Server&, const PtyProcess&)> if_match_like(const std::string& pattern) {
    return [=](const ilosim::Server& sim, const PtyProcess&) {
        for (const Sent& sent : changes_sent(sim)) {
            EXPECT_TRUE(std::regex_match(sent.if_match, std::regex(pattern))) << sent.if_match;
        }
    };
}

// The behaviours of real BMCs, each on ilo-sim's built-in tree.
const Row switch_rows[] = {
    // The override's mode: sent as read where the system would revert it,
    // left out where it allows none, and a mode that reverts all the same
    // caught by the read-back.
    Row{.name = "ModeThatRevertsUnlessSentIsSent",
        .args = once,
        .configure = set(&ilosim::RedfishConfig::mode_reverts, true),
        .sent = {{sim_system, override_body("Boot000A", true), read_etag}},
        .document = {{"outcome", "applied"}, {"verified", true}}},
    Row{.name = "ModeReadOnlyLeftOut",
        .args = once,
        .configure = set(&ilosim::RedfishConfig::mode_read_only, true),
        .sent = {{sim_system, override_body("Boot000A", false), read_etag}},
        .document = {{"outcome", "applied"}, {"verified", true}}},
    Row{.name = "ModeRevertedDidNotStick",
        .args = once,
        .configure =
            [](ilosim::Config& config) {
                config.redfish.mode_read_only = true;
                config.redfish.mode_reverts = true;
            },
        .status = 4,
        .sent = {{sim_system, override_body("Boot000A", false), read_etag}},
        .document = {{"outcome", "did_not_stick"}, {"differs", {"BootSourceOverrideMode"}}, {"verified", false}},
        .err_part = "the one-time boot read back differs (BootSourceOverrideMode)"},
    Row{.name = "ValuesRevertedAfterA200DidNotStick",
        .args = persist,
        .configure = set(&ilosim::RedfishConfig::values_revert, true),
        .status = 4,
        .sent = {{sim_system, persist_body, read_etag}},
        .document = {{"outcome", "did_not_stick"}, {"differs", {"BootOrder"}}},
        .err_part = "the boot order read back differs (BootOrder)"},
    Row{.name = "ValuesRevertedInTheSettingsObjectDidNotStick",
        .args = persist,
        .configure =
            [](ilosim::Config& config) {
                config.redfish.settings_object = true;
                config.redfish.values_revert = true;
            },
        .status = 4,
        .sent = {{sim_settings, persist_body, read_etag}},
        .document = {{"outcome", "did_not_stick"}, {"differs", {"BootOrder"}}},
        .err_part = "the boot order read back differs (BootOrder)"},

    // ETags sent back exactly as read.
    Row{.name = "WeakETagSentAsRead",
        .args = persist,
        .configure = set(&ilosim::RedfishConfig::etag_form, ilosim::EtagForm::weak),
        .sent = {{sim_system, persist_body, read_etag}},
        .check = if_match_like(R"(W/"[0-9a-f]{16}")")},
    Row{.name = "UnquotedETagSentAsRead",
        .args = persist,
        .configure = set(&ilosim::RedfishConfig::etag_form, ilosim::EtagForm::unquoted),
        .sent = {{sim_system, persist_body, read_etag}},
        .check = if_match_like("[0-9a-f]{16}")},
    // No ETag read and If-Match required (428): once more with If-Match *.
    // The system reads without its ETag, as before the run: the order is
    // seen in the state, not read back.
    Row{.name = "IfMatchRequiredSentOnceMore",
        .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot000C"},
        .configure = set(&ilosim::RedfishConfig::if_match_required, std::string("PreconditionHeaderMissing")),
        .then = system_reads([](json& system) { system.erase("@odata.etag"); }),
        .sent = {{sim_system, persist_body}, {sim_system, persist_body, "*"}},
        .document = {{"outcome", "applied"}},
        .check = [](const ilosim::Server& sim,
                    const PtyProcess&) { EXPECT_EQ(sim.state()["boot_order"], first(sim_order, "Boot000C")); }},
    // 412 twice: read and planned again once, never a third send.
    Row{.name = "StaleTwiceNeverSentAThirdTime",
        .args = persist,
        .configure = fault("set_persistent_boot", {.status = 412}),
        .status = 1,
        .sent = {{sim_system, persist_body, read_etag}, {sim_system, persist_body, read_etag}},
        .document = failed("refused", true),
        .err_part = "(412 Precondition Failed, twice); nothing was changed"},

    // Busy answers: a read and the login again after the wait asked; a
    // change never again after a 503; a full session table not at all.
    Row{.name = "BusyReadByRetryAfter",
        .args = {"-a", "get_boot_order"},
        .configure = busy("system", ilosim::BusyForm::retry_after),
        .check = counted("system", 2)},
    Row{.name = "BusyReadByMessageArgs",
        .args = {"-a", "get_boot_order"},
        .configure = busy("system", ilosim::BusyForm::message_args),
        .check = counted("system", 2)},
    Row{.name = "BusyReadByMessageId",
        .args = {"-a", "get_boot_order"},
        .configure = busy("boot_options", ilosim::BusyForm::message_id),
        .check = counted("boot_options", 2)},
    Row{.name = "BusyLoginTriedAgain",
        .args = {"-a", "get_boot_order"},
        .configure = busy("login", ilosim::BusyForm::retry_after),
        .check = counted("login", 2)},
    Row{.name = "BusyChangeNotSentAgain",
        .args = persist,
        .configure = busy("set_persistent_boot", ilosim::BusyForm::retry_after),
        .status = 1,
        .sent = {{sim_system, persist_body, read_etag}},
        .document = failed("refused", true),
        .err_part = "(a change is sent again only when the answer says nothing was done, which a busy answer does "
                    "not)"},
    Row{.name = "BusyPressNotSentAgain",
        .args = {"-a", "press_power_button"},
        .configure = busy("press_power_button", ilosim::BusyForm::message_args),
        .status = 1,
        .sent = {{sim_system + reset, reset_body("PushPowerButton")}},
        .document = failed("refused", true),
        .err_part = "Failed to press power button: status 503: Base.1.8.ServiceTemporarilyUnavailable"},
    Row{.name = "SessionTableFullAs503",
        .args = {"-a", "get_boot_order"},
        .configure = set(&ilosim::RedfishConfig::max_sessions, 0),
        .status = 1,
        .document = failed("session_limit"),
        .err_part = "the BMC has no session free",
        .logouts = 0,
        .check = counted("login", 1)},

    // Redirects: a missing trailing slash followed for every method (the
    // logout's DELETE too), the body along; another origin refused.
    Row{.name = "SlashRedirectListing",
        .args = {"-a", "get_boot_order"},
        .configure = set(&ilosim::RedfishConfig::slash_redirect, true),
        .logouts = 2,
        .check = listed(2, 0)},
    Row{.name = "SlashRedirectChange",
        .args = persist,
        .configure = set(&ilosim::RedfishConfig::slash_redirect, true),
        .sent = {{sim_system, persist_body, read_etag}, {sim_system + "/", persist_body, read_etag}},
        .document = {{"outcome", "applied"}, {"verified", true}},
        .logouts = 2},
    Row{.name = "SlashRedirectPress",
        .args = {"-a", "press_power_button", "--power-state", "off"},
        .configure =
            [](ilosim::Config& config) {
                config.redfish.slash_redirect = true;
                config.redfish.no_push_power_button = true;
            },
        .sent = {{sim_system + reset, reset_body("GracefulShutdown")},
                 {sim_system + reset + "/", reset_body("GracefulShutdown")}},
        .document = {{"pressed", true}},
        .logouts = 2},
    Row{.name = "RedirectToAnotherOriginRefused",
        .args = {"-a", "get_boot_order"},
        .configure = fault("system", {.status = 307}),
        .status = 1,
        .document = failed("answer"),
        .err_part = "another origin (http://127.0.0.1:1); nothing is sent there",
        .check = counted("boot_options", 0)},
    Row{.name = "RedirectOfAChangeToAnotherOriginRefused",
        .args = persist,
        .configure = fault("set_persistent_boot", {.status = 308}),
        .status = 1,
        .sent = {{sim_system, persist_body, read_etag}},
        .document = failed("answer", true),
        .err_part = "another origin (http://127.0.0.1:1); nothing is sent there"},

    // $expand capped or refused: the same listing, the members one by one.
    Row{.name = "ExpandCapped",
        .args = {"-a", "get_boot_order"},
        .configure = set(&ilosim::RedfishConfig::expand_capped, true),
        .check = listed(1, 0)},
    Row{.name = "ExpandRefused400",
        .args = {"-a", "get_boot_order"},
        .configure = set(&ilosim::RedfishConfig::expand_refused, 400),
        .check = listed(2, 5)},
    Row{.name = "ExpandRefused501",
        .args = {"-a", "get_boot_order"},
        .configure = set(&ilosim::RedfishConfig::expand_refused, 501),
        .check = listed(2, 5)},

    // A connection for each answer: every exchange on its own, a change
    // pending in the settings object read back.
    Row{.name = "ConnectionClosedAfterEachAnswer",
        .args = once,
        .configure =
            [](ilosim::Config& config) {
                config.close_after_each_answer = true;
                config.redfish.settings_object = true;
            },
        .sent = {{sim_settings, override_body("Boot000A", true), read_etag}},
        .document = {{"outcome", "pending"}, {"verified", true}},
        .check = [](const ilosim::Server& sim,
                    const PtyProcess&) { EXPECT_EQ(sim.connections(), static_cast<int>(sim.exchanges().size())); }},

    // A flood of bare links: refused past 1,024 members before any is
    // read; within, each member cut to what is used, under the run's
    // bytes kept (16 KiB each whole would pass them).
    Row{.name = "MemberFloodRefused",
        .args = {"-a", "get_boot_order"},
        .configure = set(&ilosim::RedfishConfig::flood_members, 1020),
        .status = 1,
        .document = failed("answer"),
        .err_part = "lists more than 1,024 members; refused",
        .check = counted("boot_option", 0)},
    Row{.name = "MemberFloodWithinTheBounds",
        .args = {"-a", "get_boot_order"},
        .configure =
            [](ilosim::Config& config) {
                config.redfish.flood_members = 1019;
                config.redfish.flood_bytes = 16 << 10;
            },
        .check = listed(1, 1019)},

    // Sessions elsewhere, found by the service root's link.
    Row{.name = "SessionsAtAnotherPath",
        .args = {"-a", "get_boot_order"},
        .configure = set(&ilosim::RedfishConfig::sessions_at, std::string("/redfish/v1/Managers/1/Sessions")),
        .check =
            [](const ilosim::Server& sim, const PtyProcess&) {
                for (const ilosim::Exchange& exchange : sim.exchanges()) {
                    if (exchange.name == "login" || exchange.name == "logout") {
                        EXPECT_TRUE(exchange.path.starts_with("/redfish/v1/Managers/1/Sessions")) << exchange.path;
                    }
                }
            }},
    // The token where a message could show it: hidden (the fixture looks
    // for every token in every output).
    Row{.name = "TokenInTheSessionPathHidden",
        .args = {"-a", "get_boot_order"},
        .configure =
            [](ilosim::Config& config) {
                config.redfish.session_named_by_token = true;
                config.faults["logout"] = fault_with(&ilosim::Fault::drop);
            },
        .status = 1,
        .document = {{"error", {{"kind", "connection"}, {"stage", "logout"}}}},
        .err_part = "/redfish/v1/SessionService/Sessions/(secret)) failed",
        .sessions_left = 1},
    Row{.name = "TokenEchoedByARefusedLogoutHidden",
        .args = {"-a", "get_boot_order"},
        .configure =
            [](ilosim::Config& config) {
                config.redfish.echo_token = true;
                config.faults["logout"] = {.status = 400};
            },
        .status = 1,
        .document = {{"error", {{"kind", "refused"}, {"stage", "logout"}}}},
        .err_part = "(the session of token (secret))",
        .sessions_left = 1},

    // "Already in that state": nothing changed when that state was asked
    // for (the state read is stale here); a refusal of a plain press.
    Row{.name = "AlreadyOnAs409",
        .args = {"-a", "press_power_button", "--power-state", "on"},
        .configure =
            [](ilosim::Config& config) {
                config.redfish.no_push_power_button = true;
                config.redfish.already_status = 409;
            },
        .then = power_reads("Off"),
        .sent = {{sim_system + reset, reset_body("On")}},
        .document = {{"pressed", false}, {"changed", false}}},
    Row{.name = "AlreadyOffAs400NamingTheState",
        .args = {"-a", "press_power_button", "--hold"},
        .configure = set(&ilosim::RedfishConfig::already_status, 400),
        .first = {{"-a", "press_power_button", "--power-state", "off"}},
        .then = power_reads("On"),
        .sent = {{sim_system + reset, reset_body("ForceOff")}},
        .document = {{"pressed", false}, {"changed", false}}},
    Row{.name = "ConflictToAPlainPressRefused",
        .args = {"-a", "press_power_button"},
        .configure = fault("press_power_button", {.status = 409}),
        .status = 1,
        .sent = {{sim_system + reset, reset_body("PushPowerButton")}},
        .document = failed("refused", true),
        .err_part = "Failed to press power button: status 409"},
};

INSTANTIATE_TEST_SUITE_P(Switches, BmcRun, ::testing::ValuesIn(switch_rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// The forms of the login's Location, and whether one names the session.
const struct {
    const char* name;
    ilosim::LocationForm form;
    bool usable;
} location_forms[] = {
    {"Path", ilosim::LocationForm::path, true},
    {"Relative", ilosim::LocationForm::relative, true},
    {"Absolute", ilosim::LocationForm::absolute, true},
    {"Missing", ilosim::LocationForm::missing, false},
    {"DoubleSlash", ilosim::LocationForm::double_slash, false},
    {"Fragment", ilosim::LocationForm::fragment, false},
    {"OtherScheme", ilosim::LocationForm::other_scheme, false},
    {"DotSegments", ilosim::LocationForm::dot_segments, false},
};

// Each form with the session as the login's body and without: the DELETE
// goes only to a member of the sessions collection (the session ends), or
// none is sent and one line says it may be left open.
std::vector<Row> location_rows() {
    std::vector<Row> rows;
    for (const auto& form : location_forms) {
        for (const bool body : {true, false}) {
            const bool deleted = form.usable || body;
            rows.push_back({.name = std::string("Location") + form.name + (body ? "WithBody" : "WithoutBody"),
                            .args = {"-a", "get_boot_order"},
                            .configure =
                                [form = form.form, body](ilosim::Config& config) {
                                    config.redfish.location = form;
                                    config.redfish.login_without_body = !body;
                                },
                            .err_part = deleted ? "" : "so the session may be left open on the BMC",
                            .logouts = deleted ? 1 : 0,
                            .sessions_left = deleted ? 0 : 1,
                            .check =
                                [deleted](const ilosim::Server&, const PtyProcess& torvane) {
                                    if (!deleted) {
                                        EXPECT_EQ(std::ranges::count(torvane.err(), '\n'), 1) << torvane.err();
                                    }
                                }});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Sessions, BmcRun, ::testing::ValuesIn(location_rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// On a terminal the line that confirms a change says where it stands: the
// next reset for an order or a target pending in a settings object, whether
// it names OnReset (bmc-d's) or no apply time (the built-in tree's).
struct PendingCase {
    std::string name, tree;
    std::vector<std::string> args, dialogs;
    std::string line;
};
void PrintTo(const PendingCase& pending, std::ostream* out) { *out << pending.name; }

class PendingOnTheTerminal : public Torvane, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingOnTheTerminal, TellsWhereTheChangeStands) {
    const PendingCase& c = GetParam();
    ilosim::Config config;
    if (c.tree.empty()) {
        config.redfish.settings_object = true;
    } else {
        if (const auto missing = mockup_missing(c.tree)) GTEST_SKIP() << *missing;
        config.mockup_dir = testing_support::bmc_mockups_dir + "/" + c.tree;
    }
    start_sim(config);
    PtyProcess::Setup on_terminal = setup(c.args);
    on_terminal.env["ILO_API"] = "redfish";
    if (!c.tree.empty() && !tree_named(c.tree).ilo_system.empty()) {
        on_terminal.env["ILO_SYSTEM"] = tree_named(c.tree).ilo_system;
    }
    on_terminal.stderr_on_terminal = true;
    PtyProcess& torvane = run_with(on_terminal);
    for (const std::string& dialog : c.dialogs) ASSERT_TRUE(confirm(torvane, dialog)) << torvane.screen();
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_NE(torvane.screen().find("torvane: " + c.line + "\r\n"), std::string::npos) << torvane.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Pending, PendingOnTheTerminal,
    ::testing::Values(
        PendingCase{"OrderOnReset",
                    "bmc-d",
                    {"-p", "-a", "set_boot_order", "--device-id", "Boot0002"},
                    {menu, device_dialog},
                    "HardDisk is now first in the persistent boot order (pending until the next reset: the BMC keeps "
                    "it in the system's settings object)"},
        PendingCase{"TargetWithoutAnApplyTime",
                    "",
                    {"-a", "set_boot_order", "--target", "pxe"},
                    {menu},
                    "Pxe is the target of the next boot (pending until the next reset: the BMC keeps it in the "
                    "system's settings object)"}),
    [](const ::testing::TestParamInfo<PendingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
