// The three actions as the operator sees them: what reaches standard output,
// the terminal and the simulated iLO.

#include <csignal>
#include <fstream>
#include <sstream>

#include "torvane_fixture.hpp"

namespace e2e {
namespace {

std::string listing_of(const json& devices) {
    std::string lines;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const json& device = devices[i]["device"];
        lines += std::to_string(i + 1) + "   " + (device.is_string() ? device.get<std::string>() : device.dump()) + "\n";
    }
    return lines;
}

TEST_F(Torvane, ListingNumbersEveryDevice) {
    for (const char* name : {"twelve", "duplicates", "empty", "non-text"}) {
        ilosim::Server& sim = start_sim(fixture(name));
        PtyProcess& torvane = run({"-a", "get_boot_order"});
        ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
        torvane.type(escape);  // --action holds whatever the menu answers
        EXPECT_EQ(torvane.wait().status, 0) << name << ": " << torvane.err();
        EXPECT_EQ(torvane.out(), header + listing_of(sim.boot_devices())) << name;
        EXPECT_EQ(count("logout"), 1) << name;
    }
}

TEST_F(Torvane, ListingFromTheMenu) {
    ilosim::Server& sim = start_sim();
    PtyProcess& torvane = run();
    ASSERT_TRUE(torvane.expect_screen("Press Power Button"));
    torvane.type(enter);  // the first entry, get_boot_order
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_EQ(torvane.out(), header + listing_of(sim.boot_devices()));
}

TEST_F(Torvane, LauncherWaitsForEnter) {
    start_sim();
    PtyProcess& torvane = run({"-L", "-a", "get_boot_order"});
    ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type(enter);
    ASSERT_TRUE(torvane.expect_stdout("Press Enter to continue..."));
    torvane.type("typed and ignored" + enter);
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_EQ(torvane.out().substr(torvane.out().size() - 26), "Press Enter to continue...");
    EXPECT_EQ(count("logout"), 1);

    auto detached = setup({"-L", "-a", "get_boot_order"});
    detached.terminal = false;  // standard input is /dev/null: end of input
    PtyProcess& no_input = run_with(detached);
    EXPECT_EQ(no_input.wait().status, 1);
    EXPECT_NE(no_input.err().find("end of input"), std::string::npos) << no_input.err();
    EXPECT_EQ(count("logout"), 1);
}

TEST_F(Torvane, InterruptAtTheLauncherPrompt) {
    start_sim();
    PtyProcess& torvane = run({"-L", "-a", "get_boot_order"});
    ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type(enter);
    ASSERT_TRUE(torvane.expect_stdout("Press Enter to continue..."));
    torvane.type("\x03");
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_TRUE(torvane.out().ends_with("Press Enter to continue..." + terminated)) << torvane.out();
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

// One boot-order change: the options, then the keys for each dialog after
// the menu, and what the simulator must hold afterwards.
struct Change {
    const char* name;
    const char* fixture;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> dialogs;  // (text awaited, keys)
    int persistent_index;  // entry expected first afterwards, -1: order unchanged
    int one_time_index;    // entry expected as the one-time target, -1: none
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class ChangeTest : public Torvane, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangeTest, SendsTheChosenDevice) {
    const Change& c = GetParam();
    ilosim::Server& sim = start_sim(fixture(c.fixture));
    const json before = sim.boot_devices();
    PtyProcess& torvane = run(c.args);
    ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type(enter);
    for (const auto& [text, keys] : c.dialogs) {
        ASSERT_TRUE(torvane.expect_screen(text)) << text;
        if (text == "Choose a boot device:") {
            // The dump is on standard output before the device dialog opens.
            ASSERT_TRUE(torvane.expect_stdout("\"boot_devices\":[{", std::chrono::milliseconds(0)));
        }
        torvane.type(keys);
    }
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(torvane.out().find('\n', header.size()) + 1, torvane.out().size()) << "one dump line only";

    json expected_order = before;
    if (c.persistent_index >= 0) {
        expected_order.erase(expected_order.begin() + c.persistent_index);
        expected_order.insert(expected_order.begin(), before[c.persistent_index]);
    }
    EXPECT_EQ(sim.boot_devices().dump(), expected_order.dump());
    EXPECT_EQ(count("set_persistent_boot"), c.persistent_index >= 0 ? 1 : 0);
    if (c.one_time_index >= 0) {
        EXPECT_EQ(sim.one_time_boot()["uefi_device_id"], before[c.one_time_index]["id"]);
    } else {
        EXPECT_TRUE(sim.one_time_boot().is_null());
    }
}

const std::string device_dialog = "Choose a boot device:";
const std::string mode_dialog = "Persistant";

INSTANTIATE_TEST_SUITE_P(
    Torvane, ChangeTest,
    ::testing::Values(
        Change{"PersistentMovesTheChosenDevice", "twelve", {"-p", "-a", "set_boot_order"},
               {{device_dialog, down + down + down + enter}}, 3, -1},
        Change{"PersistentWhenAlreadyFirst", "twelve", {"-p", "-a", "set_boot_order"},
               {{device_dialog, enter}}, 0, -1},
        Change{"PersistentMovesTheFirstOfTwoEqualNames", "duplicates", {"-p", "-a", "set_boot_order"},
               {{device_dialog, down + down + enter}}, 1, -1},
        Change{"OneTimeSendsTheSecondOfTwoEqualNames", "duplicates", {"-a", "set_boot_order"},
               {{device_dialog, down + down + enter}}, -1, 2},
        Change{"LauncherAnsweredTemporary", "twelve", {"-p", "-L", "-a", "set_boot_order"},
               {{mode_dialog, down + enter}, {device_dialog, down + enter}}, -1, 1},
        Change{"LauncherAnsweredPersistant", "twelve", {"-L", "-a", "set_boot_order"},
               {{mode_dialog, enter}, {device_dialog, down + enter}}, 1, -1},
        Change{"LauncherCancelledIsOneTime", "twelve", {"-p", "-L", "-a", "set_boot_order"},
               {{mode_dialog, escape}, {device_dialog, enter}}, -1, 0},
        Change{"ExtraMembersTravelBackUnchanged", "extra-members", {"-p", "-a", "set_boot_order"},
               {{device_dialog, down + enter}}, 1, -1},
        Change{"ControlCharactersTravelBackByteForByte", "control-chars", {"-p", "-a", "set_boot_order"},
               {{device_dialog, down + enter}}, 1, -1}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

const std::string awkward_refusal =
    R"(torvane: error: boot device 2 ("Embedded NIC") holds a value that cannot be sent back exactly; nothing was changed)";

// Keys that terminals send in more than one way, each in a run of its own
// (Home and End decide the position alone): four entries down, the key, one
// step back, then sequences the dialog does not know, which must not cancel.
std::vector<Change> key_variant_changes() {
    const struct {
        const char* name;
        std::string key;
        bool lands_first;  // else on the last entry
        std::string step;  // back into the list
    } variants[] = {
        {"PuttyHome", "\x1b[1~", true, "\x1bOB"},  {"NormalModeHome", "\x1b[H", true, "\x1b[B"},
        {"ApplicationModeHome", "\x1bOH", true, "\x1bOB"}, {"PageUp", "\x1b[5~", true, "\x1b[B"},
        {"PuttyEnd", "\x1b[4~", false, "\x1b[A"},   {"NormalModeEnd", "\x1b[F", false, "\x1bOA"},
        {"ApplicationModeEnd", "\x1bOF", false, "\x1b[A"}, {"PageDown", "\x1b[6~", false, "\x1bOA"},
    };
    const std::string unknown = "\x1bj\x1b[1;5A\x1b[15~\x1b[C\x1bOD\x1bOP";  // Alt+j, Ctrl+Up, F5, Right, Left, F1
    std::vector<Change> changes;
    for (const auto& v : variants) {
        changes.push_back(Change{v.name, "twelve", {"-p", "-a", "set_boot_order"},
                                 {{"Choose a boot device:", down + down + down + down + v.key + v.step + unknown + enter}},
                                 v.lands_first ? 1 : 10, -1});
    }
    return changes;
}

INSTANTIATE_TEST_SUITE_P(Keys, ChangeTest, ::testing::ValuesIn(key_variant_changes()),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

TEST_F(Torvane, NoDeviceChosenSendsNothing) {
    const struct {
        const char* fixture;
        std::vector<std::string> args;
        std::string keys;  // for the device dialog, empty when it never opens
        std::string err_part;
        bool as_written = false;  // the read answers the fixture's own bytes
    } cases[] = {
        {"twelve", {"-a", "set_boot_order"}, escape, "no boot device chosen"},
        {"twelve", {"-p", "-a", "set_boot_order"}, escape, "no boot device chosen"},
        {"empty", {"-p", "-a", "set_boot_order"}, "", "no boot devices"},
        {"awkward-numbers", {"-p", "-a", "set_boot_order"}, "", awkward_refusal, true},
        {"awkward-numbers", {"-a", "set_boot_order"}, down + enter, awkward_refusal, true},
    };
    for (const auto& c : cases) {
        ilosim::Config config = fixture(c.fixture);
        if (c.as_written) {
            std::stringstream text;
            text << std::ifstream(std::string(FIXTURE_DIR) + "/" + c.fixture + ".json").rdbuf();
            config.faults["get_boot_order"] = ilosim::Fault{.body = text.str()};
        }
        start_sim(config);
        PtyProcess& torvane = run(c.args);
        ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
        torvane.type(enter);
        if (!c.keys.empty()) {
            ASSERT_TRUE(torvane.expect_screen("Choose a boot device:"));
            torvane.type(c.keys);
        }
        EXPECT_EQ(torvane.wait().status, 1) << c.fixture;
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << torvane.err();
        EXPECT_EQ(count("set_persistent_boot") + count("set_one_time_boot"), 0);
        EXPECT_EQ(count("logout"), 0) << "the failure path does not log out";
        EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
    }
}

TEST_F(Torvane, PowerButtonIsPressedOnce) {
    ilosim::Server& sim = start_sim();
    PtyProcess& torvane = run({"-a", "press_power_button"});
    ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type(enter);
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_EQ(torvane.out(), header);
    EXPECT_FALSE(sim.power_on());
    EXPECT_EQ(count("press_power_button"), 1);
    EXPECT_EQ(count("logout"), 1);

    sim.set_fault("press_power_button", ilosim::Fault{.status = 500});
    PtyProcess& refused = run({"-a", "press_power_button"});
    ASSERT_TRUE(refused.expect_screen("Choose an action:"));
    refused.type(enter);
    EXPECT_EQ(refused.wait().status, 1);
    EXPECT_EQ(refused.out(), header);
    EXPECT_EQ(refused.err(), "torvane: error: Failed to press power button\n");
    EXPECT_EQ(count("press_power_button"), 2) << "a refused press is not retried";
    EXPECT_EQ(count("logout"), 1);
}

TEST_F(Torvane, ControlCharactersNeverReachTheTerminalRaw) {
    ilosim::Server& sim = start_sim(fixture("control-chars"));
    PtyProcess& listing = run({"-a", "get_boot_order"});
    ASSERT_TRUE(listing.expect_screen("Choose an action:"));
    listing.type(enter);
    EXPECT_EQ(listing.wait().status, 0);
    EXPECT_NE(listing.out().find("\\x1b]0;pwned\\x07USB\\x1b[2J"), std::string::npos) << listing.out();
    EXPECT_EQ(listing.out().find("\x1b]0;"), std::string::npos);
    EXPECT_NE(listing.out().find("5   Disk \\u202e1 \\u2066evil\\u2069 \\u200e\\u200f\\u061c\n"), std::string::npos)
        << listing.out();

    PtyProcess& change = run({"-a", "set_boot_order"});
    ASSERT_TRUE(change.expect_screen("Choose an action:"));
    change.type(enter);
    ASSERT_TRUE(change.expect_screen("Choose a boot device:"));
    EXPECT_TRUE(change.expect_screen("\\x1b]0;pwned\\x07USB"));
    EXPECT_EQ(change.screen().find("]0;pwned\x07"), std::string::npos) << "no title change reaches the terminal";
    EXPECT_TRUE(change.expect_screen("Disk \\u202e1 \\u2066evil"));
    change.type(escape);
    EXPECT_EQ(change.wait().status, 1);
    const std::string dump = change.out().substr(header.size());
    EXPECT_EQ(json::parse(dump)["boot_devices"], sim.boot_devices()) << "the dump stays valid JSON";
    for (char c : dump) {
        EXPECT_TRUE((static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) || c == '\n');
    }
    for (const std::string* text : {&listing.out(), &change.out(), &change.screen()}) {
        for (const char* bidi : {"\u202e", "\u2066", "\u2069", "\u200e", "\u200f", "\u061c"}) {
            EXPECT_EQ(text->find(bidi), std::string::npos) << "a bidirectional control reached the terminal raw";
        }
    }
}

}  // namespace
}  // namespace e2e
