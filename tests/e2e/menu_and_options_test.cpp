// Choosing what to do: the action menu (cancelled, case-sensitive names,
// confirmation of a change, no terminal), the command line read after the
// header (help, and the man page's copy of it), and the options for scripts
// and fleets (--device, --device-id, --json, --check, --verify).

#include <algorithm>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include "support/awkward_entries.hpp"
#include "torvane_fixture.hpp"

namespace e2e {
namespace {

// Runs the menu twice with no --action and answers Escape, once for the plain text and once for
// the document. Both runs end with status 1, but the plain run tells the outcome on standard
// output after the header, while --json puts it in the document and on standard error.
TEST_F(Torvane, CancelledMenuIsAnUnsupportedAction) {
    start_sim();
    PtyProcess& torvane = run();
    ASSERT_TRUE(torvane.expect_screen(std::string("Torvane - version: ") + TORVANE_VERSION)) << torvane.err();
    EXPECT_TRUE(torvane.expect_screen(menu));
    torvane.type(escape);
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_EQ(torvane.out(), header + "Unsupported action\n");
    // Logging out is counted at the iLO: a cancelled menu must still close the session that was
    // opened for it.
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");

    // The same simulator serves this run, so its counters go on from the first one; the logout
    // count is therefore read before this line.
    PtyProcess& json_run = run({"--json"});
    ASSERT_TRUE(json_run.expect_screen(menu));
    json_run.type(escape);
    EXPECT_EQ(json_run.wait().status, 1);
    // The kind is not_confirmed because no action was ever named. A name that does not exist gives
    // the kind usage instead, as the row JsonUnsupportedAction expects.
    EXPECT_EQ(json_run.out(), error_document("not_confirmed", "action", "Unsupported action", false));
    EXPECT_EQ(json_run.err(), "torvane: error: Unsupported action\n");
}

// The misspelt name is still the one judged after the menu is answered, so the run ends as
// unsupported instead of falling back on the entry that Enter chose.
TEST_F(Torvane, ActionNamesAreCaseSensitive) {
    start_sim();
    PtyProcess& torvane = run({"--action", "Get_Boot_Order"});
    ASSERT_TRUE(confirm(torvane));  // the menu's own choice is dropped
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_EQ(torvane.out(), header + "Unsupported action\n");
    // Zero calls show that neither the near match nor the menu's answer was run in place of the
    // name given.
    EXPECT_EQ(count("get_boot_order"), 0);
    EXPECT_EQ(count("logout"), 1);
}

// The menu looks like a confirmation: an --action that changes the server
// runs only when the menu answers it. Each row on a simulator of its own,
// powered on.
TEST_F(Torvane, MenuMustConfirmAChange) {
    // Each row pairs an action with the keys typed into the menu and says whether the change may
    // happen. The key k moves off the preselected entry, so k and Enter answer with a different
    // action than the one asked for, which must not count as consent to either.
    const struct {
        std::string action;
        std::string keys;  // in the menu; "" runs without a terminal
        bool confirmed;
    } cases[] = {
        {"press_power_button", escape, false}, {"press_power_button", "k" + enter, false},  // answers "Set Boot Order"
        {"set_boot_order", escape, false},     {"set_boot_order", "k" + enter, false},      // answers "get_boot_order"
        {"press_power_button", enter, true},   {"press_power_button", "", true},  // the menu answers its preselection
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + testing::PrintToString(c.keys));
        // A confirmed press switches the simulated server off and every call adds to the counters,
        // so a simulator shared between rows would break the power check and the exact counts
        // below.
        ilosim::Server& sim = start_sim();
        auto settings = setup({"-a", c.action});
        // The keys do two jobs: an empty string means no terminal at all, not a menu left
        // unanswered.
        settings.terminal = !c.keys.empty();
        PtyProcess& torvane = run_with(settings);
        if (settings.terminal) {
            // The keys are typed only once the menu is on the screen, and the assertion ends the
            // test if it never appears, as the rest of the row would mean nothing.
            ASSERT_TRUE(torvane.expect_screen(menu));
            torvane.type(c.keys);
        }
        EXPECT_EQ(torvane.wait().status, c.confirmed ? 0 : 1);
        // Standard output is the header alone whether the change was made or refused; the refusal
        // is told on standard error.
        EXPECT_EQ(torvane.out(), header);
        if (!c.confirmed) {
            EXPECT_EQ(torvane.err(),
                      "torvane: error: " + c.action + " was not confirmed in the menu; nothing was changed\n");
        }
        // Every confirmed row presses the power button, so the flag alone gives the expected
        // count. The set_boot_order rows are all unconfirmed and expect 0 presses as well.
        EXPECT_EQ(count("press_power_button"), c.confirmed ? 1 : 0);
        // The server starts powered on, so one press leaves it off: confirmed rows expect false
        // here and the others expect true.
        EXPECT_EQ(sim.power_on(), !c.confirmed);
        // The menu's own answer must not run either. For set_boot_order with k and Enter the menu
        // answers get_boot_order, and a program that obeyed it would show up here as 1.
        EXPECT_EQ(count("get_boot_order") + count("set_persistent_boot") + count("set_one_time_boot"), 0);
        EXPECT_EQ(count("logout"), 1);
    }
}

// With no terminal to draw on, the preselected action stands as the menu's answer; with nothing
// preselected there is no answer, and the run ends as an unsupported action.
TEST_F(Torvane, WithoutATerminalTheMenuAnswersTheActionOption) {
    start_sim();
    auto detached = no_terminal({"-a", "get_boot_order"});
    PtyProcess& listing = run_with(detached);
    EXPECT_EQ(listing.wait().status, 0) << listing.err();
    // Only the start is compared: the header, then the first row of the numbered listing.
    EXPECT_EQ(listing.out().rfind(header + "1   ", 0), 0u) << listing.out();

    // The same settings are used again with the arguments emptied, so the two runs differ in
    // nothing but the missing action.
    detached.args = {};
    PtyProcess& bare = run_with(detached);
    EXPECT_EQ(bare.wait().status, 1);
    EXPECT_EQ(bare.out(), header + "Unsupported action\n");
    EXPECT_NE(bare.err().find("terminal"), std::string::npos) << bare.err();
    // Both runs went to one simulator, so a logout from each adds up to 2, the failed run
    // included.
    EXPECT_EQ(count("logout"), 2);
}

// Without --json the parser's endings follow the header; with it, wherever
// it stands, standard output holds one document (help aside, which is text
// asked for), and a malformed command line is a usage error document.
TEST_F(Torvane, CommandLineIsReadAfterTheHeader) {
    const std::string usage_error = R"({"error":{"kind":"usage",)";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out_start, out_part, err_part;
    } cases[] = {
        {{"--bogus"}, 2, header, "", "--bogus"},
        {{"--action"}, 2, header, "", "--action"},
        {{"--help"}, 0, header, "Set iLO boot order", ""},
        {{"--version"}, 0, header, TORVANE_VERSION, ""},
        {{"--json", "--bogus"}, 2, usage_error, R"("change_sent":false,"change_accepted":false}})", "--bogus"},
        {{"--json", "--device"}, 2, usage_error, "--device", "--device"},
        {{"-a", "get_boot_order", "--json", "-a", "get_boot_order"}, 2, usage_error, "--action", "--action"},
        {{"--json", "--help"}, 0, "Set iLO boot order", "", ""},
        {{"--version", "--json"}, 0, std::string(R"({"version":")") + TORVANE_VERSION + "\"}\n", "", ""},
    };
    for (const auto& c : cases) {
        start_sim();  // a simulator each: a row that fails to log out shows in that row
        PtyProcess& torvane = run(c.args);
        const std::string row = c.args[0] + " " + c.args[1 % c.args.size()];
        EXPECT_EQ(torvane.wait().status, c.status) << row;
        EXPECT_EQ(torvane.out().rfind(c.out_start, 0), 0u) << row << ": " << torvane.out();
        EXPECT_NE(torvane.out().find(c.out_part), std::string::npos) << row << ": " << torvane.out();
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << row << ": " << torvane.err();
        if (c.out_start.starts_with("{")) {
            EXPECT_EQ(torvane.out().find('\n'), torvane.out().size() - 1) << "one document: " << torvane.out();
            EXPECT_TRUE(json::accept(torvane.out())) << torvane.out();
        }
        EXPECT_EQ(count("login"), 1) << row;
        EXPECT_EQ(count("logout"), 1) << row << ": every ending of the parser logs out";
    }
}

// A value the parser refused after --ilo leaves --ilo untaken: the run
// names the bad value (status 2) rather than the settings it then lacks.
TEST_F(Torvane, ParserRefusalIsToldBeforeTheSettingsItSpoils) {
    const struct {
        std::vector<std::string> args;
        std::string err_part;
    } cases[] = {
        {{"--ilo", "lab", "--power-state", "maybe"}, "maybe"},
        {{"--ilo", "lab", "--wait", "0"}, "--wait"},
        {{"--json", "--ilo", "lab", "--wait", "0"}, "--wait"},
    };
    for (const auto& c : cases) {
        PtyProcess& torvane = run_with(setup_without_ilo_url(c.args));
        EXPECT_EQ(torvane.wait().status, 2) << c.args[2];
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << torvane.err();
        EXPECT_EQ(torvane.err().find("ILO_URL"), std::string::npos) << torvane.err();
    }
}

// --json in every form the parser takes gives the one document; a form it
// refuses is a usage error like any other, told after the header.
TEST_F(Torvane, JsonInEveryFormTheParserTakes) {
    ilosim::Server& sim = start_sim();
    // The expected text is built from the simulator's own device list and compared whole, so a
    // header before the document or a second line after it fails the row.
    const std::string document = json{{"action", "get_boot_order"}, {"boot_devices", sim.boot_devices()}}.dump() + "\n";
    // The status and the output vary separately: --json=false is a valid form that succeeds with
    // the plain listing, while --json=maybe is refused with status 2 and also keeps the header.
    const struct {
        std::string form;
        int status;
        bool one_document;
    } cases[] = {
        {"--json", 0, true},     {"--json=true", 0, true},   {"--json=1", 0, true},
        {"--json=yes", 0, true}, {"--json=false", 0, false}, {"--json=maybe", 2, false},
    };
    for (const auto& c : cases) {
        // Without a terminal the menu answers the action given, so no row has to type anything.
        PtyProcess& torvane = run_with(no_terminal({c.form, "-a", "get_boot_order"}));
        EXPECT_EQ(torvane.wait().status, c.status) << c.form << ": " << torvane.err();
        if (c.one_document) {
            EXPECT_EQ(torvane.out(), document) << c.form;
        } else {
            EXPECT_EQ(torvane.out().rfind(header, 0), 0u) << c.form << ": " << torvane.out();
        }
    }
    // Six rows, six logouts: the form that the parser refuses closes its session too.
    EXPECT_EQ(count("logout"), 6);
}

// The man page's block under "# OPTIONS", read now: it changes with the options.
std::string documented_help_block() {
    std::stringstream page;
    page << std::ifstream(MAN_SOURCE).rdbuf();
    const std::string text = page.str();
    // The newlines on both sides make the heading match only as a whole line, not as part of a
    // longer heading or of running text.
    const std::size_t section = text.find("\n# OPTIONS\n");
    const std::size_t open = text.find("```\n", section);
    // The opening fence with its newline is 4 characters long, so the block begins at open + 4.
    // Had the fence not been found, npos + 4 would wrap to 3 and this search would still be
    // harmless; its result is then thrown away by the check below.
    const std::size_t close = text.find("\n```", open + 4);
    if (section == std::string::npos || open == std::string::npos || close == std::string::npos) {
        // The reason is returned as if it were the block, so the comparison with the help text
        // fails and prints it.
        return "(no code block under \"# OPTIONS\" in the man page)";
    }
    // The match in close starts at the newline before the closing fence, and the + 1 keeps that
    // newline. With open at 10 and close at 20 the text starts at 14 and is 7 characters long, 14
    // to 20.
    return text.substr(open + 4, close + 1 - (open + 4));
}

// Every option, its spelling and its text: help is pinned by the document,
// under either spelling of the option that asks for it.
TEST_F(Torvane, ManPageShowsExactlyWhatHelpPrints) {
    start_sim();
    for (const char* option : {"--help", "-h"}) {
        PtyProcess& torvane = run({option});
        EXPECT_EQ(torvane.wait().status, 0) << option;
        ASSERT_EQ(torvane.out().rfind(header, 0), 0u) << option << ": " << torvane.out();
        std::string help = torvane.out().substr(header.size());
        // A literal block cannot end in a blank line; the program's text does.
        while (help.ends_with("\n\n")) help.pop_back();
        EXPECT_EQ(documented_help_block(), help) << option;
    }
    // One line an option, every text in one column.
    std::stringstream help(runs_.back()->out().substr(runs_.back()->out().find("Options:\n") + 9));
    std::set<std::size_t> columns;
    for (std::string line; std::getline(help, line) && !line.empty();) {
        EXPECT_EQ(line.rfind("  -", 0), 0u) << "a line of its own: " << line;
        columns.insert(line.find_first_not_of(' ', line.find("  ", 2)));
    }
    EXPECT_EQ(columns.size(), 1u) << "the options' texts are aligned";
}

// The options for scripts and fleets, with and without a terminal, on the
// "duplicates" fixture unless a row configures another: Generic USB Boot
// (Boot000A), Windows Boot Manager (Boot0000), Windows Boot Manager
// (Boot0003), the virtual CD-ROM (Boot000C).
struct Scripted {
    const char* name = "";
    std::vector<std::string> args{};
    bool terminal = false;  // on a terminal every dialog is confirmed with Enter
    int status = 0;
    std::function<void(const std::string& out, const json& before)> check_out{};
    std::string err_part{};     // "" when standard error must stay empty
    std::string first_after{};  // id expected first afterwards, "" for the order unchanged
    std::string one_time_id{};  // id of the one-time target afterwards, "" for none
    ilosim::Fault set_fault{};  // for the persistent change
    int sets = -1;              // changes the iLO saw, when it matters
    bool logs_in = true;        // false: refused before anything is sent
    std::function<void(ilosim::Config&)> configure = [](ilosim::Config&) {};
    std::string sent{};  // the persistent change's body, "{key}" for the session key; "" unchecked
};

// GoogleTest finds this by argument lookup and uses it to print the parameter, so a failure shows
// the row's name and not the bytes of the struct.
void PrintTo(const Scripted& row, std::ostream* out) { *out << row.name; }

class ScriptedTest : public Torvane, public ::testing::WithParamInterface<Scripted> {};

TEST_P(ScriptedTest, DoesWhatTheOptionsSay) {
    const Scripted& row = GetParam();
    ilosim::Config config = fixture("duplicates");
    config.faults["set_persistent_boot"] = row.set_fault;
    row.configure(config);
    ilosim::Server& sim = start_sim(config);
    const json before = sim.boot_devices();
    auto settings = setup(row.args);
    settings.terminal = row.terminal;
    PtyProcess& torvane = run_with(settings);
    if (row.terminal) {
        for (const std::string& dialog : {menu, device_dialog}) {
            if (!torvane.expect_screen(dialog, std::chrono::seconds(3))) break;
            torvane.type(enter);
        }
    }
    EXPECT_EQ(torvane.wait().status, row.status) << torvane.err();
    row.check_out(torvane.out(), before);
    if (row.err_part.empty()) {
        EXPECT_EQ(torvane.err(), "");
    } else {
        EXPECT_NE(torvane.err().find(row.err_part), std::string::npos) << torvane.err();
        EXPECT_EQ(std::count(torvane.err().begin(), torvane.err().end(), '\n'), 1) << torvane.err();
    }
    EXPECT_EQ(sim.boot_devices()[0]["id"], row.first_after.empty() ? before[0]["id"] : json(row.first_after));
    EXPECT_EQ(sim.one_time_boot().is_null() ? "" : sim.one_time_boot()["uefi_device_id"].get<std::string>(),
              row.one_time_id);
    EXPECT_EQ(count("login"), row.logs_in ? 1 : 0);
    EXPECT_EQ(count("logout"), row.logs_in ? 1 : 0);
    if (row.sets >= 0) {
        EXPECT_EQ(count("set_persistent_boot") + count("set_one_time_boot"), row.sets);
    }
    if (!row.sent.empty()) {
        std::string sent = row.sent;
        sent.replace(sent.find("{key}"), 5, sim.session_key());
        const auto exchanges = sim.exchanges();
        const auto change = std::find_if(exchanges.begin(), exchanges.end(), [](const ilosim::Exchange& exchange) {
            return exchange.name == "set_persistent_boot";
        });
        ASSERT_NE(change, exchanges.end());
        EXPECT_EQ(change->body, sent);
    }
}

// Standard output: the header, the dump, then `lines`.
std::function<void(const std::string&, const json&)> human(const std::vector<std::string>& lines) {
    return [lines](const std::string& out, const json&) {
        ASSERT_EQ(out.rfind(header + "{", 0), 0u) << out;
        std::string expected = out.substr(0, out.find('\n', header.size()) + 1);
        for (const std::string& line : lines) expected += line + "\n";
        EXPECT_EQ(out, expected);
    };
}

// Standard output: one JSON document, and `check` holds for it.
std::function<void(const std::string&, const json&)> one_document(
    const std::function<void(const json&, const json&)>& check) {
    return [check](const std::string& out, const json& before) {
        ASSERT_TRUE(out.ends_with("\n")) << out;
        ASSERT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
        check(json::parse(out), before);
    };
}

// Refused before the login: nothing on standard output.
const auto nothing_out = [](const std::string& out, const json&) { EXPECT_EQ(out, ""); };
// Standard output: the error document of --json alone, of a failure in the action.
std::function<void(const std::string&, const json&)> error_of_kind(const std::string& kind, bool change_sent) {
    return one_document([kind, change_sent](const json& doc, const json&) {
        EXPECT_EQ(doc["error"]["kind"], kind);
        EXPECT_EQ(doc["error"]["stage"], "action");
        EXPECT_EQ(doc["error"]["change_sent"], change_sent);
        EXPECT_EQ(doc["error"]["change_accepted"], false) << "none of these changes was accepted";
        EXPECT_EQ(doc["error"].size(), 5u) << doc;
    });
}
const std::string usb = "Generic USB Boot", cd_rom = "iLO Virtual USB 3 : iLO Virtual CD-ROM";

// The entries of awkward-numbers.json, answered as that file writes them:
// numbers the JSON writer would spell otherwise, a member given twice.
void awkward_numbers(ilosim::Config& config) {
    const std::string path = std::string(FIXTURE_DIR) + "/awkward-numbers.json";
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    config.boot_devices = ilosim::load_boot_devices(path);
    config.faults["get_boot_order"] = ilosim::Fault{.body = text.str()};
}

INSTANTIATE_TEST_SUITE_P(
    Torvane, ScriptedTest,
    ::testing::Values(
        Scripted{.name = "DeviceIdAnswersWithoutATerminal",
                 .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0003"},
                 .check_out = human({}),
                 .first_after = "Boot0003"},
        Scripted{.name = "DeviceOpensTheDialogOnIt",
                 .args = {"-a", "set_boot_order", "--device", cd_rom},
                 .terminal = true,
                 .check_out = human({}),
                 .one_time_id = "Boot000C"},
        Scripted{.name = "DeviceAnswersWithoutATerminal",
                 .args = {"-a", "set_boot_order", "--device", cd_rom},
                 .check_out = human({}),
                 .one_time_id = "Boot000C"},
        Scripted{.name = "DeviceIdAndVerifyOnTheTerminal",
                 .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot0003", "--verify"},
                 .terminal = true,
                 .check_out = human({}),
                 .first_after = "Boot0003"},
        Scripted{.name = "DeviceMatchingNothingSendsNothing",
                 .args = {"-p", "-a", "set_boot_order", "--device", "Windows"},
                 .status = 1,
                 .check_out = human({}),
                 .err_part = R"(the iLO lists "Generic USB Boot" (Boot000A), "Windows Boot Manager" (Boot0000), )"},
        // Two entries share the name: naming it picks neither.
        Scripted{.name = "DeviceNameSharedSendsNothing",
                 .args = {"-p", "-a", "set_boot_order", "--device", "Windows Boot Manager"},
                 .status = 1,
                 .check_out = human({}),
                 .err_part = "2 boot devices have that name; nothing was changed; name one with --device-id: "
                             "Boot0000, Boot0003",
                 .sets = 0},
        Scripted{.name = "CheckFindsAPersistentChange",
                 .args = {"-p", "-a", "set_boot_order", "--device-id", "Boot000C", "--check"},
                 .status = 3,
                 .check_out = human({"Would set the persistent boot order to:", "1   " + cd_rom, "2   " + usb,
                                     "3   Windows Boot Manager", "4   Windows Boot Manager"})},
        Scripted{.name = "CheckFindsNothingToDo",
                 .args = {"-p", "-a", "set_boot_order", "--device", usb, "--check"},
                 .terminal = true,
                 .check_out = human({"Nothing to change: " + usb + " is first already"})},
        Scripted{.name = "CheckFindsAOneTimeChange",
                 .args = {"-a", "set_boot_order", "--device-id", "Boot000C", "--check"},
                 .status = 3,
                 .check_out = human({"Would make the next boot's UEFI target: " + cd_rom})},
        Scripted{.name = "CheckRefusesThePowerButton",
                 .args = {"-a", "press_power_button", "--check"},
                 .status = 2,
                 .check_out = nothing_out,
                 .err_part = "--check cannot tell",
                 .logs_in = false},
        Scripted{.name = "JsonListing",
                 .args = {"--json", "-a", "get_boot_order"},
                 .terminal = true,
                 .check_out = one_document([](const json& doc, const json& before) {
                     EXPECT_EQ(doc, (json{{"action", "get_boot_order"}, {"boot_devices", before}}));
                 })},
        Scripted{.name = "JsonVerifiedPersistentChange",
                 .args = {"--json", "-p", "-a", "set_boot_order", "--device-id", "Boot0003", "--verify"},
                 .check_out = one_document([](const json& doc, const json& before) {
                     EXPECT_EQ(doc["mode"], "persistent");
                     EXPECT_EQ(doc["device"], "Windows Boot Manager");
                     EXPECT_EQ(doc["id"], "Boot0003");
                     EXPECT_EQ(doc["changed"], true);
                     EXPECT_EQ(doc["checked"], false);
                     EXPECT_EQ(doc["verified"], true);
                     EXPECT_EQ(doc["before"], before);
                     EXPECT_EQ(doc["after"], (json{before[2], before[0], before[1], before[3]}));
                 }),
                 .first_after = "Boot0003"},
        Scripted{.name = "JsonCheckedOneTime",
                 .args = {"--json", "-a", "set_boot_order", "--device-id", "Boot0000", "--check"},
                 .status = 3,
                 .check_out = one_document([](const json& doc, const json& before) {
                     EXPECT_EQ(doc["mode"], "one-time");
                     EXPECT_EQ(doc["checked"], true);
                     EXPECT_EQ(doc["verified"], nullptr);
                     EXPECT_EQ(doc["after"], before);
                 })},
        Scripted{.name = "VerifyFindsTheChangeNotApplied",
                 .args = {"--json", "-p", "-a", "set_boot_order", "--device-id", "Boot000C", "--verify"},
                 .status = 4,
                 .check_out = one_document([](const json& doc, const json&) { EXPECT_EQ(doc["verified"], false); }),
                 .err_part = "accepted the change but did not apply it",
                 .set_fault = ilosim::Fault{.body = "{}"}},
        Scripted{.name = "VerifyCannotReadAOneTimeBoot",
                 .args = {"-a", "set_boot_order", "--device-id", "Boot000C", "--verify"},
                 .check_out = human({}),
                 .err_part = "cannot be read back",
                 .one_time_id = "Boot000C"},
        Scripted{.name = "JsonRefusedChangeIsAnErrorDocument",
                 .args = {"--json", "-p", "-a", "set_boot_order", "--device-id", "Boot0003"},
                 .status = 1,
                 .check_out = error_of_kind("refused", true),
                 .err_part = "Failed to set persistent boot",
                 .set_fault = ilosim::Fault{.status = 500}},
        Scripted{.name = "JsonDeviceMatchingNothing",
                 .args = {"--json", "-p", "-a", "set_boot_order", "--device", "Windows"},
                 .status = 1,
                 .check_out = error_of_kind("usage", false),
                 .err_part = R"(the iLO lists "Generic USB Boot" (Boot000A), "Windows Boot Manager" (Boot0000), )",
                 .sets = 0},
        Scripted{.name = "JsonCheckRefusesThePowerButton",
                 .args = {"--json", "-a", "press_power_button", "--check"},
                 .status = 2,
                 .check_out = error_of_kind("usage", false),
                 .err_part = "--check cannot tell",
                 .logs_in = false},
        Scripted{.name = "JsonUnsupportedAction",
                 .args = {"--json", "-a", "reboot"},
                 .terminal = true,
                 .status = 1,
                 .check_out = error_of_kind("usage", false),
                 .err_part = "Unsupported action"},
        // A script that names the device first already writes nothing.
        Scripted{.name = "DeviceFirstAlreadySendsNothing",
                 .args = {"--json", "-p", "-a", "set_boot_order", "--device", usb},
                 .check_out = one_document([](const json& doc, const json& before) {
                     EXPECT_EQ(doc["changed"], false);
                     EXPECT_EQ(doc["checked"], false);
                     EXPECT_EQ(doc["after"], before);
                 }),
                 .sets = 0},
        Scripted{.name = "PersistentWithoutTheOptionsSendsTheOrderUnchanged",
                 .args = {"-p", "-a", "set_boot_order"},
                 .terminal = true,
                 .check_out = human({}),
                 .sets = 1},
        Scripted{.name = "LauncherPersistOptionPreselectsPersistant",
                 .args = {"-L", "-p", "-a", "set_boot_order", "--device-id", "Boot0003"},
                 .check_out = human({}),
                 .first_after = "Boot0003",
                 .sets = 1},
        // A whole order: the ids listed first, in their order, the rest as
        // they were; no device dialog.
        Scripted{.name = "OrderSetsTheWholeOrder",
                 .args = {"--json", "-p", "-a", "set_boot_order", "--order", "Boot000C,Boot0003", "--verify"},
                 .terminal = true,
                 .check_out = one_document([](const json& doc, const json& before) {
                     EXPECT_EQ(doc["changed"], true);
                     EXPECT_EQ(doc["verified"], true);
                     EXPECT_EQ(doc["id"], "Boot000C");
                     EXPECT_EQ(doc["after"], (json{before[3], before[2], before[0], before[1]}));
                 }),
                 .first_after = "Boot000C",
                 .sets = 1},
        // Run twice, a script writes once.
        Scripted{.name = "OrderInPlaceSendsNothing",
                 .args = {"--json", "-p", "-a", "set_boot_order", "--order", "Boot000A,Boot0000", "--verify"},
                 .check_out = one_document([](const json& doc, const json& before) {
                     EXPECT_EQ(doc["changed"], false);
                     EXPECT_EQ(doc["verified"], nullptr);
                     EXPECT_EQ(doc["after"], before);
                 }),
                 .sets = 0},
        // Every entry goes back byte for byte as read, each number in its own text.
        Scripted{.name = "OrderSendsEachEntryAsRead",
                 .args = {"-p", "-a", "set_boot_order", "--order", "Boot0000,Boot0003"},
                 .check_out = human({}),
                 .first_after = "Boot0000",
                 .set_fault = ilosim::Fault{},  // (named: GCC 12 warns falsely of it left out)
                 .sets = 1,
                 .configure = awkward_numbers,
                 .sent = R"({"method":"set_persistent_boot","boot_devices":)" +
                         testing_support::awkward_list({3, 2, 0, 1, 4}) + R"(,"session_key":"{key}"})"},
        Scripted{.name = "OrderChecked",
                 .args = {"-p", "-a", "set_boot_order", "--order", "Boot000C,Boot0003", "--check"},
                 .status = 3,
                 .check_out = human({"Would set the persistent boot order to:", "1   " + cd_rom,
                                     "2   Windows Boot Manager", "3   " + usb, "4   Windows Boot Manager"}),
                 .sets = 0},
        Scripted{.name = "OrderInPlaceChecked",
                 .args = {"-p", "-a", "set_boot_order", "--order", "Boot000A", "--check"},
                 .check_out = human({"Nothing to change: the persistent boot order starts with " + usb + " already"}),
                 .sets = 0},
        Scripted{.name = "OrderWithAnUnknownId",
                 .args = {"-p", "-a", "set_boot_order", "--order", "Boot000C,Boot0009"},
                 .status = 1,
                 .check_out = human({}),
                 .err_part = R"(--order: no boot device has the id "Boot0009"; nothing was changed; the iLO lists )"
                             R"("Generic USB Boot" (Boot000A), "Windows Boot Manager" (Boot0000), )",
                 .sets = 0},
        // Nothing is read: the order is a persistent one's only.
        Scripted{.name = "OrderRefusesAOneTimeChange",
                 .args = {"-a", "set_boot_order", "--order", "Boot000C"},
                 .status = 2,
                 .check_out = nothing_out,
                 .err_part = "--order sets the persistent boot order: it needs --persist (-p)",
                 .sets = 0,
                 .logs_in = false},
        Scripted{.name = "JsonOrderRefusesAnotherAction",
                 .args = {"--json", "-a", "get_boot_order", "--order", "Boot000C"},
                 .status = 2,
                 .check_out = error_of_kind("usage", false),
                 .err_part = "--order applies to set_boot_order only",
                 .sets = 0,
                 .logs_in = false}),
    [](const ::testing::TestParamInfo<Scripted>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
