// What the operator reads on a terminal beside the promised output: a
// status line while the iLO is slow to answer, and one line that confirms
// a change. Both go to standard error, and only when it is a terminal.

#include "torvane_fixture.hpp"

namespace e2e {
namespace {

const std::string erase_line = "\r\x1b[K";

TEST_F(Torvane, StatusLineWhileTheIloIsSlow) {
    ilosim::Config slow;
    slow.delay_ms = 700;
    start_sim(slow);
    const std::string login = "Logging in to 127.0.0.1:" + std::to_string(sim_->port()) + "\u2026";

    auto on_terminal = setup({"-a", "get_boot_order"});
    on_terminal.stderr_on_terminal = true;
    PtyProcess& torvane = run_with(on_terminal);
    ASSERT_TRUE(torvane.expect_screen(login + erase_line)) << torvane.screen();
    ASSERT_TRUE(confirm(torvane));
    EXPECT_TRUE(torvane.expect_screen("Reading the boot order\u2026" + erase_line)) << torvane.screen();
    EXPECT_TRUE(torvane.expect_screen("Logging out\u2026" + erase_line)) << torvane.screen();
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_TRUE(torvane.screen().ends_with("Logging out\u2026" + erase_line)) << "erased at the end";
    const std::string listed = torvane.out();
    EXPECT_EQ(listed.find("\u2026"), std::string::npos) << "never on standard output";

    // Standard error not a terminal: nothing more anywhere.
    PtyProcess& piped = run({"-a", "get_boot_order"});
    ASSERT_TRUE(confirm(piped));
    EXPECT_EQ(piped.wait().status, 0);
    EXPECT_EQ(piped.err(), "");
    EXPECT_EQ(piped.screen().find("\u2026"), std::string::npos);
    EXPECT_EQ(piped.out(), listed);
}

struct Confirmation {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // on standard error, when it is a terminal
};

void PrintTo(const Confirmation& row, std::ostream* out) { *out << row.name; }

class ConfirmationTest : public Torvane, public ::testing::WithParamInterface<Confirmation> {};

TEST_P(ConfirmationTest, SaysWhatTheIloNowHolds) {
    const Confirmation& row = GetParam();
    start_sim();
    auto on_terminal = setup(row.args);
    on_terminal.stderr_on_terminal = true;
    PtyProcess& torvane = run_with(on_terminal);
    for (const std::string& dialog : {menu, device_dialog}) {
        if (!torvane.expect_screen(dialog, std::chrono::seconds(3))) break;
        torvane.type(enter);
    }
    EXPECT_EQ(torvane.wait().status, 0);
    EXPECT_NE(torvane.screen().find("torvane: " + row.line + "\r\n"), std::string::npos) << torvane.screen();
    EXPECT_EQ(torvane.out().find(row.line), std::string::npos) << "standard output stays as it was";

    // Without a terminal the preselections answer, and nothing more is said.
    PtyProcess& job = run_with(no_terminal(row.args));
    EXPECT_EQ(job.wait().status, 0);
    EXPECT_EQ(job.err(), "");
    EXPECT_EQ(job.out().find(row.line), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Torvane, ConfirmationTest,
    ::testing::Values(Confirmation{"Persistent",
                                   {"-p", "-a", "set_boot_order", "--device", "Generic USB Boot"},
                                   "Generic USB Boot is now first in the persistent boot order"},
                      Confirmation{"PersistentFirstAlready",
                                   {"-p", "-a", "set_boot_order", "--device-id", "Boot0009"},
                                   "Embedded LOM 1 Port 1 : Ethernet 1Gb 4-port Adapter - NIC (PXE IPv4) is first in "
                                   "the persistent boot order already; nothing was sent"},
                      Confirmation{"OneTime",
                                   {"-a", "set_boot_order", "--device", "Generic USB Boot"},
                                   "Generic USB Boot is the one-time UEFI target of the next boot"},
                      Confirmation{"Press", {"-a", "press_power_button"}, "the power button was pressed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
