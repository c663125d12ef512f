/*
 * Table-driven checks of the list dialog's logic, run without a terminal. Key presses and clicks
 * go into a ChoiceModel, whose selection, scroll position, focus and outcome are then read back.
 * Raw input integers go through an EscapeFilter, which decides what the dialog acts on, and labels
 * go through fit_label, which cuts them to a number of terminal columns. The model and the filter
 * keep state between calls, so a fresh one is built for each scenario. The label tests also depend
 * on the process locale, which their fixture switches and restores.
 */
#include "terminal/choice_model.hpp"
#include "terminal/escape_filter.hpp"
#include "terminal/fit_label.hpp"

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvane::terminal {
namespace {

// One scenario: a list of count entries, opened at preselected in a window of rows lines, then the
// state expected after all of keys were pressed. The tables fill these fields by position, so a
// reordered field silently changes the meaning of rows, above all among the neighbouring
// std::size_t values.
struct KeysCase {
    const char* name;
    std::size_t count;
    std::size_t preselected;
    std::size_t rows;
    std::vector<Key> keys;
    std::size_t selected;
    // Index of the first visible entry. It follows from the selection and the window height: with
    // entry 7 selected at the bottom of 3 rows, top is 7 - 3 + 1 = 5.
    std::size_t top;
    Focus focus;
    Outcome outcome;
};

using enum Key;
constexpr Focus on_list = Focus::list;
constexpr Outcome still_open = Outcome::open;

// Paging moves both the selection and the window by the row count, then clamps. From entry 1 with
// 3 rows, page_down gives selection 4 and top 3. Four pages from entry 0 stop at entry 9 with top
// 7, since 10 - 3 = 7 is the last position that still fills the window. Single steps scroll only
// when the selection leaves the window: three downs from 0 select 3 and move top just to 1.
const KeysCase keys_cases[] = {
    {"opens on the preselection, scrolled into view", 10, 7, 3, {}, 7, 5, on_list, still_open},
    {"a preselection past the end opens on the first", 3, 5, 3, {}, 0, 0, on_list, still_open},
    {"down stops at the last entry", 3, 1, 3, {down, down}, 2, 0, on_list, still_open},
    {"up stops at the first entry", 5, 1, 3, {up, up}, 0, 0, on_list, still_open},
    {"down past the window scrolls one row", 10, 0, 3, {down, down, down}, 3, 1, on_list, still_open},
    {"up above the window scrolls one row", 10, 5, 3, {up, up, up}, 2, 2, on_list, still_open},
    {"page down moves the window a page", 10, 1, 3, {page_down}, 4, 3, on_list, still_open},
    {"page down ends on the last entry, list full",
     10,
     0,
     3,
     {page_down, page_down, page_down, page_down},
     9,
     7,
     on_list,
     still_open},
    {"page up moves the window a page", 10, 9, 3, {page_up}, 6, 4, on_list, still_open},
    {"page up ends on the first entry", 10, 9, 3, {page_up, page_up, page_up, page_up}, 0, 0, on_list, still_open},
    {"page down in a short list goes to its end", 2, 0, 5, {page_down}, 1, 0, on_list, still_open},
    {"end and home", 10, 4, 3, {end}, 9, 7, on_list, still_open},
    {"home", 10, 4, 3, {end, home}, 0, 0, on_list, still_open},
    {"tab focuses OK", 3, 0, 3, {tab}, 0, 0, Focus::ok, still_open},
    {"tab twice focuses Cancel", 3, 0, 3, {tab, tab}, 0, 0, Focus::cancel, still_open},
    {"tab cycles back to the list", 3, 0, 3, {tab, tab, tab}, 0, 0, on_list, still_open},
    {"back-tab goes the other way", 3, 0, 3, {back_tab}, 0, 0, Focus::cancel, still_open},
    {"back-tab twice focuses OK", 3, 0, 3, {back_tab, back_tab}, 0, 0, Focus::ok, still_open},
    {"moving takes the focus back to the list", 3, 0, 3, {tab, tab, down}, 1, 0, on_list, still_open},
    {"enter on the list confirms", 3, 1, 3, {enter}, 1, 0, on_list, Outcome::confirmed},
    {"enter on OK confirms", 3, 2, 3, {tab, enter}, 2, 0, Focus::ok, Outcome::confirmed},
    {"enter on Cancel cancels", 3, 0, 3, {tab, tab, enter}, 0, 0, Focus::cancel, Outcome::cancelled},
    {"escape cancels", 3, 0, 3, {escape}, 0, 0, on_list, Outcome::cancelled},
    {"keys after the outcome do nothing", 3, 0, 3, {escape, down, enter}, 0, 0, on_list, Outcome::cancelled},
    {"an empty list does not move", 0, 0, 3, {down, end, page_down, up}, 0, 0, on_list, still_open},
    {"confirming an empty list cancels", 0, 0, 3, {enter}, 0, 0, on_list, Outcome::cancelled},
};

TEST(ChoiceModel, Keys) {
    for (const KeysCase& c : keys_cases) {
        SCOPED_TRACE(c.name);
        ChoiceModel model(c.count, c.preselected);
        // The height must be set before the keys, because page jumps and scrolling are computed
        // from it. This call also has to bring the preselected entry into view, which the rows
        // without keys check.
        model.set_visible_rows(c.rows);
        for (Key key : c.keys) {
            model.press(key);
        }
        EXPECT_EQ(model.selected(), c.selected);
        EXPECT_EQ(model.top(), c.top);
        EXPECT_EQ(model.focus(), c.focus);
        EXPECT_EQ(model.outcome(), c.outcome);
    }
}

// What reaches the dialog from ncurses, and what the dialog acts on.
struct EscapeCase {
    const char* name;
    // Ints rather than chars, because the stream mixes bytes with ncurses key codes and the pause
    // marker.
    std::vector<int> inputs;
    std::vector<int> acted;
};

constexpr int esc = EscapeFilter::esc;
// Fed like a key, it stands for input having gone quiet. It settles a pending Esc, as nothing
// followed it, but does not end a sequence already begun, and it is never itself acted on.
constexpr int pause = EscapeFilter::pause;
// Above 0xff, so it cannot be confused with a byte of an escape sequence.
constexpr int key_code = 0x19a;  // a key ncurses recognised, e.g. a resize

// In the CSI row, '[' opens the sequence, the digits and ';' are parameters and 'A' is the final
// byte, so 'k' is the first input that counts again. An SS3 sequence is one byte shorter: 'P'
// directly after 'O' ends it.
const EscapeCase escape_cases[] = {
    {"a lone Esc cancels once nothing follows it", {esc, pause}, {esc}},
    {"plain keys pass", {'j', '\r', pause, 'k'}, {'j', '\r', 'k'}},
    {"Alt+j is ignored", {esc, 'j', pause}, {}},
    {"an unknown CSI sequence is ignored whole", {esc, '[', '1', ';', '5', 'A', 'k', pause}, {'k'}},
    {"an unknown SS3 sequence is ignored whole", {esc, 'O', 'P', 'j', pause}, {'j'}},
    {"a sequence cut by a pause is still whole", {esc, '[', '2', pause, '4', '~', pause}, {}},
    {"Esc Esc and nothing more is one cancel", {esc, esc, pause}, {esc}},
    {"Esc before a sequence (Alt+Up) is ignored with it", {esc, esc, '[', 'A', pause}, {}},
    {"a key code ends a pending Esc and passes", {esc, key_code, pause}, {key_code}},
    {"a key code inside a sequence passes", {esc, '[', key_code, 'j'}, {key_code, 'j'}},
    {"a control byte ends a broken sequence and acts", {esc, '[', '1', '\r'}, {'\r'}},
};

TEST(ChoiceModel, EscapeSequences) {
    for (const EscapeCase& c : escape_cases) {
        SCOPED_TRACE(c.name);
        // A new filter for each row, since an unfinished sequence left by one row would swallow
        // the first keys of the next.
        EscapeFilter filter;
        std::vector<int> acted;
        for (int input : c.inputs) {
            // An empty result means the input was swallowed or is still undecided. One input
            // yields at most one key, so when a key code follows a pending Esc, the Esc is dropped
            // rather than delivered first.
            if (const std::optional<int> key = filter.feed(input)) acted.push_back(*key);
        }
        EXPECT_EQ(acted, c.acted);
    }
}

// The same model is resized throughout, so each step starts from the previous top. Selection 8 of
// 10 needs top 8 - 3 + 1 = 6 in three rows and top 8 in one. With four rows the top falls back to
// 10 - 4 = 6, because staying at 8 would leave two rows blank.
TEST(ChoiceModel, ResizingKeepsTheSelectionVisible) {
    ChoiceModel model(10, 8);
    model.set_visible_rows(10);
    EXPECT_EQ(model.top(), 0u);
    model.set_visible_rows(3);
    EXPECT_EQ(model.top(), 6u);
    model.set_visible_rows(0);  // a terminal too small still shows one row
    EXPECT_EQ(model.top(), 8u);
    model.set_visible_rows(4);  // growing fills the window down to the end
    EXPECT_EQ(model.top(), 6u);
}

// Clicking an entry selects it and takes the focus from the button, but leaves the dialog open.
// Valid indexes here are 0 to 4, and a click outside them changes nothing.
TEST(ChoiceModel, Clicks) {
    ChoiceModel model(5, 0);
    model.press(Key::tab);
    model.click_entry(3);
    EXPECT_EQ(model.selected(), 3u);
    EXPECT_EQ(model.focus(), Focus::list);
    model.click_entry(5);  // below the last entry
    EXPECT_EQ(model.selected(), 3u);
    model.click_button(Focus::list);
    EXPECT_EQ(model.outcome(), Outcome::open);
    model.click_button(Focus::ok);
    EXPECT_EQ(model.outcome(), Outcome::confirmed);

    // A separate model, because the first one already has its outcome.
    ChoiceModel cancelled(5, 0);
    cancelled.click_button(Focus::cancel);
    EXPECT_EQ(cancelled.outcome(), Outcome::cancelled);

    // OK has nothing to confirm in an empty list, so it cancels, just as Enter does.
    ChoiceModel empty(0, 0);
    empty.click_button(Focus::ok);
    EXPECT_EQ(empty.outcome(), Outcome::cancelled);
}

// Real wcwidth() under C.UTF-8, set only for these tests.
class FitLabel : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the switch. The name is copied into a string because a later setlocale
        // call may overwrite the buffer it points to. It is also set before a possible skip, as
        // TearDown runs even then.
        previous_ = std::setlocale(LC_CTYPE, nullptr);
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
            GTEST_SKIP() << "no C.UTF-8 locale";
        }
    }
    // The locale belongs to the whole process, so leaving it changed would affect tests that run
    // later.
    void TearDown() override { std::setlocale(LC_CTYPE, previous_.c_str()); }

private:
    std::string previous_;
};

// Both widths count terminal columns, not bytes or characters: "日本語" is 9 bytes, 3 characters and
// 6 columns.
struct FitCase {
    const char* label;
    std::size_t width;
    bool utf8;
    const char* text;
    std::size_t text_width;
};

// The cut mark counts towards the width. At width 8, "Embedd" and "e" leave one column for "…",
// while the three dots used without UTF-8 leave room for "Embed" only. Without UTF-8 each byte
// outside ASCII becomes its own '?', so "Ünïcode" takes 2 + 1 + 2 + 4 = 9 columns. With UTF-8 a
// valid control character such as C2 85 gives one '?', but invalid input gives one for each byte.
const FitCase fit_cases[] = {
    {"eth0", 10, true, "eth0", 4},
    {"exactly", 7, true, "exactly", 7},
    {"Embedded NIC 1", 8, true, "Embedde…", 8},
    {"Embedded NIC 1", 1, true, "…", 1},
    {"Embedded NIC 1", 0, true, "", 0},
    {"日本語", 6, true, "日本語", 6},
    {"日本語ラベル", 7, true, "日本語…", 7},
    {"日本語", 4, true, "日…", 3},             // the next wide character would straddle the edge
    {"e\u0301tude", 3, true, "e\u0301t…", 3},  // a combining mark takes no column
    {"a\tb\x1b[2J", 20, true, "a?b?[2J", 7},
    {"a\xff"
     "b\xe6\x97",
     20, true, "a?b??", 5},                                       // invalid and cut-short UTF-8
    {"\xc0\xaf\xed\xa0\x80", 20, true, "?????", 5},               // overlong, surrogate
    {"x\xc2\x85y", 20, true, "x?y", 3},                           // C1 control
    {"a\u202eb\u2066c\u200fd\u061ce", 20, true, "a?b?c?d?e", 9},  // bidirectional controls
    {"Ünïcode", 20, false, "??n??code", 9},
    {"Embedded NIC 1", 8, false, "Embed...", 8},
    {"Embedded NIC 1", 2, false, "..", 2},
};

TEST_F(FitLabel, Cases) {
    for (const FitCase& c : fit_cases) {
        SCOPED_TRACE(c.label);
        const Fitted fitted = fit_label(c.label, c.width, c.utf8);
        EXPECT_EQ(fitted.text, c.text);
        // The reported width may be less than the limit, as when a wide character does not fit, so
        // a caller that pads must use this value.
        EXPECT_EQ(fitted.width, c.text_width);
    }
}

}  // namespace
}  // namespace torvane::terminal
