// The run from login to logout: header, options, the action menu, the
// statuses, settings, and the interrupt.

#include <csignal>

#include "torvane_fixture.hpp"

namespace e2e {
namespace {

TEST_F(Torvane, CancelledMenuIsAnUnsupportedAction) {
    start_sim();
    PtyProcess& torvane = run();
    ASSERT_TRUE(torvane.expect_screen("Torvane - version: 0.0.7")) << torvane.err();
    EXPECT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type(escape);
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_EQ(torvane.out(), header + "Unsupported action\n");
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

TEST_F(Torvane, ActionNamesAreCaseSensitive) {
    start_sim();
    PtyProcess& torvane = run({"--action", "Get_Boot_Order"});
    ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type(enter);  // the menu's own choice is dropped
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_EQ(torvane.out(), header + "Unsupported action\n");
    EXPECT_EQ(count("get_boot_order"), 0);
    EXPECT_EQ(count("logout"), 1);
}

TEST_F(Torvane, InterruptInTheMenuLogsOutAndRestoresTheTerminal) {
    start_sim();
    PtyProcess& torvane = run();
    ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type("\x03");  // Ctrl-C, as the operator presses it
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_EQ(torvane.out(), header + terminated);
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

TEST_F(Torvane, InterruptDuringLoginEndsTheDefaultWay) {
    ilosim::Config config;
    config.faults["login"] = ilosim::Fault{.stall = true};
    start_sim(config);
    PtyProcess& torvane = run();
    ASSERT_TRUE(await_exchange("login"));
    torvane.signal(SIGINT);
    const Exit exit = torvane.wait();
    EXPECT_EQ(exit.signal, SIGINT);
    EXPECT_EQ(torvane.out(), "");
    EXPECT_EQ(count("logout"), 0);
}

TEST_F(Torvane, FailedLoginPrintsNothingOnStandardOutput) {
    start_sim();
    auto wrong = setup({"-a", "get_boot_order"});
    wrong.env["ILO_PASSWORD"] = "not-the-password";
    PtyProcess& torvane = run_with(wrong);
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_EQ(torvane.out(), "");
    EXPECT_EQ(torvane.err().rfind("torvane: error: Failed to get token {", 0), 0u) << torvane.err();
    EXPECT_EQ(count("logout"), 0);
}

TEST_F(Torvane, CommandLineIsReadAfterTheHeader) {
    start_sim();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out_part, err_part;
    } cases[] = {
        {{"--bogus"}, 2, "", "--bogus"},
        {{"--action"}, 2, "", "--action"},
        {{"--help"}, 0, "Set iLO boot order", ""},
        {{"--version"}, 0, "0.0.7", ""},
    };
    for (const auto& c : cases) {
        PtyProcess& torvane = run(c.args);
        EXPECT_EQ(torvane.wait().status, c.status) << c.args[0];
        EXPECT_EQ(torvane.out().rfind(header, 0), 0u) << c.args[0];
        EXPECT_NE(torvane.out().find(c.out_part), std::string::npos) << c.args[0];
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << c.args[0];
    }
    EXPECT_EQ(count("login"), 4);
    EXPECT_EQ(count("logout"), 0) << "the parser ends the run without a logout";
}

TEST_F(Torvane, HelpListsEveryOption) {
    start_sim();
    PtyProcess& torvane = run({"-h"});
    EXPECT_EQ(torvane.wait().status, 0);
    for (const char* text : {"-p,--persist", "iLO boot order will persist across reboots", "-a,--action",
                             "Action to perform", "-P,--power", "Press power button", "-L,--launcher",
                             "Launch interactive menu"}) {
        EXPECT_NE(torvane.out().find(text), std::string::npos) << text;
    }
}

TEST_F(Torvane, WithoutATerminalTheMenuAnswersTheActionOption) {
    start_sim();
    auto detached = setup({"-a", "get_boot_order"});
    detached.terminal = false;
    PtyProcess& listing = run_with(detached);
    EXPECT_EQ(listing.wait().status, 0) << listing.err();
    EXPECT_EQ(listing.out().rfind(header + "1   ", 0), 0u) << listing.out();

    detached.args = {};
    PtyProcess& bare = run_with(detached);
    EXPECT_EQ(bare.wait().status, 1);
    EXPECT_EQ(bare.out(), header + "Unsupported action\n");
    EXPECT_NE(bare.err().find("terminal"), std::string::npos) << bare.err();
    EXPECT_EQ(count("logout"), 2);
}

TEST_F(Torvane, SettingsAreCheckedBeforeAnythingIsSent) {
    start_sim();
    const std::string port = std::to_string(sim_->port());
    const struct {
        std::map<std::string, std::string> change;  // "" removes the variable
        std::string err_part;
    } cases[] = {
        {{{"ILO_URL", ""}}, "ILO_URL is empty"},
        {{{"ILO_URL", "http://127.0.0.1:" + port}}, "https"},
        {{{"ILO_URL", "https://127.0.0.1:" + port + "/json"}}, "no path"},
        {{{"ILO_CA_FILE", "/nonexistent/ca.pem"}}, "ILO_CA_FILE"},
    };
    for (const auto& c : cases) {
        auto changed = setup({"-a", "get_boot_order"});
        for (const auto& [name, value] : c.change) changed.env[name] = value;
        PtyProcess& torvane = run_with(changed);
        EXPECT_EQ(torvane.wait().status, 1);
        EXPECT_EQ(torvane.out(), "");
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << torvane.err();
    }
    auto unset = setup({});
    unset.env.erase("ILO_URL");
    PtyProcess& torvane = run_with(unset);
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_NE(torvane.err().find("ILO_URL is not set"), std::string::npos);
    EXPECT_EQ(count("login"), 0);
}

TEST_F(Torvane, PasswordIsAskedOnTheTerminalWithoutEcho) {
    start_sim();
    auto asking = setup({"-a", "press_power_button"});
    asking.env.erase("ILO_PASSWORD");
    PtyProcess& torvane = run_with(asking);
    ASSERT_TRUE(torvane.expect_screen("password: "));
    torvane.type(password + enter);
    ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type(enter);
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    EXPECT_EQ(torvane.out(), header);
    EXPECT_FALSE(sim_->power_on());

    asking.terminal = false;
    PtyProcess& detached = run_with(asking);
    EXPECT_EQ(detached.wait().status, 1);
    EXPECT_NE(detached.err().find("ILO_PASSWORD is not set"), std::string::npos);
}

TEST_F(Torvane, UntrustedCertificateIsRefused) {
    start_sim();
    auto other_ca = setup({"-a", "get_boot_order"});
    other_ca.env["ILO_CA_FILE"] = std::string(CERT_DIR) + "/other-ca.pem";
    other_ca.terminal = false;  // with one, the operator is asked first (trust_test.cpp)
    PtyProcess& torvane = run_with(other_ca);
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_EQ(torvane.out(), "");
    EXPECT_NE(torvane.err().find("certificate"), std::string::npos) << torvane.err();
    EXPECT_EQ(count("login"), 0);
}

}  // namespace
}  // namespace e2e
