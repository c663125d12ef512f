// A run that is stopped: Ctrl-C, SIGTERM, SIGHUP and SIGQUIT at every phase,
// at the password prompt, during the login, twice in a row, and Ctrl-Z with
// `fg` at the password prompt; and a run started in the background. Each
// ends with the interrupt's lines (or by the signal), at most one logout,
// and the terminal as it was.

#include <chrono>
#include <csignal>

#include "support/scratch_dir.hpp"
#include "torvane_fixture.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A signal at every phase after the login. Ctrl-C: the two lines and the
// cursor sequence, one logout at most, status 0. SIGTERM, SIGHUP, SIGQUIT:
// nothing more on standard output, one logout, then the process ends by
// that signal. Either way the terminal is as it was.
struct InterruptRow {
    std::string name{};
    std::vector<std::string> args{};
    std::string stalled{};                 // exchange the simulator never answers, or ""
    std::vector<std::string> confirmed{};  // dialogs confirmed with Enter first
    std::string at{};                      // dialog (or launcher prompt) to interrupt, or "" to wait for `stalled`
    bool dump_printed = false;
    int signal = SIGINT;
    bool hang_up = false;  // the terminal closes (SIGHUP from the kernel)
};

void PrintTo(const InterruptRow& row, std::ostream* out) { *out << row.name; }

class InterruptTest : public Torvane, public ::testing::WithParamInterface<InterruptRow> {};

TEST_P(InterruptTest, TerminatesByUser) {
    const InterruptRow& row = GetParam();
    ilosim::Config config;
    if (!row.stalled.empty()) config.faults[row.stalled] = fault_with(&ilosim::Fault::stall);
    start_sim(config);
    PtyProcess& torvane = run(row.args);
    for (const std::string& dialog : row.confirmed) {
        ASSERT_TRUE(confirm(torvane, dialog)) << dialog;
    }
    if (!row.at.empty()) {
        ASSERT_TRUE(row.at == launcher_prompt ? torvane.expect_stdout(row.at) : torvane.expect_screen(row.at));
    } else {
        ASSERT_TRUE(await_exchange(row.stalled));
        ASSERT_EQ(count(row.stalled), 1);
    }
    if (row.hang_up) {
        torvane.hang_up();
    } else if (row.signal == SIGINT && !row.at.empty()) {
        torvane.type("\x03");  // as the operator presses it
    } else {
        torvane.signal(row.signal);
    }
    const Exit exit = torvane.wait();
    std::string expected = header;
    if (row.dump_printed)
        expected += torvane.out().substr(header.size(), torvane.out().find('\n', header.size()) + 1 - header.size());
    if (row.at == launcher_prompt)
        expected = torvane.out().substr(0, torvane.out().find(launcher_prompt) + launcher_prompt.size());
    const bool change_sent = row.stalled.starts_with("set_") || row.stalled == "press_power_button";
    if (row.signal == SIGINT) {
        EXPECT_EQ(exit.status, 0) << torvane.err();
        expected += terminated;
    } else {
        EXPECT_EQ(exit.signal, row.signal) << "the parent sees how it ended";
    }
    EXPECT_EQ(torvane.out(), expected);
    EXPECT_EQ(torvane.err(), change_sent ? in_doubt : "");
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(count("set_persistent_boot") + count("set_one_time_boot"), row.stalled.starts_with("set_") ? 1 : 0);
    if (!row.hang_up) {
        EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
        EXPECT_NE(torvane.screen().find("\x1b[?25h"), std::string::npos) << "the cursor is visible again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Torvane, InterruptTest,
    ::testing::Values(InterruptRow{.name = "InMenu", .at = menu},
                      InterruptRow{.name = "DuringRead",
                                   .args = {"-a", "get_boot_order"},
                                   .stalled = "get_boot_order",
                                   .confirmed = {menu}},
                      InterruptRow{.name = "InDeviceDialog",
                                   .args = {"-a", "set_boot_order"},
                                   .confirmed = {menu},
                                   .at = device_dialog,
                                   .dump_printed = true},
                      InterruptRow{.name = "AtTheLauncherPrompt",
                                   .args = {"-L", "-a", "get_boot_order"},
                                   .confirmed = {menu},
                                   .at = launcher_prompt},
                      InterruptRow{.name = "InPersistenceDialog",
                                   .args = {"-L", "-a", "set_boot_order"},
                                   .confirmed = {menu},
                                   .at = mode_dialog},
                      InterruptRow{.name = "DuringSend",
                                   .args = {"-a", "set_boot_order"},
                                   .stalled = "set_one_time_boot",
                                   .confirmed = {menu, device_dialog},
                                   .dump_printed = true},
                      InterruptRow{.name = "DuringPress",
                                   .args = {"-a", "press_power_button"},
                                   .stalled = "press_power_button",
                                   .confirmed = {menu}},
                      InterruptRow{.name = "DuringLogoutSendsNoSecond",
                                   .args = {"-a", "press_power_button"},
                                   .stalled = "logout",
                                   .confirmed = {menu}},
                      InterruptRow{.name = "TermInMenu", .at = menu, .signal = SIGTERM},
                      InterruptRow{.name = "TermDuringRead",
                                   .args = {"-a", "get_boot_order"},
                                   .stalled = "get_boot_order",
                                   .confirmed = {menu},
                                   .signal = SIGTERM},
                      InterruptRow{.name = "TermDuringPress",
                                   .args = {"-a", "press_power_button"},
                                   .stalled = "press_power_button",
                                   .confirmed = {menu},
                                   .signal = SIGTERM},
                      InterruptRow{.name = "TermDuringLogoutSendsNoSecond",
                                   .args = {"-a", "press_power_button"},
                                   .stalled = "logout",
                                   .confirmed = {menu},
                                   .signal = SIGTERM},
                      InterruptRow{.name = "HupInDeviceDialog",
                                   .args = {"-a", "set_boot_order"},
                                   .confirmed = {menu},
                                   .at = device_dialog,
                                   .dump_printed = true,
                                   .signal = SIGHUP},
                      InterruptRow{.name = "HupAtTheLauncherPrompt",
                                   .args = {"-L", "-a", "get_boot_order"},
                                   .confirmed = {menu},
                                   .at = launcher_prompt,
                                   .signal = SIGHUP},
                      InterruptRow{.name = "TerminalClosesInMenu", .at = menu, .signal = SIGHUP, .hang_up = true},
                      InterruptRow{.name = "QuitInPersistenceDialog",
                                   .args = {"-L", "-a", "set_boot_order"},
                                   .confirmed = {menu},
                                   .at = mode_dialog,
                                   .signal = SIGQUIT},
                      InterruptRow{.name = "QuitDuringSend",
                                   .args = {"-p", "-a", "set_boot_order"},
                                   .stalled = "set_persistent_boot",
                                   .confirmed = {menu, device_dialog},
                                   .dump_printed = true,
                                   .signal = SIGQUIT}),
    [](const ::testing::TestParamInfo<InterruptRow>& info) { return info.param.name; });

// Under --json a run that printed nothing never ends with status 0: Ctrl-C
// gives 130 and the error document, written after the logout.
TEST_F(Torvane, InterruptUnderJsonIsAnErrorDocument) {
    const struct {
        std::vector<std::string> args;
        std::string stalled;  // confirmed in the menu, then never answered; "" for Ctrl-C in the menu
        bool change_sent;
    } cases[] = {
        {{"--json"}, "", false},
        {{"-a", "press_power_button", "--json"}, "press_power_button", true},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        if (!c.stalled.empty()) config.faults[c.stalled] = fault_with(&ilosim::Fault::stall);
        start_sim(config);
        PtyProcess& torvane = run(c.args);
        ASSERT_TRUE(torvane.expect_screen(menu));
        if (c.stalled.empty()) {
            torvane.type("\x03");
        } else {
            torvane.type(enter);
            ASSERT_TRUE(await_exchange(c.stalled));
            torvane.signal(SIGINT);
        }
        EXPECT_EQ(torvane.wait().status, 130);
        EXPECT_EQ(torvane.out(), error_document("interrupted", "action", "Terminated by user", c.change_sent));
        EXPECT_EQ(torvane.err(), "torvane: Terminated by user\n" + (c.change_sent ? in_doubt : ""));
        EXPECT_EQ(count("logout"), 1);
    }
}

TEST_F(Torvane, InterruptTwiceGivesUpTheLogout) {
    ilosim::Config config;
    config.faults["logout"] = fault_with(&ilosim::Fault::stall);
    start_sim(config);
    PtyProcess& torvane = run();
    ASSERT_TRUE(torvane.expect_screen(menu));
    torvane.type("\x03");
    ASSERT_TRUE(await_exchange("logout"));
    ASSERT_EQ(count("logout"), 1);
    torvane.signal(SIGINT);
    EXPECT_EQ(torvane.wait(5s).status, 0);
    EXPECT_EQ(torvane.out(), header + terminated);
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

// A login that the iLO has not answered a few seconds after the signal is
// given up, and its session may stay open: the operator is told so.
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
    EXPECT_EQ(torvane.err(),
              "torvane: the login was given up 3 seconds after the signal, with no answer from the iLO yet; "
              "a session may be left open on the iLO until its idle timeout ends it\n");
    EXPECT_EQ(count("logout"), 0);
}

// A signal while the login's answer is on its way: the answer is awaited,
// that session logged out, and the run ends by the signal.
TEST_F(Torvane, InterruptDuringASlowLoginLogsThatSessionOut) {
    ilosim::Config config;
    config.delay_ms = 2000;
    start_sim(config);
    PtyProcess& torvane = run({"--json"});
    // The login is in flight (its connection is up, its request on its way): its answer is 2 s off.
    ASSERT_TRUE(await_handshake());
    torvane.signal(SIGINT);
    const Exit exit = torvane.wait();
    EXPECT_EQ(exit.signal, SIGINT);
    EXPECT_EQ(torvane.out(), "");
    EXPECT_EQ(torvane.err(), "") << "nothing is left open";
    EXPECT_EQ(count("login"), 1);
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(sim_->state()["sessions"], 0);
}

// Before the login the run's handlers are not installed yet: a signal at
// the password prompt ends the run its default way, with the operator's
// modes back and nothing sent.
TEST_F(Torvane, SignalAtThePasswordPromptEndsTheRunTheDefaultWay) {
    start_sim();
    for (const int signal : {SIGINT, SIGTERM}) {
        auto asking = setup({"-a", "get_boot_order"});
        asking.env.erase("ILO_PASSWORD");
        PtyProcess& torvane = run_with(asking);
        ASSERT_TRUE(torvane.expect_screen("password: "));
        if (signal == SIGINT) {
            torvane.type("\x03");
        } else {
            torvane.signal(signal);
        }
        EXPECT_EQ(torvane.wait().signal, signal);
        EXPECT_EQ(torvane.out(), "");
        EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "") << signal;
    }
    EXPECT_EQ(count("login"), 0);
}

// Stopped by SIGSTOP (the process group of the test's terminal is orphaned,
// so Ctrl-Z cannot stop it), while the shell turned echo on for itself: on
// SIGCONT the prompt turns it off again before the next key is read
// (TearDown fails the test if the password then shows on the screen).
TEST_F(Torvane, PasswordPromptTurnsEchoOffAgainAfterAStop) {
    start_sim();
    auto asking = setup({"-a", "get_boot_order"});
    asking.env.erase("ILO_PASSWORD");
    PtyProcess& torvane = run_with(asking);
    ASSERT_TRUE(torvane.expect_screen("password: "));
    torvane.signal(SIGSTOP);
    termios shells_modes = torvane.modes();
    shells_modes.c_lflag |= ECHO;
    torvane.set_modes(shells_modes);
    torvane.signal(SIGCONT);
    ASSERT_TRUE(torvane.expect_screen("password: ")) << "the prompt is written anew";
    EXPECT_EQ(torvane.modes().c_lflag & ECHO, 0u);
    torvane.type(password + enter);
    ASSERT_TRUE(confirm(torvane));
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

// Ctrl-Z and `fg`, again and again, when torvane is not the shell's own
// child: a shell with job control runs a wrapper script that runs torvane,
// and puts the job back in the foreground each time it stops. Each stop
// happens with the terminal as the operator had it, each `fg` starts the
// password prompt (or the trust question) over in its own modes, and the
// run never hangs.
TEST_F(Torvane, CtrlZAtThePromptFromAWrapperScriptNeverHangs) {
    // bash leaves a loop when a job stops in it, hence one `fg` per stop;
    // each after a moment, as a person would type it.
    std::string script =
        "exec 3>&2 2>/dev/tty\n"  // job control needs the terminal on standard error
        "set -m\n"
        "sh -c '\"$@\" 2>&3 3>&-; exit $?' wrapper \"$@\"\n"
        "status=$?\n";
    for (int i = 0; i < 4; ++i) {
        script += "if [ $status = 148 ]; then sleep 0.2; fg >/dev/null; status=$?; fi\n";
    }
    const std::vector<std::string> job_shell = {"/bin/bash", "-c", script + "exit $status\n", "job-shell"};
    const testing_support::ScratchDir scratch;
    const std::string config_home = scratch / "config";
    const struct {
        const char* name;
        std::string cert;
        std::string shown;  // the prompt as written on each start
        tcflag_t off;       // what the prompt's modes turn off
        std::string answer;
    } cases[] = {
        {"password prompt", "server", "password: ", ECHO, password + enter},
        {"trust question", "rsa-self-signed", trust_question, ECHO | ICANON, "y" + enter},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(config_home);
        start_sim({}, c.cert);
        auto settings = setup({"-a", "get_boot_order"});
        if (c.cert == "server") settings.env.erase("ILO_PASSWORD");
        settings.env["XDG_CONFIG_HOME"] = config_home;
        settings.wrapper = job_shell;
        PtyProcess& torvane = run_with(settings);
        ASSERT_TRUE(torvane.expect_screen(c.shown)) << c.name << "\n" << torvane.screen();
        for (int stop = 1; stop <= 4; ++stop) {
            torvane.type("\x1a");
            ASSERT_TRUE(torvane.expect_screen(c.shown)) << c.name << ": after stop " << stop << "\n"
                                                        << torvane.screen();
            EXPECT_EQ(torvane.modes().c_lflag & c.off, 0u) << c.name << ": after stop " << stop;
        }
        torvane.type(c.answer);
        ASSERT_TRUE(confirm(torvane)) << c.name << "\n" << torvane.err();
        EXPECT_EQ(torvane.wait().status, 0) << c.name << "\n" << torvane.err();
        // The modes at the end are the job shell's: a shell that is not
        // interactive puts back what it found when the job stopped.
    }
}

// `torvane &` from a shell with job control, then `fg`. In the background
// the terminal holds the shell's line-editor modes (no CR to NL, no echo,
// key by key): the job stops before it takes any. After `fg` the shell has
// put the operator's modes back: those are the ones the prompt (or the
// dialog) builds on and leaves behind, so Enter ends the password line.
// The job itself says when it finds other modes left (the shell puts its
// own back after it).
TEST_F(Torvane, StartedInTheBackgroundTakesTheModesAfterFg) {
    const std::string script =
        "exec 3>&2 2>/dev/tty\n"  // job control needs the terminal on standard error
        "set -m\n"
        "operator=$(stty -g)\n"
        "stty -icrnl -icanon -echo\n"  // as a line editor leaves the terminal while it reads
        "sh -c '\"$@\" 2>&3 3>&-; status=$?; [ \"$(stty -g)\" = \"$0\" ] || echo modes left changed >&3; "
        "exit $status' \"$operator\" \"$@\" &\n"
        "wait $!\n"  // returns when the job stops
        "stty \"$operator\"\n"
        "fg >/dev/null\n";
    const std::vector<std::string> job_shell = {"/bin/bash", "-c", script, "job-shell"};
    const struct {
        const char* name;
        bool password_asked;
        std::string shown;  // what torvane shows once in the foreground
        std::string keys;
    } cases[] = {
        {"password prompt", true, "password: ", password + enter},
        {"menu", false, menu, enter},
    };
    for (const auto& c : cases) {
        start_sim();
        auto settings = setup({"-a", "get_boot_order"});
        if (c.password_asked) settings.env.erase("ILO_PASSWORD");
        settings.wrapper = job_shell;
        PtyProcess& torvane = run_with(settings);
        ASSERT_TRUE(torvane.expect_screen(c.shown)) << c.name << "\n" << torvane.screen() << torvane.err();
        torvane.type(c.keys);
        if (c.password_asked) {
            ASSERT_TRUE(confirm(torvane)) << c.name << "\n" << torvane.err();
        }
        EXPECT_EQ(torvane.wait().status, 0) << c.name << "\n" << torvane.err();
        EXPECT_EQ(torvane.err(), "") << c.name;
        EXPECT_EQ(torvane.out().rfind(header + "1   ", 0), 0u) << c.name << "\n" << torvane.out();
    }
}

}  // namespace
}  // namespace e2e
