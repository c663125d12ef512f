// An iLO that is slow, half-broken or not what it claims to be, settings
// that are wrong, a terminal that is odd, and Ctrl-C at any moment: every
// case ends with one clear line (or the interrupt's lines), its status, the
// terminal as it was, and no secret shown.

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

#include "torvane_fixture.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The tests wait until one of these texts is drawn before they press a key, so each has to match
// what the program shows letter for letter, odd spelling included.
const std::string menu = "Choose an action:";
const std::string device_dialog = "Choose a boot device:";
const std::string mode_dialog = "Persistant";
// Unlike the three dialog titles, this one is awaited on standard output and not on the screen.
const std::string prompt = "Press Enter to continue...";

// How to drive a run up to a given exchange: the options and the dialogs
// to confirm with Enter on the way.
struct Road {
    std::vector<std::string> args;
    std::vector<std::string> dialogs;
};

// A login fault strikes before the menu, so that road has no dialogs. The two boot changes differ
// only by -p. The logout has no action of its own: its road is a power press that succeeds, and
// the fault is met when the run then logs out.
Road road_to(const std::string& exchange) {
    if (exchange == "login") return {{"-a", "get_boot_order"}, {}};
    if (exchange == "get_boot_order") return {{"-a", "get_boot_order"}, {menu}};
    if (exchange == "set_persistent_boot") return {{"-p", "-a", "set_boot_order"}, {menu, device_dialog}};
    if (exchange == "set_one_time_boot") return {{"-a", "set_boot_order"}, {menu, device_dialog}};
    return {{"-a", "press_power_button"}, {menu}};  // press_power_button, logout
}

// The login and logout lines end with the JSON body of the refusal, the others are fixed text.
// Both set exchanges reach the last return, so a refused one-time boot is expected to give the
// same words as a persistent one.
std::string refusal_of(const std::string& exchange) {
    if (exchange == "login") return "Failed to get token {\"message\":\"simulated failure\"}";
    if (exchange == "logout") return "Failed to logout {\"message\":\"simulated failure\"}";
    if (exchange == "get_boot_order") return "Failed to get boot order";
    if (exchange == "press_power_button") return "Failed to press power button";
    return "Failed to set persistent boot";
}

struct FaultRow {
    std::string name;
    std::string exchange;
    ilosim::Fault fault;
    std::string err;  // the whole error line after "torvane: error: ", or a part of it
    // When true the error must equal prefix, `err` and one newline; when false `err` only has to
    // occur somewhere in the line.
    bool whole = false;
    int logouts = 1;  // seen by ilo-sim: one after a login, none when the login failed
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

ilosim::Fault refused_with(int status) {
    ilosim::Fault fault;
    fault.status = status;
    return fault;
}

// Takes a pointer to member, so one helper serves each of the bool faults:
// with(&ilosim::Fault::stall) gives a fault with `stall` set and the rest at their defaults.
ilosim::Fault with(bool ilosim::Fault::*flag) {
    ilosim::Fault fault;
    fault.*flag = true;
    return fault;
}

// Builds seven rows for each exchange, four refusals and three transport faults, then adds the
// special cases. The names become test names, so they must be unique and hold only letters, digits
// and underscores, as in "login_401".
std::vector<FaultRow> fault_rows() {
    std::vector<FaultRow> rows;
    for (const char* exchange : ilosim::kExchangeNames) {
        const std::string x = exchange;
        // 302 stands with the refusals because a redirect must not be followed: it has to give the
        // same line as a 401, after a single request.
        for (int status : {401, 403, 500, 302}) {
            rows.push_back({x + "_" + std::to_string(status), x, refused_with(status), refusal_of(x), true});
        }
        // The rows from here on leave out the last two fields, so they match a part of the line
        // and expect one logout.
        rows.push_back({x + "_stalled", x, with(&ilosim::Fault::stall), "timed out after 10"});
        rows.push_back({x + "_dropped", x, with(&ilosim::Fault::drop), "failed"});
        rows.push_back({x + "_huge", x, with(&ilosim::Fault::huge), "larger than 1 MiB"});
    }
    rows.push_back({"get_boot_order_drip", "get_boot_order", with(&ilosim::Fault::drip), "timed out after 10"});
    rows.push_back({"login_malformed", "login", with(&ilosim::Fault::malformed), "answer to the login is not valid JSON"});
    rows.push_back({"get_boot_order_malformed", "get_boot_order", with(&ilosim::Fault::malformed), "not valid JSON"});
    // Done last so that it reaches the rows added after the loop too. A failed login opens no
    // session, so there is nothing to log out.
    for (FaultRow& row : rows) {
        if (row.exchange == "login") row.logouts = 0;
    }
    return rows;
}

class FaultTest : public Torvane, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FaultTest, EndsWithOneClearLine) {
    const FaultRow& row = GetParam();
    ilosim::Config config;
    // Only the named exchange misbehaves; the ones before it on the road, and the logout after it,
    // are answered normally.
    config.faults[row.exchange] = row.fault;
    start_sim(config);
    const Road road = road_to(row.exchange);
    PtyProcess& torvane = run(road.args);
    for (const std::string& dialog : road.dialogs) {
        ASSERT_TRUE(torvane.expect_screen(dialog)) << dialog << "\n" << torvane.err();
        torvane.type(enter);
    }
    // A stalled exchange takes 10 seconds to time out, so the wait must be well above that, or the
    // test would give up before the program does.
    EXPECT_EQ(torvane.wait(40s).status, 1);
    const std::string prefix = "torvane: error: ";
    if (row.whole) {
        EXPECT_EQ(torvane.err(), prefix + row.err + "\n");
    } else {
        // rfind with position 0 can match only at the very start, so this checks that the line
        // begins with the prefix.
        EXPECT_EQ(torvane.err().rfind(prefix, 0), 0u) << torvane.err();
        EXPECT_NE(torvane.err().find(row.err), std::string::npos) << torvane.err();
        // Exactly one newline means exactly one line, so a second message, such as one about the
        // logout, fails the test.
        EXPECT_EQ(std::count(torvane.err().begin(), torvane.err().end(), '\n'), 1) << torvane.err();
    }
    EXPECT_EQ(count(row.exchange), 1) << "nothing is retried";
    EXPECT_EQ(count("logout"), row.logouts);
    // With no login even the header is held back. For the other exchanges standard output is not
    // checked here.
    if (row.exchange == "login") {
        EXPECT_EQ(torvane.out(), "");
    }
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

INSTANTIATE_TEST_SUITE_P(Torvane, FaultTest, ::testing::ValuesIn(fault_rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

// Answers that are not the boot order a real iLO sends.
TEST_F(Torvane, BadDocumentsAreClearErrors) {
    // Devices are numbered from 1 in the messages: in the row whose second entry lacks "device",
    // the error names boot device 2.
    const struct {
        const char* name;
        std::string body;  // the read's answer
        std::string err_part;
    } cases[] = {
        {"not JSON", "<html>iLO</html>", "not valid JSON"},
        {"not an object", R"([{"device":"USB","id":1}])", "not a JSON object"},
        {"no boot_devices", R"({"devices":[]})", R"(no "boot_devices" list)"},
        {"boot_devices not an array", R"({"boot_devices":{"device":"USB"}})", R"(no "boot_devices" list)"},
        {"entries not objects", R"({"boot_devices":[1,"two"]})", R"(boot device 1 has no "device")"},
        {"entry without device", R"({"boot_devices":[{"device":"A","id":1},{"id":2}]})",
         R"(boot device 2 has no "device")"},
        {"deeply nested", R"({"boot_devices":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
         "nests too deeply"},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        // Only the body is replaced, so these answers pass as successful ones and fail when they
        // are parsed or checked.
        config.faults["get_boot_order"] = ilosim::Fault{.body = c.body};
        start_sim(config);
        PtyProcess& torvane = run({"-a", "get_boot_order"});
        ASSERT_TRUE(torvane.expect_screen(menu));
        torvane.type(enter);
        EXPECT_EQ(torvane.wait().status, 1) << c.name;
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << c.name << ": " << torvane.err();
        // A bad answer does not end the session by itself, so the logout is still due. One per
        // pass also relies on start_sim beginning each case with fresh counts.
        EXPECT_EQ(count("logout"), 1);
    }
    // The change checks "id" too, after the dump and before any dialog.
    ilosim::Config config;
    // Has the "device" that the cases above were tested for but no "id", so the read's answer is
    // printed and only the stricter check of the change stops the run.
    config.faults["get_boot_order"] = ilosim::Fault{.body = R"({"boot_devices":[{"device":"A"}]})"};
    start_sim(config);
    PtyProcess& change = run({"-a", "set_boot_order"});
    ASSERT_TRUE(change.expect_screen(menu));
    change.type(enter);
    EXPECT_EQ(change.wait().status, 1);
    EXPECT_EQ(change.out(), header + R"({"boot_devices":[{"device":"A"}]})" + "\n");
    EXPECT_NE(change.err().find(R"(boot device 1 has no "device" and "id")"), std::string::npos) << change.err();
    EXPECT_EQ(change.screen().find(device_dialog), std::string::npos);
}

TEST_F(Torvane, TlsAndCertificateSettingsAreChecked) {
    const std::string certs = CERT_DIR;
    const std::string not_pem = testing::TempDir() + "/not-a-certificate.pem";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before any run reads it.
    std::ofstream(not_pem) << "just text\n";
    // The first three rows pair a bad server certificate with the right CA, the last two a good
    // server certificate with a bad CA file, so each row has a single cause of failure.
    const struct {
        const char* name;
        std::string server_cert;  // what the simulator presents
        std::string ca_file;      // ILO_CA_FILE
        std::string err_part;
    } cases[] = {
        {"untrusted CA", "untrusted", certs + "/ca.pem", "certificate"},
        {"wrong host name", "wronghost", certs + "/ca.pem", "127.0.0.1"},
        {"expired", "expired", certs + "/ca.pem", "expired"},
        {"CA file missing", "server", certs + "/missing.pem", "ILO_CA_FILE: cannot read"},
        {"CA file not PEM", "server", not_pem, "ILO_CA_FILE"},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        start_sim(config, c.server_cert);
        auto settings = setup({"-a", "get_boot_order"});
        settings.env["ILO_CA_FILE"] = c.ca_file;
        PtyProcess& torvane = run_with(settings);
        EXPECT_EQ(torvane.wait().status, 1) << c.name;
        EXPECT_EQ(torvane.out(), "") << c.name;
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << c.name << ": " << torvane.err();
        EXPECT_EQ(count("login"), 0) << c.name << ": the password is never sent to an unverified peer";
    }
}

TEST_F(Torvane, BadUrlsAreRefusedBeforeAnythingIsSent) {
    // One simulator serves the whole loop, so the login count after it covers every URL at once.
    start_sim();
    for (const char* url : {"", "/", "http://127.0.0.1", "https://127.0.0.1/ilo", "not a url", "ftp://x"}) {
        auto settings = setup({"-a", "get_boot_order"});
        settings.env["ILO_URL"] = url;
        PtyProcess& torvane = run_with(settings);
        EXPECT_EQ(torvane.wait().status, 1) << url;
        EXPECT_EQ(torvane.out(), "") << url;
        EXPECT_EQ(torvane.err().rfind("torvane: error: ILO_URL", 0), 0u) << url << ": " << torvane.err();
    }
    EXPECT_EQ(count("login"), 0);
}

// A signal at every phase after the login. Ctrl-C: the two lines and the
// cursor sequence, one logout at most, status 0. SIGTERM, SIGHUP, SIGQUIT:
// nothing more on standard output, one logout, then the process ends by
// that signal. Either way the terminal is as it was.
struct InterruptRow {
    // The table below fills these fields by position, so their order matters. A row that stops
    // after `logouts` is a Ctrl-C with no dump printed; one that names another signal has to spell
    // out `dump_printed` before it.
    std::string name;
    std::vector<std::string> args;
    std::string stalled;                // exchange the simulator never answers, or ""
    std::vector<std::string> confirmed;  // dialogs confirmed with Enter first
    std::string at;                     // dialog (or prompt) to interrupt, or "" to wait for `stalled`
    int logouts;
    // True when the boot-order document is already on standard output at the moment of the
    // interrupt.
    bool dump_printed = false;
    // The signal to send and, unless it is SIGINT, the one the process must be seen to die of.
    // With `hang_up` it is only the expected ending, since the test sends nothing itself.
    int signal = SIGINT;
    bool hang_up = false;  // the terminal closes (SIGHUP from the kernel)
};

const std::string in_doubt =
    "torvane: the change was sent before the run was stopped and may have been carried out; "
    "check the iLO before repeating it\n";

void PrintTo(const InterruptRow& row, std::ostream* out) { *out << row.name; }

class InterruptTest : public Torvane, public ::testing::WithParamInterface<InterruptRow> {};

TEST_P(InterruptTest, TerminatesByUser) {
    const InterruptRow& row = GetParam();
    ilosim::Config config;
    if (!row.stalled.empty()) config.faults[row.stalled] = with(&ilosim::Fault::stall);
    start_sim(config);
    PtyProcess& torvane = run(row.args);
    for (const std::string& dialog : row.confirmed) {
        ASSERT_TRUE(torvane.expect_screen(dialog)) << dialog;
        torvane.type(enter);
    }
    if (!row.at.empty()) {
        // The launcher prompt is written to standard output, whereas dialogs are drawn on the
        // terminal, hence the two ways to wait.
        ASSERT_TRUE(row.at == prompt ? torvane.expect_stdout(row.at) : torvane.expect_screen(row.at));
    } else {
        // The signal must arrive while the request is pending. Sent earlier, it would hit the
        // program in another phase and the row would test the wrong thing.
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
    // Takes the dump's line, newline included, from the real output, so its content is not checked
    // here, only that nothing else follows. With a header of 20 characters and the newline at
    // index 120, substr(20, 101) covers 20 to 120.
    if (row.dump_printed) expected += torvane.out().substr(header.size(), torvane.out().find('\n', header.size()) + 1 - header.size());
    // Replaces the expectation with all that was printed up to the end of the prompt, so the
    // comparison below judges only what comes after it.
    if (row.at == prompt) expected = torvane.out().substr(0, torvane.out().find(prompt) + prompt.size());
    // These exchanges alter something on the iLO, and one that stalls leaves its outcome unknown.
    // Only then is the warning due on standard error; a stalled read or logout must leave it
    // empty.
    const bool change_sent = row.stalled.starts_with("set_") || row.stalled == "press_power_button";
    if (row.signal == SIGINT) {
        EXPECT_EQ(exit.status, 0) << torvane.err();
        expected += terminated;
    } else {
        EXPECT_EQ(exit.signal, row.signal) << "the parent sees how it ended";
    }
    EXPECT_EQ(torvane.out(), expected);
    EXPECT_EQ(torvane.err(), change_sent ? in_doubt : "");
    EXPECT_EQ(count("logout"), row.logouts);
    // A change under way is sent once and not again after the signal; in the other rows none may
    // be sent.
    EXPECT_EQ(count("set_persistent_boot") + count("set_one_time_boot"), row.stalled.starts_with("set_") ? 1 : 0);
    // After a hang-up the terminal is gone, so its modes and screen can no longer be judged.
    if (!row.hang_up) {
        EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
        EXPECT_NE(torvane.screen().find("\x1b[?25h"), std::string::npos)
            << "the cursor is visible again";
    }
}

// In the rows that stop at the persistence dialog `dump_printed` stays false: that question comes
// before the boot order is printed, while the device dialog comes after it. In the logout rows the
// one logout counted is the stalled one itself, so a second attempt would fail them.
INSTANTIATE_TEST_SUITE_P(
    Torvane, InterruptTest,
    ::testing::Values(
        InterruptRow{"InMenu", {}, "", {}, menu, 1},
        InterruptRow{"DuringRead", {"-a", "get_boot_order"}, "get_boot_order", {menu}, "", 1},
        InterruptRow{"InDeviceDialog", {"-a", "set_boot_order"}, "", {menu}, device_dialog, 1, true},
        InterruptRow{"InPersistenceDialog", {"-L", "-a", "set_boot_order"}, "", {menu}, mode_dialog, 1},
        InterruptRow{"DuringSend", {"-a", "set_boot_order"}, "set_one_time_boot", {menu, device_dialog}, "", 1, true},
        InterruptRow{"DuringPress", {"-a", "press_power_button"}, "press_power_button", {menu}, "", 1},
        InterruptRow{"DuringLogoutSendsNoSecond", {"-a", "press_power_button"}, "logout", {menu}, "", 1},
        InterruptRow{"TermInMenu", {}, "", {}, menu, 1, false, SIGTERM},
        InterruptRow{"TermDuringRead", {"-a", "get_boot_order"}, "get_boot_order", {menu}, "", 1, false, SIGTERM},
        InterruptRow{"TermDuringPress", {"-a", "press_power_button"}, "press_power_button", {menu}, "", 1, false, SIGTERM},
        InterruptRow{"TermDuringLogoutSendsNoSecond", {"-a", "press_power_button"}, "logout", {menu}, "", 1, false, SIGTERM},
        InterruptRow{"HupInDeviceDialog", {"-a", "set_boot_order"}, "", {menu}, device_dialog, 1, true, SIGHUP},
        InterruptRow{"HupAtTheLauncherPrompt", {"-L", "-a", "get_boot_order"}, "", {menu}, prompt, 1, false, SIGHUP},
        InterruptRow{"TerminalClosesInMenu", {}, "", {}, menu, 1, false, SIGHUP, true},
        InterruptRow{"QuitInPersistenceDialog", {"-L", "-a", "set_boot_order"}, "", {menu}, mode_dialog, 1, false, SIGQUIT},
        InterruptRow{"QuitDuringSend", {"-p", "-a", "set_boot_order"}, "set_persistent_boot", {menu, device_dialog}, "", 1, true, SIGQUIT}),
    [](const ::testing::TestParamInfo<InterruptRow>& info) { return info.param.name; });

TEST_F(Torvane, InterruptTwiceGivesUpTheLogout) {
    ilosim::Config config;
    config.faults["logout"] = with(&ilosim::Fault::stall);
    start_sim(config);
    PtyProcess& torvane = run();
    ASSERT_TRUE(torvane.expect_screen(menu));
    torvane.type("\x03");
    // Makes sure that the second signal meets the pending logout and not the menu, which the first
    // Ctrl-C is still closing.
    ASSERT_TRUE(await_exchange("logout"));
    ASSERT_EQ(count("logout"), 1);
    torvane.signal(SIGINT);
    EXPECT_EQ(torvane.wait(5s).status, 0);
    EXPECT_EQ(torvane.out(), header + terminated);
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

// The iLO stops answering after the login: the run ends within the time
// limit of the exchange plus the short one of the quiet logout.
TEST_F(Torvane, DeadIloEndsWithinTheLimits) {
    ilosim::Config config;
    config.faults["get_boot_order"] = with(&ilosim::Fault::stall);
    config.faults["logout"] = with(&ilosim::Fault::stall);
    start_sim(config);
    auto settings = setup({"-a", "get_boot_order"});
    // Without a terminal the action given by -a runs at once, so no time is spent on dialogs and
    // the clock measures only the exchanges.
    settings.terminal = false;
    const auto start = std::chrono::steady_clock::now();
    PtyProcess& torvane = run_with(settings);
    EXPECT_EQ(torvane.wait(40s).status, 1);
    // 10 seconds for the read, 3 for the logout and 4 to spare make 17. The longer wait above lets
    // a slow run end, so that it fails here on its time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s + 3s + 4s) << "no wait beyond the two limits";
    EXPECT_NE(torvane.err().find("boot-order read"), std::string::npos) << torvane.err();
    EXPECT_EQ(std::count(torvane.err().begin(), torvane.err().end(), '\n'), 1) << "the logout's failure is silent";
    EXPECT_EQ(count("logout"), 1);
}

TEST_F(Torvane, OddTerminalsStillWork) {
    ilosim::Server& sim = start_sim(fixture("twelve"));
    // A copy taken before the change, to tell afterwards which entry was moved to the front.
    const json before = sim.boot_devices();

    // 20x6, a list longer than the screen: walk to the last entry.
    auto tiny = setup({"-p", "-a", "set_boot_order"});
    tiny.rows = 6;
    tiny.cols = 20;
    PtyProcess& small = run_with(tiny);
    // Waits for the button because the device dialog's title has 21 characters, one more than the
    // terminal has columns.
    ASSERT_TRUE(small.expect_screen("<OK>"));
    small.type(enter);
    ASSERT_TRUE(small.expect_screen("<OK>"));
    // Each j moves down one entry, so eleven of them go from index 0 to index 11, the last of the
    // twelve, and Enter picks it.
    small.type(std::string(11, 'j') + enter);
    EXPECT_EQ(small.wait().status, 0) << small.err();
    EXPECT_EQ(sim.boot_devices()[0], before[11]);
    EXPECT_EQ(modes_changed(small.modes(), small.initial_modes()), "");

    // A resize while the menu is open redraws it at the new size.
    PtyProcess& resized = run({"-a", "get_boot_order"});
    ASSERT_TRUE(resized.expect_screen(menu));
    resized.resize(10, 40);
    ASSERT_TRUE(resized.expect_screen("get_boot_order"));
    resized.type(enter);
    EXPECT_EQ(resized.wait().status, 0);

    // A non-UTF-8 locale: names are shown, nothing breaks.
    auto c_locale = setup({"-a", "get_boot_order"});
    c_locale.env["LANG"] = "C";
    PtyProcess& plain = run_with(c_locale);
    ASSERT_TRUE(plain.expect_screen(menu));
    plain.type(enter);
    EXPECT_EQ(plain.wait().status, 0);
}

TEST_F(Torvane, UnusableTerminalTypeActsAsNoTerminal) {
    start_sim();
    for (const char* term : {"dumb", "no-such-terminal"}) {
        auto settings = setup({"-a", "get_boot_order"});
        settings.env["TERM"] = term;
        PtyProcess& listing = run_with(settings);
        EXPECT_EQ(listing.wait().status, 0) << term << ": " << listing.err();
        // The numbered listing starts right after the header: with -a given, the lack of a usable
        // terminal is no error.
        EXPECT_EQ(listing.out().rfind(header + "1   ", 0), 0u) << term;
        EXPECT_EQ(listing.screen(), "") << term << ": nothing drawn";

        // With no action given and no menu to ask in, the run has nothing to do, so it must fail
        // and name the TERM value in quotes.
        settings.args = {};
        PtyProcess& bare = run_with(settings);
        EXPECT_EQ(bare.wait().status, 1) << term;
        EXPECT_EQ(bare.out(), header + "Unsupported action\n");
        EXPECT_NE(bare.err().find(std::string("\"") + term + "\""), std::string::npos) << bare.err();
        EXPECT_EQ(std::count(bare.err().begin(), bare.err().end(), '\n'), 1);
        EXPECT_EQ(bare.screen(), "") << term;
    }
}

TEST_F(Torvane, SecretsAreNotInTheProcessArguments) {
    start_sim();
    PtyProcess& torvane = run();
    ASSERT_TRUE(torvane.expect_screen(menu));
    // Linux keeps the arguments here while the process lives. The menu holds it open, and since
    // the menu comes after the login, the session key exists by now.
    std::ifstream file("/proc/" + std::to_string(torvane.pid()) + "/cmdline");
    std::stringstream cmdline;
    cmdline << file.rdbuf();
    // An unreadable file would give an empty text, in which the two searches below would find
    // nothing and pass without proving anything.
    EXPECT_FALSE(cmdline.str().empty());
    EXPECT_EQ(cmdline.str().find(password), std::string::npos);
    EXPECT_EQ(cmdline.str().find(sim_->session_key()), std::string::npos);
    // Escape leaves the menu without choosing, which counts as a failure and not as an interrupt,
    // hence status 1.
    torvane.type(escape);
    EXPECT_EQ(torvane.wait().status, 1);
}

}  // namespace
}  // namespace e2e
