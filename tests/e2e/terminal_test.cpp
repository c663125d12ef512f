// Terminals that are odd: small, resized, in the C locale, of a type that
// cannot be used; names with control or bidirectional characters, which
// never reach the terminal raw; and names outside ASCII, escaped only where
// the terminal could not show them.

#include <algorithm>
#include "torvane_fixture.hpp"

namespace e2e {
namespace {

// The runs below share one simulator, so a change made by one is what the next one starts from.
TEST_F(Torvane, OddTerminalsStillWork) {
    ilosim::Server& sim = start_sim(fixture("twelve"));
    const json before = sim.boot_devices();

    // 20x6, a list longer than the screen: walk to the last entry.
    auto tiny = setup({"-p", "-a", "set_boot_order"});
    tiny.rows = 6;
    tiny.cols = 20;
    PtyProcess& small = run_with(tiny);
    // The button of the action menu is matched first. Each match moves the mark on, so the second
    // wait for the same text needs a later drawing, that of the device dialog.
    ASSERT_TRUE(confirm(small, "<OK>"));
    ASSERT_TRUE(small.expect_screen("<OK>"));
    // Eleven steps down from index 0 reach index 11, the entry that must then stand first.
    small.type(std::string(11, 'j') + enter);
    EXPECT_EQ(small.wait().status, 0) << small.err();
    EXPECT_EQ(sim.boot_devices()[0], before[11]);
    // The modes are compared with those read before the program started; an empty text means that
    // flags and control characters are all back.
    EXPECT_EQ(modes_changed(small.modes(), small.initial_modes()), "");

    // A resize while the menu is open redraws it at the new size.
    PtyProcess& resized = run({"-a", "get_boot_order"});
    // Without this wait the resize could come before the menu, which would then simply open at the
    // new size.
    ASSERT_TRUE(resized.expect_screen(menu));
    resized.resize(10, 40);
    ASSERT_TRUE(confirm(resized, "get_boot_order"));
    EXPECT_EQ(resized.wait().status, 0);

    // The device dialog, the run's second, follows every resize too: grown,
    // then shrunk, it is drawn anew with its buttons.
    const json order = sim.boot_devices();
    auto corner = setup({"-p", "-a", "set_boot_order"});
    corner.rows = 8;
    corner.cols = 30;
    PtyProcess& second = run_with(corner);
    ASSERT_TRUE(confirm(second));
    ASSERT_TRUE(second.expect_screen(device_dialog));
    ASSERT_TRUE(second.expect_screen("<Cancel>"));
    // The marks already stand behind the first drawing, so each pass can only be satisfied by text
    // drawn later.
    for (const auto& [rows, cols] : {std::pair{30, 100}, std::pair{10, 40}}) {
        second.resize(rows, cols);
        EXPECT_TRUE(second.expect_screen(device_dialog)) << rows << "x" << cols;
        EXPECT_TRUE(second.expect_screen("<Cancel>")) << rows << "x" << cols;
    }
    second.type(down + enter);
    EXPECT_EQ(second.wait().status, 0) << second.err();
    // One step down from the top is index 1. The order was read again for this run because the
    // first run had already moved an entry.
    EXPECT_EQ(sim.boot_devices()[0], order[1]);

    // A non-UTF-8 locale: names are shown, nothing breaks.
    auto c_locale = setup({"-a", "get_boot_order"});
    // The child gets just the variables of this map, so no locale setting of the calling shell can
    // override it.
    c_locale.env["LANG"] = "C";
    PtyProcess& plain = run_with(c_locale);
    ASSERT_TRUE(confirm(plain));
    EXPECT_EQ(plain.wait().status, 0);
}

TEST_F(Torvane, UnusableTerminalTypeActsAsNoTerminal) {
    start_sim();
    for (const char* term : {"dumb", "no-such-terminal"}) {
        auto settings = setup({"-a", "get_boot_order"});
        settings.env["TERM"] = term;
        PtyProcess& listing = run_with(settings);
        EXPECT_EQ(listing.wait().status, 0) << term << ": " << listing.err();
        // Searching backwards from position 0 can only match at the very start, so this means
        // "begins with" the header and the first entry.
        EXPECT_EQ(listing.out().rfind(header + "1   ", 0), 0u) << term;
        EXPECT_EQ(listing.screen(), "") << term << ": nothing drawn";

        // With no action named and no menu possible, there is nothing to do: the run ends with
        // status 1.
        settings.args = {};
        PtyProcess& bare = run_with(settings);
        EXPECT_EQ(bare.wait().status, 1) << term;
        EXPECT_EQ(bare.out(), header + "Unsupported action\n");
        EXPECT_NE(bare.err().find(std::string("\"") + term + "\""), std::string::npos) << bare.err();
        EXPECT_EQ(std::count(bare.err().begin(), bare.err().end(), '\n'), 1);
        EXPECT_EQ(bare.screen(), "") << term;
    }
}

TEST_F(Torvane, ControlCharactersNeverReachTheTerminalRaw) {
    ilosim::Server& sim = start_sim(fixture("control-chars"));
    PtyProcess& listing = run({"-a", "get_boot_order"});
    ASSERT_TRUE(confirm(listing));
    EXPECT_EQ(listing.wait().status, 0);
    EXPECT_NE(listing.out().find("\\x1b]0;pwned\\x07USB\\x1b[2J"), std::string::npos) << listing.out();
    // The doubled backslashes above stand for visible text; here the real escape byte is searched
    // for.
    EXPECT_EQ(listing.out().find("\x1b]0;"), std::string::npos);
    EXPECT_NE(listing.out().find("5   Disk \\u202e1 \\u2066evil\\u2069 \\u200e\\u200f\\u061c\n"), std::string::npos)
        << listing.out();

    PtyProcess& change = run({"-a", "set_boot_order"});
    ASSERT_TRUE(confirm(change));
    ASSERT_TRUE(change.expect_screen(device_dialog));
    EXPECT_TRUE(change.expect_screen("\\x1b]0;pwned\\x07USB"));
    EXPECT_EQ(change.screen().find("]0;pwned\x07"), std::string::npos) << "no title change reaches the terminal";
    EXPECT_TRUE(change.expect_screen("Disk \\u202e1 \\u2066evil"));
    change.type(escape);
    EXPECT_EQ(change.wait().status, 1);
    const std::string dump = change.out().substr(header.size());
    // Parsing turns the escapes back into the characters, so equality shows that escaping lost
    // nothing.
    EXPECT_EQ(json::parse(dump)["boot_devices"], sim.boot_devices()) << "the dump stays valid JSON";
    for (char c : dump) {
        // Without the cast, a UTF-8 byte such as 0xe2 would be negative where char is signed and
        // fail the comparison.
        EXPECT_TRUE((static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) || c == '\n');
    }
    // The bytes of these characters are all above 0x7f and pass the check before, so they need a
    // search of their own.
    for (const std::string* text : {&listing.out(), &change.out(), &change.screen()}) {
        for (const char* bidi : {"\u202e", "\u2066", "\u2069", "\u200e", "\u200f", "\u061c"}) {
            EXPECT_EQ(text->find(bidi), std::string::npos) << "a bidirectional control reached the terminal raw";
        }
    }
}

// Text is escaped by character for where it goes: a pipe gets the names as
// the iLO sent them in any locale; a terminal outside a UTF-8 locale gets
// each non-ASCII character as one escape, as `ls` shows it.
struct ShownRow {
    std::string name;
    std::string lang;
    PtyProcess::Stdout stdout_to;
    std::vector<std::string> args;
    std::string shown;  // in standard output, or on the terminal
};

void PrintTo(const ShownRow& row, std::ostream* out) { *out << row.name; }

class ShownTest : public Torvane, public ::testing::WithParamInterface<ShownRow> {};

TEST_P(ShownTest, NamesAreEscapedByCharacterForWhereTheyGo) {
    const ShownRow& row = GetParam();
    ilosim::Config config;
    config.boot_devices = json::array({{{"device", "Zürich ✓"}, {"id", "Boot0001"}}});
    start_sim(config);
    const bool on_terminal = row.stdout_to == PtyProcess::Stdout::terminal;
    auto settings = setup(row.args);
    settings.env["LANG"] = row.lang;
    settings.stdout_to = row.stdout_to;
    settings.terminal = on_terminal;  // without one the menu answers -a itself
    PtyProcess& torvane = run_with(settings);
    if (on_terminal) {
        ASSERT_TRUE(confirm(torvane)) << torvane.err();
        EXPECT_TRUE(torvane.expect_screen(row.shown)) << torvane.screen();
    }
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    if (!on_terminal) {
        EXPECT_NE(torvane.out().find(row.shown), std::string::npos) << torvane.out();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Torvane, ShownTest,
    ::testing::Values(
        ShownRow{"pipe_c_locale", "C", PtyProcess::Stdout::captured, {"-a", "get_boot_order"}, "1   Zürich ✓\n"},
        ShownRow{"terminal_c_locale",
                 "C",
                 PtyProcess::Stdout::terminal,
                 {"-a", "get_boot_order"},
                 "1   Z\\u00fcrich \\u2713"},
        ShownRow{"terminal_utf8", "C.UTF-8", PtyProcess::Stdout::terminal, {"-a", "get_boot_order"}, "1   Zürich ✓"},
        ShownRow{"json_pipe_c_locale",
                 "C",
                 PtyProcess::Stdout::captured,
                 {"--json", "-a", "get_boot_order"},
                 R"("device":"Zürich ✓")"},
        ShownRow{"json_terminal_c_locale",
                 "C",
                 PtyProcess::Stdout::terminal,
                 {"--json", "-a", "get_boot_order"},
                 R"("device":"Z\u00fcrich \u2713")"}),
    [](const ::testing::TestParamInfo<ShownRow>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
