// The three actions as the operator sees them (the listing, the boot-order
// change, the power button): what reaches standard output, the terminal and
// the simulated iLO, and what happens when no device is chosen, standard
// output cannot be written or the iLO quotes a secret back.

#include <fstream>
#include <sstream>

#include "support/awkward_entries.hpp"
#include "torvane_fixture.hpp"

namespace e2e {
namespace {

std::string listing_of(const json& devices) {
    std::string lines;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const json& device = devices[i]["device"];
        lines += std::to_string(i + 1) + "   " + (device.is_string() ? device.get<std::string>() : device.dump()) +
                 "\n";
    }
    return lines;
}

TEST_F(Torvane, ListingNumbersEveryDevice) {
    for (const char* name : {"twelve", "duplicates", "empty", "non-text"}) {
        ilosim::Server& sim = start_sim(fixture(name));
        PtyProcess& torvane = run({"-a", "get_boot_order"});
        ASSERT_TRUE(torvane.expect_screen(menu));
        torvane.type(escape);  // --action holds whatever the menu answers
        EXPECT_EQ(torvane.wait().status, 0) << name << ": " << torvane.err();
        EXPECT_EQ(torvane.out(), header + listing_of(sim.boot_devices())) << name;
        EXPECT_EQ(count("logout"), 1) << name;
    }
}

TEST_F(Torvane, ListingFromTheMenu) {
    ilosim::Server& sim = start_sim();
    PtyProcess& torvane = run();
    ASSERT_TRUE(confirm(torvane, "Press Power Button"));  // the first entry, get_boot_order
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_EQ(torvane.out(), header + listing_of(sim.boot_devices()));
}

TEST_F(Torvane, LauncherWaitsForEnter) {
    start_sim();
    PtyProcess& torvane = run({"-L", "-a", "get_boot_order"});
    ASSERT_TRUE(confirm(torvane));
    ASSERT_TRUE(torvane.expect_stdout(launcher_prompt));
    torvane.type("typed and ignored" + enter);
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_EQ(torvane.out().substr(torvane.out().size() - 26), launcher_prompt);
    EXPECT_EQ(count("logout"), 1);
}

// Under --json the prompt goes to standard error: standard output holds the
// document alone.
TEST_F(Torvane, LauncherPromptUnderJsonStaysOffStandardOutput) {
    ilosim::Server& sim = start_sim();
    PtyProcess& torvane = run({"--json", "-L", "-a", "get_boot_order"});
    ASSERT_TRUE(confirm(torvane));
    ASSERT_TRUE(torvane.expect_stderr(launcher_prompt));
    torvane.type(enter);
    EXPECT_EQ(torvane.wait().status, 0);
    const json document = {{"action", "get_boot_order"}, {"boot_devices", sim.boot_devices()}};
    EXPECT_EQ(torvane.out(), document.dump() + "\n");
    EXPECT_EQ(torvane.err(), "torvane: " + launcher_prompt + "\n");
}

// End of input instead of Enter: Ctrl-D on the terminal, /dev/null without
// one. Either is an error, and the session still ends.
TEST_F(Torvane, LauncherEndOfInputIsAnError) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "Ctrl-D" : "no terminal");
        start_sim();
        auto settings = setup({"-L", "-a", "get_boot_order"});
        settings.terminal = terminal;
        PtyProcess& ended = run_with(settings);
        if (terminal) {
            ASSERT_TRUE(confirm(ended));
            ASSERT_TRUE(ended.expect_stdout(launcher_prompt));
            ended.type("\x04");
        }
        EXPECT_EQ(ended.wait().status, 1);
        EXPECT_NE(ended.err().find("end of input"), std::string::npos) << ended.err();
        EXPECT_EQ(count("logout"), 1);
    }

    // With both outputs on the terminal, the error starts a line of its own
    // after the prompt.
    start_sim();
    auto on_screen = setup({"-L", "-a", "get_boot_order"});
    on_screen.stdout_to = PtyProcess::Stdout::terminal;
    on_screen.stderr_on_terminal = true;
    PtyProcess& shown = run_with(on_screen);
    ASSERT_TRUE(confirm(shown));
    ASSERT_TRUE(shown.expect_screen(launcher_prompt));
    shown.type("\x04");
    EXPECT_EQ(shown.wait().status, 1);
    EXPECT_NE(shown.screen().find(launcher_prompt + "\r\ntorvane: error: end of input"), std::string::npos)
        << shown.screen();
}

// One boot-order change: the options, then the keys for each dialog after
// the menu, and what the simulator must hold afterwards.
struct Change {
    const char* name = "";
    const char* fixture = "twelve";  // the simulator's boot devices
    std::vector<std::string> args{};
    std::vector<std::pair<std::string, std::string>> dialogs{};  // (text awaited, keys)
    int persistent_index = -1;                                   // entry expected first afterwards, -1: order unchanged
    int one_time_index = -1;                                     // entry expected as the one-time target, -1: none
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class ChangeTest : public Torvane, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangeTest, SendsTheChosenDevice) {
    const Change& c = GetParam();
    ilosim::Server& sim = start_sim(fixture(c.fixture));
    const json before = sim.boot_devices();
    PtyProcess& torvane = run(c.args);
    ASSERT_TRUE(confirm(torvane));
    for (const auto& [text, keys] : c.dialogs) {
        ASSERT_TRUE(torvane.expect_screen(text)) << text;
        if (text == device_dialog) {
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

INSTANTIATE_TEST_SUITE_P(Torvane, ChangeTest,
                         ::testing::Values(Change{.name = "PersistentMovesTheChosenDevice",
                                                  .args = {"-p", "-a", "set_boot_order"},
                                                  .dialogs = {{device_dialog, down + down + down + enter}},
                                                  .persistent_index = 3},
                                           Change{.name = "PersistentWhenAlreadyFirst",
                                                  .args = {"-p", "-a", "set_boot_order"},
                                                  .dialogs = {{device_dialog, enter}},
                                                  .persistent_index = 0},
                                           // The dialog tells two equal names apart by their ids.
                                           Change{.name = "PersistentMovesTheChosenOfTwoEqualNames",
                                                  .fixture = "duplicates",
                                                  .args = {"-p", "-a", "set_boot_order"},
                                                  .dialogs = {{"Windows Boot Manager (Boot0003)", down + down + enter}},
                                                  .persistent_index = 2},
                                           Change{.name = "OneTimeSendsTheSecondOfTwoEqualNames",
                                                  .fixture = "duplicates",
                                                  .args = {"-a", "set_boot_order"},
                                                  .dialogs = {{"Windows Boot Manager (Boot0000)", down + down + enter}},
                                                  .one_time_index = 2},
                                           Change{.name = "LauncherAnsweredTemporary",
                                                  .args = {"-p", "-L", "-a", "set_boot_order"},
                                                  .dialogs = {{mode_dialog, down + enter},
                                                              {device_dialog, down + enter}},
                                                  .one_time_index = 1},
                                           Change{.name = "LauncherAnsweredPersistant",
                                                  .args = {"-L", "-a", "set_boot_order"},
                                                  .dialogs = {{mode_dialog, enter}, {device_dialog, down + enter}},
                                                  .persistent_index = 1},
                                           Change{.name = "LauncherCancelledIsOneTime",
                                                  .args = {"-p", "-L", "-a", "set_boot_order"},
                                                  .dialogs = {{mode_dialog, escape}, {device_dialog, enter}},
                                                  .one_time_index = 0},
                                           Change{.name = "ExtraMembersTravelBackUnchanged",
                                                  .fixture = "extra-members",
                                                  .args = {"-p", "-a", "set_boot_order"},
                                                  .dialogs = {{device_dialog, down + enter}},
                                                  .persistent_index = 1},
                                           Change{.name = "ControlCharactersTravelBackByteForByte",
                                                  .fixture = "control-chars",
                                                  .args = {"-p", "-a", "set_boot_order"},
                                                  .dialogs = {{device_dialog, down + enter}},
                                                  .persistent_index = 1}),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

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
        {"PuttyHome", "\x1b[1~", true, "\x1bOB"},          {"NormalModeHome", "\x1b[H", true, "\x1b[B"},
        {"ApplicationModeHome", "\x1bOH", true, "\x1bOB"}, {"PageUp", "\x1b[5~", true, "\x1b[B"},
        {"PuttyEnd", "\x1b[4~", false, "\x1b[A"},          {"NormalModeEnd", "\x1b[F", false, "\x1bOA"},
        {"ApplicationModeEnd", "\x1bOF", false, "\x1b[A"}, {"PageDown", "\x1b[6~", false, "\x1bOA"},
    };
    const std::string unknown = "\x1bj\x1b[1;5A\x1b[15~\x1b[C\x1bOD\x1bOP";  // Alt+j, Ctrl+Up, F5, Right, Left, F1
    std::vector<Change> changes;
    for (const auto& v : variants) {
        changes.push_back(
            Change{.name = v.name,
                   .args = {"-p", "-a", "set_boot_order"},
                   .dialogs = {{device_dialog, down + down + down + down + v.key + v.step + unknown + enter}},
                   .persistent_index = v.lands_first ? 1 : 10});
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
        bool terminal = true;
    } cases[] = {
        {"twelve", {"-a", "set_boot_order"}, escape, "no boot device chosen"},
        {"twelve", {"-p", "-a", "set_boot_order"}, escape, "no boot device chosen"},
        {"empty", {"-p", "-a", "set_boot_order"}, "", "no boot devices"},
        {"twelve", {"-p", "-a", "set_boot_order"}, "", "no boot device chosen", false},
    };
    for (const auto& c : cases) {
        start_sim(fixture(c.fixture));
        auto settings = setup(c.args);
        settings.terminal = c.terminal;
        PtyProcess& torvane = run_with(settings);
        if (c.terminal) {
            ASSERT_TRUE(confirm(torvane));
        }
        if (!c.keys.empty()) {
            ASSERT_TRUE(torvane.expect_screen(device_dialog));
            torvane.type(c.keys);
        }
        EXPECT_EQ(torvane.wait().status, 1) << c.fixture;
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << torvane.err();
        EXPECT_EQ(count("set_persistent_boot") + count("set_one_time_boot"), 0);
        EXPECT_EQ(count("logout"), 1) << "the session ends on the failure path too";
        if (c.terminal) {
            EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
        }
    }
}

// Numbers the JSON writer would spell otherwise and members given twice:
// the dump, the change sent and the --json document carry each entry
// exactly as the iLO wrote it (blanks aside).
TEST_F(Torvane, EntriesTravelExactlyAsRead) {
    std::stringstream text;
    text << std::ifstream(std::string(FIXTURE_DIR) + "/awkward-numbers.json").rdbuf();
    const auto list = testing_support::awkward_list;
    ilosim::Config config = fixture("awkward-numbers");
    config.faults["get_boot_order"] = ilosim::Fault{.body = text.str()};
    ilosim::Server& sim = start_sim(config);

    PtyProcess& persistent = run({"-p", "-a", "set_boot_order"});
    ASSERT_TRUE(confirm(persistent));
    ASSERT_TRUE(persistent.expect_screen(device_dialog));
    persistent.type(down + down + down + enter);
    EXPECT_EQ(persistent.wait().status, 0) << persistent.err();
    EXPECT_EQ(persistent.out(), header + R"({"boot_devices":)" + list({0, 1, 2, 3, 4}) + "}\n");
    EXPECT_EQ(sim.exchanges().at(2).name, "set_persistent_boot");
    EXPECT_EQ(sim.exchanges().at(2).body, R"({"method":"set_persistent_boot","boot_devices":)" + list({3, 0, 1, 2, 4}) +
                                              R"(,"session_key":")" + sim.session_key() + R"("})");

    auto detached = no_terminal({"--json", "-a", "set_boot_order", "--device", "Embedded NIC"});
    PtyProcess& one_time = run_with(detached);
    EXPECT_EQ(one_time.wait().status, 0) << one_time.err();
    EXPECT_EQ(sim.exchanges().at(6).body,
              R"({"method":"set_one_time_boot","device":"UEFI Target","uefi_device":"Embedded NIC",)"
              R"("uefi_device_id":12345678901234567890123,"session_key":")" +
                  sim.session_key() + R"("})");
    EXPECT_EQ(one_time.out(),
              R"({"action":"set_boot_order","mode":"one-time","device":"Embedded NIC",)"
              R"("id":12345678901234567890123,"changed":true,"checked":false,"verified":null,"before":)" +
                  list({0, 1, 2, 3, 4}) + R"(,"after":)" + list({0, 1, 2, 3, 4}) + R"(,"outcome":"applied"})" + "\n");

    detached.args = {"--json", "-a", "get_boot_order"};
    PtyProcess& listing = run_with(detached);
    EXPECT_EQ(listing.wait().status, 0) << listing.err();
    EXPECT_EQ(listing.out(), R"({"action":"get_boot_order","boot_devices":)" + list({0, 1, 2, 3, 4}) + "}\n");
}

TEST_F(Torvane, PowerButtonIsPressedOnce) {
    ilosim::Server& sim = start_sim();
    PtyProcess& torvane = run({"-a", "press_power_button"});
    ASSERT_TRUE(confirm(torvane));
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_EQ(torvane.out(), header);
    EXPECT_FALSE(sim.power_on());
    EXPECT_EQ(count("press_power_button"), 1);
    EXPECT_EQ(count("logout"), 1);

    sim.set_fault("press_power_button", ilosim::Fault{.status = 500});
    PtyProcess& refused = run({"-a", "press_power_button"});
    ASSERT_TRUE(confirm(refused));
    EXPECT_EQ(refused.wait().status, 1);
    EXPECT_EQ(refused.out(), header);
    EXPECT_EQ(refused.err(), "torvane: error: Failed to press power button\n");
    EXPECT_EQ(count("press_power_button"), 2) << "a refused press is not retried";
    EXPECT_EQ(count("logout"), 2);
}

// Data is shown as the iLO sent it, whatever the password: with the password
// "true" or "0009", --json stays valid and the ids stay true. A message built
// from an answer (the refused login's body) hides the password in every
// form the answer spells it. No message shows a proxy's user or password.
TEST_F(Torvane, SecretsAreHiddenInMessagesWhileDataStaysAsSent) {
    const json devices = json::parse(R"j([{"device":"Boot0009 true","id":"Boot0009","enabled":true},
                                           {"device":"pa\"ss\\wo/rd","id":"Boot000A","enabled":false}])j");
    const struct {
        std::string password;
        std::string quoted;  // as the refused login's body spells it
    } cases[] = {
        {"true", "true"},
        {"0009", "0009"},
        {"pa\"ss\\wo/rd", R"j(pa\"ss\\wo\/rd)j"},
        {"Pässwört", R"j(P\u00e4ssw\u00F6rt)j"},
        {"tab\tpw", "tab\tpw"},
        {"rtl\u202epw", "rtl\u202epw"},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        config.boot_devices = devices;
        start_sim(config, "server", c.password);
        auto settings = no_terminal({"--json", "-a", "get_boot_order"});
        settings.env["ILO_PASSWORD"] = c.password;
        PtyProcess& listed = run_with(settings);
        EXPECT_EQ(listed.wait().status, 0) << listed.err();
        EXPECT_EQ(json::parse(listed.out())["boot_devices"], devices) << listed.out();

        sim_->set_fault("login",
                        ilosim::Fault{.status = 403, .body = R"j({"error":"bad password )j" + c.quoted + R"j("})j"});
        PtyProcess& refused = run_with(settings);
        EXPECT_EQ(refused.wait().status, 1);
        EXPECT_EQ(refused.err(), R"j(torvane: error: Failed to get token {"error":"bad password (secret)"})j"
                                 R"j( (tried as user "Administrator", from the default))j"
                                 "\n");
    }

    // A proxy's user and password are secrets however libcurl quotes the
    // setting, quotes in the password included; in --json too.
    const struct {
        std::string variable, proxy;
        std::vector<std::string> secret_parts;
    } proxies[] = {
        {"https_proxy", "http://bob:S3cr@127.0.0.1:99999", {"S3cr", "bob"}},
        {"https_proxy", "foo://bob:S3cr@127.0.0.1:3128", {"S3cr", "bob"}},
        {"https_proxy", "http://alice:S3c'r et@127.0.0.1:99999", {"S3c", "r et", "alice"}},
        {"HTTPS_PROXY", "http://alice:S3c\"r'e t@127.0.0.1:99999", {"S3c", "e t", "alice"}},
        {"all_proxy", "http://al'ice:pa ss@127.0.0.1:99999", {"al'ice", "pa ss"}},
        {"ALL_PROXY", "'alice:S3c'r et@127.0.0.1:99999", {"S3c", "r et", "alice"}},
    };
    for (const auto& p : proxies) {
        auto settings = no_terminal({"-a", "get_boot_order"});
        settings.env[p.variable] = p.proxy;
        PtyProcess& torvane = run_with(settings);
        EXPECT_EQ(torvane.wait().status, 1);
        EXPECT_NE(torvane.err().find("proxy"), std::string::npos) << torvane.err();
        settings.args.push_back("--json");
        PtyProcess& json_run = run_with(settings);
        EXPECT_EQ(json_run.wait().status, 1);
        EXPECT_NE(json_run.out().find(R"("kind":"connection")"), std::string::npos) << json_run.out();
        for (const std::string& part : p.secret_parts) {
            for (const std::string* text : {&torvane.err(), &json_run.err(), &json_run.out()}) {
                EXPECT_EQ(text->find(part), std::string::npos) << p.proxy << ": " << *text;
            }
        }
    }
}

// An iLO that quotes the session key back in a refusal: the message hides it,
// on standard error and in the error document, whatever the key's JSON type.
TEST_F(Torvane, SessionKeyQuotedBackIsHidden) {
    const struct {
        std::string login_answer;  // "" for the simulator's own
        std::string key;
    } cases[] = {
        {"", "f00dfeedcafe0001"},
        {R"({"session_key":86753091})", "86753091"},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        config.fixed_session_key = c.key;
        if (!c.login_answer.empty()) config.faults["login"] = ilosim::Fault{.body = c.login_answer};
        config.faults["logout"] = ilosim::Fault{.status = 500, .body = R"({"error":"no session )" + c.key + R"("})"};
        start_sim(config);
        PtyProcess& torvane = run_with(no_terminal({"--json", "-a", "bogus"}));
        EXPECT_EQ(torvane.wait().status, 1);
        EXPECT_NE(torvane.err().find(R"j(torvane: error: Failed to logout {"error":"no session (secret)"})j"),
                  std::string::npos)
            << torvane.err();
        for (const std::string* text : {&torvane.out(), &torvane.err()}) {
            EXPECT_EQ(text->find(c.key), std::string::npos) << *text;
        }
    }
}

// Standard output that cannot take the promised lines: the run fails with
// one line naming it, status 1, and the session still ends.
TEST_F(Torvane, UnwritableStandardOutputIsAnError) {
    const struct {
        const char* name;
        PtyProcess::Stdout stdout_to;
        std::string reason;
    } cases[] = {
        {"/dev/full", PtyProcess::Stdout::dev_full, "No space left on device"},
        {"closed", PtyProcess::Stdout::closed, "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        start_sim(fixture("twelve"));
        auto settings = setup({"-a", "get_boot_order"});
        settings.stdout_to = c.stdout_to;
        PtyProcess& torvane = run_with(settings);
        EXPECT_EQ(torvane.wait().status, 1) << c.name;
        EXPECT_EQ(torvane.err(), "torvane: error: cannot write to standard output: " + c.reason + "\n") << c.name;
        EXPECT_EQ(torvane.screen(), "") << c.name << ": the header went nowhere else, no menu was drawn";
        EXPECT_EQ(count("logout"), 1) << c.name;
    }

    // A pipe whose reader leaves after the first line (`| head -1`).
    start_sim(fixture("twelve"));
    PtyProcess& piped = run({"-a", "get_boot_order"});
    ASSERT_TRUE(piped.expect_stdout(header));
    piped.close_stdout();
    ASSERT_TRUE(confirm(piped));
    const Exit piped_exit = piped.wait();
    EXPECT_EQ(piped_exit.signal, 0) << "SIGPIPE never kills the run";
    EXPECT_EQ(piped_exit.status, 1);
    EXPECT_EQ(piped.err(), "torvane: error: cannot write to standard output: Broken pipe\n");
    EXPECT_EQ(count("logout"), 1);

    // Ctrl-C while the pipe is gone: the interrupt's lines cannot be written.
    start_sim(fixture("twelve"));
    PtyProcess& interrupted = run({"-L", "-a", "get_boot_order"});
    ASSERT_TRUE(interrupted.expect_stdout(header));
    interrupted.close_stdout();
    ASSERT_TRUE(interrupted.expect_screen(menu));
    interrupted.type("\x03");
    EXPECT_EQ(interrupted.wait().status, 1);
    EXPECT_EQ(interrupted.err(), "torvane: error: cannot write to standard output: Broken pipe\n");
    EXPECT_EQ(count("logout"), 1);
}

}  // namespace
}  // namespace e2e
