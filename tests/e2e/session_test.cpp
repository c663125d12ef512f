// The run from login to logout: header, options, the action menu, the
// statuses, settings, and the interrupt.

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "torvane_fixture.hpp"

namespace e2e {
namespace {

// Escape closes the menu without an answer, and no --action was given to run instead. The run
// still ends in order: one logout is counted although the exit status is 1.
TEST_F(Torvane, CancelledMenuIsAnUnsupportedAction) {
    start_sim();
    PtyProcess& torvane = run();
    // ASSERT stops the test here if the screen never appears, so no key is typed into a program
    // that is not ready for it.
    ASSERT_TRUE(torvane.expect_screen("Torvane - version: 0.0.7")) << torvane.err();
    EXPECT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type(escape);
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_EQ(torvane.out(), header + "Unsupported action\n");
    EXPECT_EQ(count("logout"), 1);
    // An empty string means no terminal mode differs from those recorded at the start, so the menu
    // has undone its own changes.
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

// The name differs from get_boot_order only in its capitals. It is refused even though the menu is
// then answered with enter, and the zero count below shows that no boot order was requested.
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

// Once the session is open, an interrupt is an orderly ending: status 0, the closing text after
// the header, and one logout. The next test holds the opposite case, where there is no session to
// close yet.
TEST_F(Torvane, InterruptInTheMenuLogsOutAndRestoresTheTerminal) {
    start_sim();
    PtyProcess& torvane = run();
    ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
    // The byte goes in through the terminal like any other key, unlike the login test below, which
    // sends the process a real signal.
    torvane.type("\x03");  // Ctrl-C, as the operator presses it
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_EQ(torvane.out(), header + terminated);
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

TEST_F(Torvane, InterruptDuringLoginEndsTheDefaultWay) {
    ilosim::Config config;
    // The stalled answer keeps the program inside the login for as long as the test needs to
    // interrupt it there.
    config.faults["login"] = ilosim::Fault{.stall = true};
    start_sim(config);
    PtyProcess& torvane = run();
    // Waiting for the request to arrive ensures that the signal lands during the login and not
    // during start-up.
    ASSERT_TRUE(await_exchange("login"));
    torvane.signal(SIGINT);
    const Exit exit = torvane.wait();
    // The process must die of the signal itself, so the signal field is checked and not an exit
    // status. Standard output is empty because the header comes only after a login.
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
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the brace is left open.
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
    // All cases share one simulator, so its counts add up: four runs give the four logins and four
    // logouts expected at the end, even for --help and for options that fail to parse.
    for (const auto& c : cases) {
        PtyProcess& torvane = run(c.args);
        EXPECT_EQ(torvane.wait().status, c.status) << c.args[0];
        EXPECT_EQ(torvane.out().rfind(header, 0), 0u) << c.args[0];
        // An empty part is found in any string, so "" in the table means that the stream is not
        // checked, not that it must be empty.
        EXPECT_NE(torvane.out().find(c.out_part), std::string::npos) << c.args[0];
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << c.args[0];
    }
    EXPECT_EQ(count("login"), 4);
    EXPECT_EQ(count("logout"), 4) << "every ending of the parser logs out";
}

// The menu looks like a confirmation: an --action that changes the server
// runs only when the menu answers it.
TEST_F(Torvane, MenuMustConfirmAChange) {
    ilosim::Server& sim = start_sim();
    const struct {
        std::string action;
        std::string keys;  // in the menu; "" runs without a terminal
        bool confirmed;
    } cases[] = {
        {"press_power_button", escape, false},
        {"press_power_button", "k" + enter, false},  // answers "Set Boot Order"
        {"set_boot_order", escape, false},
        {"set_boot_order", "k" + enter, false},  // answers "get_boot_order"
        {"press_power_button", enter, true},
        {"press_power_button", "", true},  // the menu answers its preselection
    };
    // Runs total over the cases, as the simulator's own count does: it stays 0 through the four
    // refusals, then becomes 1 and 2.
    int presses = 0;
    for (const auto& c : cases) {
        auto settings = setup({"-a", c.action});
        settings.terminal = !c.keys.empty();
        PtyProcess& torvane = run_with(settings);
        if (settings.terminal) {
            ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
            torvane.type(c.keys);
        }
        const int logouts = count("logout");
        EXPECT_EQ(torvane.wait().status, c.confirmed ? 0 : 1) << c.action << " " << c.keys;
        EXPECT_EQ(torvane.out(), header) << c.action;
        if (c.confirmed) {
            ++presses;
        } else {
            // The whole of standard error is compared, so a refusal may print nothing besides this
            // line.
            EXPECT_EQ(torvane.err(), "torvane: error: " + c.action + " was not confirmed in the menu; nothing was changed\n");
        }
        EXPECT_EQ(count("press_power_button"), presses);
        // Picking another entry in the menu must not run that entry either: answering
        // "get_boot_order" to set_boot_order sends neither request.
        EXPECT_EQ(count("get_boot_order") + count("set_persistent_boot") + count("set_one_time_boot"), 0);
        EXPECT_EQ(count("logout"), logouts + 1) << c.action << " " << c.keys;
    }
    // Each press flips the power of a server that starts switched on, so the two confirmed presses
    // leave it on again.
    EXPECT_EQ(sim.power_on(), presses % 2 == 0);
}

TEST_F(Torvane, HelpListsEveryOption) {
    start_sim();
    PtyProcess& torvane = run({"-h"});
    EXPECT_EQ(torvane.wait().status, 0);
    // Only fragments are looked for, so the column layout and line breaks of the help text may
    // change freely.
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

    // The same detached settings without arguments leave the menu nothing to preselect, so the run
    // fails, with standard error mentioning the terminal. It still logs out, which makes two
    // logouts in all.
    detached.args = {};
    PtyProcess& bare = run_with(detached);
    EXPECT_EQ(bare.wait().status, 1);
    EXPECT_EQ(bare.out(), header + "Unsupported action\n");
    EXPECT_NE(bare.err().find("terminal"), std::string::npos) << bare.err();
    EXPECT_EQ(count("logout"), 2);
}

TEST_F(Torvane, SettingsAreCheckedBeforeAnythingIsSent) {
    start_sim();
    // The malformed URLs carry the port of the running simulator, so they are refused for their
    // form and not because nothing listens there.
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
    // The loop above only assigns values, so a missing variable needs its own case: erase takes it
    // out, and the message is "is not set" instead of "is empty".
    auto unset = setup({});
    unset.env.erase("ILO_URL");
    PtyProcess& torvane = run_with(unset);
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_NE(torvane.err().find("ILO_URL is not set"), std::string::npos);
    // Covers all five runs: each bad setting is reported before a login is sent.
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
    // The password prompt shows on the screen but must stay out of standard output, which holds
    // the header alone.
    EXPECT_EQ(torvane.out(), header);
    EXPECT_FALSE(sim_->power_on());

    // The password is still absent from the environment, and now there is no terminal to ask on,
    // so the run must fail instead of waiting for input.
    asking.terminal = false;
    PtyProcess& detached = run_with(asking);
    EXPECT_EQ(detached.wait().status, 1);
    EXPECT_NE(detached.err().find("ILO_PASSWORD is not set"), std::string::npos);
}

// Ctrl-Z and `fg`: while the program was stopped the shell turned echo on
// for itself; the prompt turns it off again before the next key is read
// (TearDown fails the test if the password then shows on the screen).
TEST_F(Torvane, PasswordPromptTurnsEchoOffAgainAfterAStop) {
    start_sim();
    auto asking = setup({"-a", "get_boot_order"});
    asking.env.erase("ILO_PASSWORD");
    PtyProcess& torvane = run_with(asking);
    ASSERT_TRUE(torvane.expect_screen("password: "));
    torvane.signal(SIGTSTP);  // handled, but it cannot stop an orphaned process group...
    // Gives the program time to handle the first signal before SIGSTOP, which no process can
    // catch, freezes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    torvane.signal(SIGSTOP);  // ...so this one stops it
    termios shells_modes = torvane.modes();
    // Only the echo bit is added to the modes in force, so the other terminal settings stay as the
    // program left them.
    shells_modes.c_lflag |= ECHO;
    torvane.set_modes(shells_modes);
    torvane.signal(SIGCONT);
    ASSERT_TRUE(torvane.expect_screen("password: ")) << "the prompt is written anew";
    // Checked before the password is typed, since the terminal would otherwise show it.
    EXPECT_EQ(torvane.modes().c_lflag & ECHO, 0u);
    torvane.type(password + enter);
    ASSERT_TRUE(torvane.expect_screen("Choose an action:"));
    torvane.type(enter);
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

// A DNS server that never answers: the lookup ends at the time limit, and
// the clean-up does not wait for libcurl's resolver thread after it.
TEST_F(Torvane, StalledNameLookupEndsAtTheTimeLimit) {
    // Binding a port below 1024 and creating a mount namespace both normally need privileges, so
    // an ordinary user skips the test.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace and port 53";
    // The socket is bound but never read. Queries to it vanish in silence, whereas an unbound port
    // could be reported as unreachable and end the lookup early. It must stay open until the
    // program has ended.
    const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(0x7f00004d);  // 127.0.0.77, silent
    ASSERT_EQ(bind(dns, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    const std::string resolv = testing::TempDir() + "/silent-resolv.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is mounted. Two attempts of 30 seconds make the resolver far slower than the 20 seconds
    // allowed below.
    std::ofstream(resolv) << "nameserver 127.0.0.77\noptions timeout:30 attempts:2\n";

    auto settings = setup({"-a", "get_boot_order"});
    settings.env["ILO_URL"] = "https://ilo-behind-a-dead-dns.invalid";
    // The first argument after the script becomes $0, here the resolver file, and the rest become
    // "$@", the command to run. The bind mount is seen only inside the private namespace, so the
    // machine's own resolv.conf is untouched, and exec puts the program in the shell's place.
    settings.wrapper = {"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
                        "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolv};
    PtyProcess& torvane = run_with(settings);
    const auto start = std::chrono::steady_clock::now();
    // The wait is longer than the 20-second bound, so a slow run is measured and reported by the
    // last check.
    const Exit exit = torvane.wait(std::chrono::seconds(50));
    const auto took = std::chrono::steady_clock::now() - start;
    close(dns);
    EXPECT_EQ(exit.status, 1) << torvane.err();
    EXPECT_NE(torvane.err().find("login"), std::string::npos) << torvane.err();
    EXPECT_NE(torvane.err().find("timed out"), std::string::npos) << torvane.err();
    EXPECT_LT(took, std::chrono::seconds(20)) << "bounded by the 10-second limit, not by the resolver";
}

TEST_F(Torvane, UntrustedCertificateIsRefused) {
    start_sim();
    auto other_ca = setup({"-a", "get_boot_order"});
    other_ca.env["ILO_CA_FILE"] = std::string(CERT_DIR) + "/other-ca.pem";
    PtyProcess& torvane = run_with(other_ca);
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_EQ(torvane.out(), "");
    EXPECT_NE(torvane.err().find("certificate"), std::string::npos) << torvane.err();
    // The connection is refused while the certificate is being checked, before the login request
    // with its password could be sent.
    EXPECT_EQ(count("login"), 0);
}

}  // namespace
}  // namespace e2e
