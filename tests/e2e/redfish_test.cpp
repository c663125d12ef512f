// The same actions over DMTF Redfish (ILO_API=redfish) against ilo-sim's
// Redfish side: what the BMC was sent, what the documents say, what is
// refused before anything is sent, and the session DELETEd on every way out.
// The default devices: the NIC (Boot0009), Generic USB Boot (Boot000A), the
// RAID disk (Boot000B), Windows Boot Manager (Boot0000), the virtual CD-ROM
// (Boot000C); ilo-sim lists their BootOptions in the other order.

#include <csignal>
#include <fstream>

#include "support/scratch_dir.hpp"
#include "torvane_fixture.hpp"

namespace e2e {
namespace {

// Used as a command-line value, as text looked for on the screen and as an entry of
// devices_in_boot_order. That list reads it during static initialisation, so this definition has
// to stay above it.
const std::string usb = "Generic USB Boot";

// Adds to the Torvane fixture what a Redfish run needs: a setup that selects the interface, and
// two readings taken from the simulator. Both readings go through the inherited simulator, so a
// test calls start_sim() before using them.
class Redfish : public Torvane {
protected:
    // Builds the base setup, then selects Redfish. The result is a copy the caller may still alter
    // before run_with(), which is how tests set ILO_SYSTEM or another password.
    PtyProcess::Setup redfish(std::vector<std::string> args, bool terminal = false) const {
        // this-> is needed because the new variable has the same name as the member function and
        // hides it, even inside its own initialiser.
        PtyProcess::Setup setup = this->setup(std::move(args));
        setup.env["ILO_API"] = "redfish";
        setup.terminal = terminal;
        return setup;
    }
    // The boot order as the BMC now holds it.
    json boot_order() const { return sim_->state()["boot_order"]; }
    // The requests that carried a change.
    int changes() const {
        // Counts requests by exchange name whatever the BMC answered, so a refused one counts too:
        // a change answered 412 twice gives 2 although the boot order was never altered by it.
        return count("set_persistent_boot") + count("set_one_time_boot") + count("press_power_button");
    }
};

// One scripted run: --json, no terminal. Every row logs out once.
struct Row {
    // Also the last part of the GoogleTest test name, so it must be unique in the suite and hold
    // only letters, digits and underscores. Rows use designated initialisers, which must follow
    // the order of these fields.
    const char* name = "";
    // Without --json, which the test body appends to every row.
    std::vector<std::string> args{};
    // Changes the simulator's configuration before it starts. The default does nothing, so the
    // test body can call it without testing for an empty function.
    std::function<void(ilosim::Config&)> configure = [](ilosim::Config&) {};
    // The rows expect 0 when the work is done or nothing needs doing, 1 for an error, 3 when
    // --check finds that a change is needed, and 4 when --verify does not see the press take
    // effect.
    int status = 0;
    // Runs after the program has ended, with its parsed output and the simulator still there to be
    // asked what it received. May stay empty.
    std::function<void(const json& document, ilosim::Server& sim)> check{};
    std::string err_part{};  // "" when standard error must stay empty
    // Compared in every row, so leaving it out asserts that no change request was sent.
    int changes = 0;         // change requests the BMC was sent
    std::map<std::string, std::string> env{};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace. Without
// it a failure would print the row as raw bytes instead of its name.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// WithParamInterface rather than TestWithParam, because Redfish already brings the ::testing::Test
// base and a second one would clash.
class RedfishRun : public Redfish, public ::testing::WithParamInterface<Row> {};

// Configures and starts the simulator, runs the program to its end, then checks in turn the exit
// status, the shape of the output, the row's own expectations, standard error, the number of
// changes and the end of the session. The last two hold for failing rows as well: an error after
// login must still log out.
TEST_P(RedfishRun, DoesWhatTheOptionsSay) {
    const Row& row = GetParam();
    ilosim::Config config;
    // Set before row.configure so that a row can replace it, as PressWatchedThroughAPassingState
    // does with 2500. The short delay keeps the other watched presses quick.
    config.redfish.power_delay_ms = 200;
    row.configure(config);
    ilosim::Server& sim = start_sim(config);
    std::vector<std::string> args = row.args;
    args.push_back("--json");
    PtyProcess::Setup setup = redfish(args);
    // Applied after redfish(), so an entry of the row wins over a variable of the same name set
    // there.
    for (const auto& [name, value] : row.env) setup.env[name] = value;
    PtyProcess& torvane = run_with(setup);
    // The limit has to exceed the longest --wait in the rows, which is 10 seconds. A wrong status
    // does not stop the test, so the checks below still report what else differs.
    EXPECT_EQ(torvane.wait(std::chrono::seconds(40)).status, row.status) << torvane.err();
    // The first newline must also be the last character: for {"a":1} and a newline, size 8, it is
    // found at 7. This is an ASSERT because the parse below would throw on empty or mixed output.
    ASSERT_TRUE(torvane.out().ends_with("\n") && torvane.out().find('\n') == torvane.out().size() - 1)
        << "one document: " << torvane.out();
    const json document = json::parse(torvane.out());
    EXPECT_EQ(document["api"], "redfish") << "every document says which interface answered";
    // Calling an empty std::function throws, hence the test.
    if (row.check) row.check(document, sim);
    if (row.err_part.empty()) {
        // An unexpected warning fails the row even when the status and the document are right.
        EXPECT_EQ(torvane.err(), "");
    } else {
        EXPECT_NE(torvane.err().find(row.err_part), std::string::npos) << torvane.err();
    }
    EXPECT_EQ(changes(), row.changes);
    // Exactly one: a missing DELETE would leave the session open on the BMC, and a second would
    // address one that is already gone.
    EXPECT_EQ(count("logout"), 1) << "the session is DELETEd";
    // The count above shows that a request was sent; this shows that the BMC really holds no
    // session afterwards.
    EXPECT_EQ(sim.state()["redfish_sessions"], 0);
}

// The error document's kind and stage, and whether a change went out.
std::function<void(const json&, ilosim::Server&)> failed(const std::string& kind, const std::string& stage,
                                                         bool sent = false) {
    // The copies made by [=] matter: kind and stage refer to temporary strings built from the
    // literals in the row, and those are gone long before the returned function runs.
    return [=](const json& document, ilosim::Server&) {
        EXPECT_EQ(document["error"]["kind"], kind);
        EXPECT_EQ(document["error"]["stage"], stage);
        // Says that a request went out, not that it had an effect. A change refused with 400 or
        // 412 still expects true, while a press the BMC does not offer expects false because the
        // program stops before sending.
        EXPECT_EQ(document["error"]["change_sent"], sent);
    };
}

// The body of the first `exchange` the BMC was sent; "" when none was.
std::string body_of(ilosim::Server& sim, const std::string& exchange) {
    // Exchanges are searched from the front, so when a change was sent twice this gives the first
    // attempt, not the repeat.
    for (const ilosim::Exchange& sent : sim.exchanges()) {
        if (sent.name == exchange) return sent.body;
    }
    // An empty body equals none of the expected ones, so a request that never went out shows up as
    // a failed comparison.
    return "";
}

// The order of the entries is part of the expectation, since JSON arrays compare element by
// element. DialogsOnTheTerminal also takes names from it by index, so moving an entry changes what
// that test expects.
const json devices_in_boot_order = {
    {{"device", "Embedded LOM 1 Port 1 : Ethernet 1Gb 4-port Adapter - NIC (PXE IPv4)"}, {"id", "Boot0009"}},
    {{"device", usb}, {"id", "Boot000A"}},
    {{"device", "Embedded RAID 1 : Storage Controller - 558.9 GiB, RAID 1 Logical Drive(Target:0, Lun:0)"},
     {"id", "Boot000B"}},
    {{"device", "Windows Boot Manager"}, {"id", "Boot0000"}},
    {{"device", "iLO Virtual USB 3 : iLO Virtual CD-ROM"}, {"id", "Boot000C"}},
};

// Each Row becomes a test of its own with its own simulator, named by the function after the list.
// Fields a row leaves out keep their defaults: status 0, nothing on standard error and no change
// sent.
INSTANTIATE_TEST_SUITE_P(
    Torvane, RedfishRun,
    ::testing::Values(
        // BootOrder, never the collection's order; the names of the options;
        // the options in one request where $expand is allowed.
        Row{.name = "ListingInBootOrder",
            .args = {"-a", "get_boot_order"},
            .check =
                [](const json& document, ilosim::Server& sim) {
                    EXPECT_EQ(document["boot_devices"], devices_in_boot_order);
                    EXPECT_EQ(document["power_state"], "On");
                    EXPECT_EQ(document["boot_override"],
                              (json{{"enabled", "Disabled"}, {"target", "None"}, {"device", nullptr}}));
                    // One request for the collection and none for a single member shows that the
                    // options came expanded. The next row expects the opposite, one request for
                    // each of the five devices.
                    EXPECT_EQ(sim.count("boot_options"), 1);
                    EXPECT_EQ(sim.count("boot_option"), 0);
                    EXPECT_EQ(sim.connections(), 1) << "one connection for the whole run";
                }},
        Row{.name = "ListingMemberByMemberWithoutExpand",
            .args = {"-a", "get_boot_order"},
            .configure = [](ilosim::Config& config) { config.redfish.expand = false; },
            .check =
                [](const json& document, ilosim::Server& sim) {
                    // The listing must not depend on how the options were fetched, so the expected
                    // devices are the same as with $expand.
                    EXPECT_EQ(document["boot_devices"], devices_in_boot_order);
                    EXPECT_EQ(sim.count("boot_option"), 5);
                }},
        // A service that closes after each answer: a new connection each time, no error.
        Row{.name = "ListingOnAConnectionPerRequest",
            .args = {"-a", "get_boot_order"},
            .configure = [](ilosim::Config& config) { config.close_after_each_answer = true; },
            .check =
                [](const json& document, ilosim::Server& sim) {
                    EXPECT_EQ(document["boot_devices"], devices_in_boot_order);
                    // A lower bound, since with one connection per request the exact number
                    // depends on how many requests a listing takes.
                    EXPECT_GE(sim.connections(), 5);
                }},
        Row{.name = "PersistentChangeWithIfMatch",
            .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot000B", "--verify"},
            .check =
                [](const json& document, ilosim::Server& sim) {
                    EXPECT_EQ(document["changed"], true);
                    EXPECT_EQ(document["verified"], true);
                    EXPECT_EQ(document["applies"], "now");
                    EXPECT_EQ(document["after"][0]["id"], "Boot000B");
                    // The chosen device moves to the front and the others keep their relative
                    // order: from 0009, 000A, 000B, 0000, 000C, taking out 000B leaves 0009, 000A,
                    // 0000, 000C behind it.
                    EXPECT_EQ(sim.state()["boot_order"],
                              (json{"Boot000B", "Boot0009", "Boot000A", "Boot0000", "Boot000C"}));
                    EXPECT_EQ(sim.boot_devices()[0]["id"], "Boot000B") << "the JSON side sees it too";
                    // The loop alone would pass if no such request existed; the row's .changes = 1
                    // makes sure there is one to look at.
                    for (const ilosim::Exchange& exchange : sim.exchanges()) {
                        if (exchange.name == "set_persistent_boot") {
                            EXPECT_FALSE(exchange.if_match.empty()) << "guarded by the ETag read before";
                            // Compared as parsed JSON, so spacing does not matter, but any
                            // additional property would fail. BootOrder has to carry all five
                            // references, not just the one that moved.
                            EXPECT_EQ(json::parse(exchange.body),
                                      (json{{"Boot",
                                             {{"BootOrder",
                                               {"Boot000B", "Boot0009", "Boot000A", "Boot0000", "Boot000C"}}}}}));
                        }
                    }
                },
            .changes = 1},
        // Only the first id in place: the order still changes.
        Row{.name = "OrderWithOnlyTheFirstInPlace",
            .args = {"-p", "-a", "set_boot_order", "--order", "Boot0009,Boot000C", "--verify"},
            .check =
                [](const json& document, ilosim::Server& sim) {
                    EXPECT_EQ(document["changed"], true);
                    EXPECT_EQ(document["verified"], true);
                    // The ids asked for come first and the rest follow in their old order: 0009,
                    // 000C, then 000A, 000B, 0000. Boot0009 was first already, so a plan that
                    // compared only the first entry would wrongly find nothing to do.
                    EXPECT_EQ(sim.state()["boot_order"],
                              (json{"Boot0009", "Boot000C", "Boot000A", "Boot000B", "Boot0000"}));
                },
            .changes = 1},
        // Every reference goes back as read (the entries with a number for
        // an id have Boot1000 and Boot1001), in the order asked.
        Row{.name = "OrderSendsEachReferenceAsRead",
            .args = {"-p", "-a", "set_boot_order", "--order", "Boot0000,Boot1000"},
            .configure =
                [](ilosim::Config& config) {
                    config.boot_devices = ilosim::load_boot_devices(std::string(FIXTURE_DIR) + "/awkward-numbers.json");
                },
            .check =
                [](const json&, ilosim::Server& sim) {
                    // Compared as text, unlike the row with If-Match, so each reference must match
                    // character for character. The two ids asked for lead, and the three not
                    // mentioned follow.
                    EXPECT_EQ(body_of(sim, "set_persistent_boot"),
                              R"({"Boot":{"BootOrder":["Boot0000","Boot1000","Boot000A","Boot0003","Boot1001"]}})");
                },
            .changes = 1},
        Row{.name = "FirstAlreadySendsNothing",
            .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0009"},
            .check = [](const json& document, ilosim::Server&) { EXPECT_EQ(document["changed"], false); }},
        Row{.name = "CheckSendsNothing",
            .args = {"-p", "-a", "set_boot_order", "--device", usb, "--check"},
            .status = 3,
            .check = [](const json& document, ilosim::Server&) { EXPECT_EQ(document["checked"], true); }},
        Row{.name = "OneTimeByBootNextReadBack",
            .args = {"-a", "set_boot_order", "--device-id", "Boot000C", "--verify"},
            .check =
                [](const json& document, ilosim::Server& sim) {
                    // Without -p the same action changes only the next boot, leaving the
                    // persistent order alone.
                    EXPECT_EQ(document["mode"], "one-time");
                    EXPECT_EQ(document["verified"], true);
                    EXPECT_EQ(sim.state()["boot_override"]["target"], "UefiBootNext");
                    // The override target only says that BootNext is to be used; the device itself
                    // is named in this second property, so both are checked.
                    EXPECT_EQ(sim.redfish_system()["Boot"]["BootNext"], "Boot000C");
                },
            .changes = 1},
        // Without UefiBootNext in the allowable values: UefiTarget and the option's path.
        Row{.name = "OneTimeByUefiTarget",
            .args = {"-a", "set_boot_order", "--device-id", "Boot000A", "--verify"},
            .configure = [](ilosim::Config& config) { config.redfish.no_uefi_boot_next = true; },
            .check =
                [](const json& document, ilosim::Server& sim) {
                    EXPECT_EQ(document["verified"], true);
                    // The same request as the user sees it, carried out another way: the program
                    // has to choose the target from the values the BMC allows.
                    EXPECT_EQ(sim.redfish_system()["Boot"]["BootSourceOverrideTarget"], "UefiTarget");
                    EXPECT_EQ(sim.one_time_boot()["uefi_device_id"], "Boot000A") << "as the JSON side shows it";
                },
            .changes = 1},
        Row{.name = "SettingsObjectAppliesAtTheNextReset",
            .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot000A", "--verify"},
            .configure = [](ilosim::Config& config) { config.redfish.settings_object = true; },
            .check =
                [](const json& document, ilosim::Server& sim) {
                    // With a settings object the change is stored, not yet in force, and the
                    // document must tell the user so. The row before it with a direct change
                    // expects "now".
                    EXPECT_EQ(document["applies"], "next reset");
                    EXPECT_EQ(document["verified"], true) << "read back from the settings object";
                    // The active order must still start with the old device. Verifying against it
                    // would report a failure, which is why the read-back goes to the settings
                    // object.
                    EXPECT_EQ(sim.state()["boot_order"][0], "Boot0009") << "pending until a reset";
                    EXPECT_EQ(sim.count("settings_object"), 2) << "its ETag, then the read-back";
                },
            .changes = 1},
        // A 412 says nothing was done: read again, plan again, send once
        // more if the change is still needed, and never a third time.
        Row{.name = "OrderChangedSinceItWasReadToWhatWasAsked",
            .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot000A"},
            .configure = [](ilosim::Config& config) { config.redfish.order_races = 1; },
            .check =
                [](const json& document, ilosim::Server& sim) {
                    // The simulated race moves the first device to the end, giving 000A, 000B,
                    // 0000, 000C, 0009. Boot000A is then first already, so the second plan sends
                    // nothing, and the one change counted is the refused request.
                    EXPECT_EQ(document["changed"], false) << document;
                    EXPECT_FALSE(document.contains("outcome")) << document;
                    EXPECT_EQ(sim.state()["boot_order"],
                              (json{"Boot000A", "Boot000B", "Boot0000", "Boot000C", "Boot0009"}));
                },
            .changes = 1},
        Row{.name = "OrderChangedSinceItWasReadPlannedAgain",
            .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot000C"},
            .configure = [](ilosim::Config& config) { config.redfish.order_races = 1; },
            .check =
                [](const json& document, ilosim::Server& sim) {
                    EXPECT_EQ(document["changed"], true) << document;
                    EXPECT_EQ(document["outcome"], "applied") << document;
                    // Planned from the order as it was then: the others as the race left them.
                    EXPECT_EQ(sim.state()["boot_order"],
                              (json{"Boot000C", "Boot000A", "Boot000B", "Boot0000", "Boot0009"}));
                },
            .changes = 2},
        Row{.name = "OrderChangedTwiceSinceItWasRead",
            .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot000C"},
            .configure = [](ilosim::Config& config) { config.redfish.order_races = 2; },
            .status = 1,
            .check = failed("refused", "action", true),
            .err_part = "412 Precondition Failed, twice); nothing was changed",
            .changes = 2},
        Row{.name = "RefusalQuotesTheRedfishError",
            .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot000A"},
            .configure = [](ilosim::Config& config) { config.faults["set_persistent_boot"] = {.status = 400}; },
            .status = 1,
            .check = failed("refused", "action", true),
            .err_part = "Failed to set persistent boot: status 400: Base.1.8.",
            .changes = 1},
        Row{.name = "PressWatched",
            .args = {"-a", "press_power_button", "--verify"},
            .check =
                [](const json& document, ilosim::Server& sim) {
                    EXPECT_EQ(document["pressed"], true);
                    EXPECT_EQ(document["power_state"], (json{{"before", "On"}, {"after", "Off"}}));
                    EXPECT_EQ(document["verified"], true);
                    // Asks the simulator itself, so the result does not rest on the program's own
                    // report.
                    EXPECT_FALSE(sim.power_on());
                },
            .changes = 1},
        // A power state on its way (PoweringOff, 2.5 s, read every second) is
        // never the end of the watch.
        Row{.name = "PressWatchedThroughAPassingState",
            .args = {"-a", "press_power_button", "--verify", "--wait", "10"},
            .configure = [](ilosim::Config& config) { config.redfish.power_delay_ms = 2500; },
            .check =
                [](const json& document, ilosim::Server&) {
                    // "after" must be the settled state. Stopping at the first value that differs
                    // from On would report PoweringOff here.
                    EXPECT_EQ(document["power_state"], (json{{"before", "On"}, {"after", "Off"}}));
                    EXPECT_EQ(document["verified"], true);
                },
            .changes = 1},
        Row{.name = "PressAcceptedButNothingHappens",
            .args = {"-a", "press_power_button", "--verify", "--wait", "2"},
            .configure = [](ilosim::Config& config) { config.press_ignored = true; },
            .status = 4,
            .check =
                [](const json& document, ilosim::Server&) {
                    // The press was accepted and counts as a change sent, yet the state never
                    // moved. That is reported as unverified with status 4, not as an error
                    // document.
                    EXPECT_EQ(document["verified"], false);
                    EXPECT_EQ(document["power_state"], (json{{"before", "On"}, {"after", "On"}}));
                },
            .err_part = "the BMC accepted the press, but the power state is still On after 2 s",
            .changes = 1},
        Row{.name = "PowerStateAlreadyAsked",
            .args = {"-a", "press_power_button", "--power-state", "on"},
            .check =
                [](const json& document, ilosim::Server&) {
                    // The state asked for is the one the BMC is in, and the button toggles, so a
                    // press here would switch the server off.
                    EXPECT_EQ(document["pressed"], false);
                    EXPECT_EQ(document["changed"], false);
                },
            .changes = 0},
        Row{.name = "PowerStateNotYet",
            .args = {"-a", "press_power_button", "--power-state", "off", "--verify"},
            .check =
                [](const json& document, ilosim::Server&) {
                    EXPECT_EQ(document["pressed"], true);
                    EXPECT_EQ(document["power_state"]["after"], "Off");
                },
            .changes = 1},
        // --check with --power-state tells whether a press is needed.
        Row{.name = "PowerStateChecked",
            .args = {"-a", "press_power_button", "--power-state", "off", "--check"},
            .status = 3,
            .check =
                [](const json& document, ilosim::Server& sim) {
                    EXPECT_EQ(document["pressed"], false);
                    // Under --check, "changed" means that a change would be needed; "pressed"
                    // stays false and the server stays on. With the state already right, the next
                    // row expects false and status 0.
                    EXPECT_EQ(document["changed"], true);
                    EXPECT_EQ(document["checked"], true);
                    EXPECT_TRUE(sim.power_on());
                },
            .changes = 0},
        Row{.name = "PowerStateCheckedAlready",
            .args = {"-a", "press_power_button", "--power-state", "on", "--check"},
            .check =
                [](const json& document, ilosim::Server&) {
                    EXPECT_EQ(document["changed"], false);
                    EXPECT_EQ(document["checked"], true);
                },
            .changes = 0},
        // The allowable values through an ActionInfo resource.
        Row{.name = "PressAllowedByActionInfo",
            .args = {"-a", "press_power_button"},
            .configure = [](ilosim::Config& config) { config.redfish.reset_action_info = true; },
            .check = [](const json&, ilosim::Server& sim) { EXPECT_EQ(sim.count("reset_action_info"), 1); },
            .changes = 1},
        Row{.name = "PressNotOffered",
            .args = {"-a", "press_power_button"},
            .configure = [](ilosim::Config& config) { config.redfish.no_push_power_button = true; },
            .status = 1,
            .check = failed("answer", "action"),
            .err_part = "the BMC offers no PushPowerButton: its reset allows On, ForceOff"},
        Row{.name = "NoBootOrder",
            .args = {"-a", "get_boot_order"},
            .configure = [](ilosim::Config& config) { config.redfish.no_boot_order = true; },
            .status = 1,
            .check = failed("answer", "action"),
            .err_part = "has no Boot.BootOrder"},
        Row{.name = "TwoSystemsNeedIloSystem",
            .args = {"-a", "get_boot_order"},
            .configure = [](ilosim::Config& config) { config.redfish.systems = 2; },
            .status = 1,
            .check = failed("settings", "action"),
            .err_part = "set ILO_SYSTEM to the Id of the one to act on"}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A refused login: a wrong password is auth; a BMC with no session free,
// its own kind. No session, so no DELETE.
TEST_F(Redfish, LoginRefusals) {
    // Both cases must fail at the login stage, before there is a session to end. The kinds differ
    // because the remedies do: another password, or waiting for a session to end.
    const struct {
        const char* name;
        int max_sessions;
        std::string password, kind, err_part;
    } cases[] = {
        {"wrong password", 4, "not-the-password", "auth", "Failed to get token: status 401"},
        {"no session free", 0, password, "session_limit", "a session must end on it first"},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        // A limit of 0 means that no session is ever free. That case uses the right password, so
        // the refusal can only come from the limit.
        config.redfish.max_sessions = c.max_sessions;
        start_sim(config);
        auto setup = redfish({"--json", "-a", "get_boot_order"});
        // Replaces the password in the setup, so it has to come after redfish().
        setup.env["ILO_PASSWORD"] = c.password;
        PtyProcess& torvane = run_with(setup);
        EXPECT_EQ(torvane.wait().status, 1) << c.name;
        const json document = json::parse(torvane.out());
        EXPECT_EQ(document["error"]["kind"], c.kind) << c.name;
        EXPECT_EQ(document["error"]["stage"], "login") << c.name;
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << torvane.err();
        EXPECT_EQ(count("logout"), 0) << c.name;
    }
}

// ILO_SYSTEM picks one of several.
TEST_F(Redfish, IloSystemPicksTheSystem) {
    ilosim::Config config;
    config.redfish.systems = 2;
    ilosim::Server& sim = start_sim(config);
    auto setup = redfish({"--json", "-p", "-a", "set_boot_order", "--device-id", "Boot000A"});
    // Without this the program refuses to choose between two systems, as the
    // TwoSystemsNeedIloSystem row shows.
    setup.env["ILO_SYSTEM"] = "2";
    PtyProcess& torvane = run_with(setup);
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    // Each system keeps its own boot order, so reading both shows that the change reached the
    // chosen one and no other.
    EXPECT_EQ(sim.redfish_system("2")["Boot"]["BootOrder"][0], "Boot000A");
    EXPECT_EQ(sim.redfish_system("1")["Boot"]["BootOrder"][0], "Boot0009") << "the other one untouched";
}

// The dialogs as on the JSON interface: the menu, then the device dialog
// with the options' names in boot order; the listing's lines.
TEST_F(Redfish, DialogsOnTheTerminal) {
    start_sim();
    // No device is given, so the program has to ask for one in the dialog.
    PtyProcess& change = run_with(redfish({"-p", "-a", "set_boot_order"}, true));
    ASSERT_TRUE(confirm(change));
    ASSERT_TRUE(change.expect_screen(device_dialog));
    // Keys are typed only once the entry is on the screen; sent earlier, they could reach the menu
    // instead of the device dialog.
    ASSERT_TRUE(change.expect_screen(usb));
    change.type(down + enter);  // the second: Generic USB Boot
    EXPECT_EQ(change.wait().status, 0) << change.err();
    EXPECT_EQ(boot_order()[0], "Boot000A");

    // Runs against the same simulator, so it lists the order the first run left behind, and the
    // logouts of both runs add up to the 2 expected at the end.
    PtyProcess& listing = run_with(redfish({"-a", "get_boot_order"}, true));
    ASSERT_TRUE(confirm(listing));
    EXPECT_EQ(listing.wait().status, 0);
    std::string lines = header;
    for (std::size_t i = 0; i < devices_in_boot_order.size(); ++i) {
        const json& device = i == 0 ? devices_in_boot_order[1] : devices_in_boot_order[i == 1 ? 0 : i];
        lines += std::to_string(i + 1) + "   " + device["device"].get<std::string>() + "\n";
    }
    // An exact comparison, so nothing of the dialogs may end up on standard output.
    EXPECT_EQ(listing.out(), lines);
    EXPECT_EQ(count("logout"), 2);
}

// Every way out DELETEs the session, once: an error, a signal during a
// change, a closed pipe, help.
TEST_F(Redfish, EveryWayOutEndsTheSession) {
    // Each case leaves the program by another route, and all of them must meet the same two checks
    // at the end of the loop. Even --help is expected to log in and out once.
    const struct {
        const char* name;
        std::vector<std::string> args;
        // The exchange the simulator leaves unanswered, so that the signal arrives in the middle
        // of it.
        std::string stalled;  // "" for none
        bool close_stdout;
        // 0 stands for no signal and selects the branch that waits for an ordinary end.
        int signal;
    } cases[] = {
        {"refused", {"-a", "press_power_button"}, "", false, 0},
        {"SIGTERM during a change",
         {"-p", "-a", "set_boot_order", "--device-id", "Boot000A"},
         "set_persistent_boot",
         false,
         SIGTERM},
        {"closed pipe", {"-a", "get_boot_order"}, "", true, 0},
        {"help", {"--help"}, "", false, 0},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        // Set for every case but only felt by "refused", the one that presses the button.
        config.redfish.no_push_power_button = true;
        if (!c.stalled.empty()) config.faults[c.stalled] = fault_with(&ilosim::Fault::stall);
        // A new simulator for each case; the single logout expected below is that of the current
        // run alone.
        ilosim::Server& sim = start_sim(config);
        auto setup = redfish(c.args);
        if (c.close_stdout) setup.stdout_to = PtyProcess::Stdout::closed;
        PtyProcess& torvane = run_with(setup);
        if (c.signal != 0) {
            // The signal must wait until the BMC has the request. Sent sooner, it could end the
            // program before the change went out, and the warning checked below would have no
            // cause.
            ASSERT_TRUE(await_exchange(c.stalled)) << c.name;
            torvane.signal(c.signal);
            // The program must end by the signal itself after cleaning up, not exit with an
            // ordinary status, so that its parent can see what stopped it.
            EXPECT_EQ(torvane.wait().signal, c.signal) << c.name;
            // The BMC has received the request but not answered, so the program cannot know the
            // outcome and has to say so.
            EXPECT_NE(torvane.err().find("may have been carried out"), std::string::npos) << torvane.err();
        } else {
            EXPECT_NE(torvane.wait().status, -1) << c.name;
        }
        EXPECT_EQ(count("logout"), 1) << c.name;
        EXPECT_EQ(sim.state()["redfish_sessions"], 0) << c.name;
    }
}

// Trusted on first use, a BMC that closes after each answer is reached on
// new connections verified by that answer: one question, never another.
TEST_F(Redfish, FirstUseHoldsForEveryConnection) {
    // An empty configuration directory of its own, so no trust remembered by another run can
    // answer the question beforehand, and whatever this run stores is kept apart.
    const testing_support::ScratchDir home;
    ilosim::Config config;
    config.close_after_each_answer = true;
    ilosim::Server& sim = start_sim(config);
    auto setup = redfish({"-a", "get_boot_order"}, true);
    // Without a CA file to verify the certificate against, the program has to ask the user.
    setup.env.erase("ILO_CA_FILE");
    setup.env["XDG_CONFIG_HOME"] = home.path().string();
    PtyProcess& torvane = run_with(setup);
    ASSERT_TRUE(torvane.expect_screen(trust_question));
    torvane.type("y" + enter);
    ASSERT_TRUE(confirm(torvane));
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    // rfind from position 0 can only match at the very start, so this tests a prefix: the header
    // followed by the first numbered line.
    EXPECT_EQ(torvane.out().rfind(header + "1   ", 0), 0u) << torvane.out();
    // Shows that there really were several connections; with only one, a question asked just once
    // would prove nothing.
    EXPECT_GE(sim.connections(), 5);
    const std::string screen = torvane.screen();
    // The first and last occurrence are the same only if there is just one. Both would also be
    // equal if there were none, but the wait for the question above rules that out.
    EXPECT_EQ(screen.find(trust_question), screen.rfind(trust_question)) << "asked once";
}

// The JSON interface cannot tell the power state: --power-state is refused
// there, before anything is sent.
TEST_F(Torvane, PowerStateNeedsRedfish) {
    // Uses the plain Torvane fixture, so ILO_API is not set to redfish here.
    start_sim();
    for (const char* option : {"--power-state", "--hold"}) {
        std::vector<std::string> args = {"-a", "press_power_button", option};
        // Only --power-state takes a value. The std::string is needed because == between two char
        // pointers would compare addresses, not text.
        if (option == std::string("--power-state")) args.push_back("on");
        PtyProcess& torvane = run_with(no_terminal(args));
        // Status 2 marks a command line that cannot be carried out, as distinct from the 1 of a
        // run that failed.
        EXPECT_EQ(torvane.wait().status, 2);
        EXPECT_NE(torvane.err().find(option + std::string(" needs ILO_API=redfish: the iLO's JSON interface ")),
                  std::string::npos)
            << torvane.err();
    }
    // Checked after both runs: neither got as far as logging in, so there is no session to end
    // either.
    EXPECT_EQ(count("login"), 0);
}

}  // namespace
}  // namespace e2e
