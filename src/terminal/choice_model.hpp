#pragma once

// The state of the single-choice dialog, apart from any drawing: keys and
// clicks go in, the selection, the scroll position, the focus and the outcome
// come out. dialog.cpp maps ncurses input onto it and draws what it says, so
// everything that decides what the operator ends up choosing is unit-tested
// here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvane::terminal {

enum class Key { up, down, page_up, page_down, home, end, enter, escape, tab, back_tab };
enum class Focus { list, ok, cancel };
enum class Outcome { open, confirmed, cancelled };

class ChoiceModel {
public:
    // Opens on `preselected`; on the first entry when that is past the end.
    ChoiceModel(std::size_t count, std::size_t preselected);

    // How many entries the list shows at once (at least one); the view sets it
    // on every layout, and the window scrolls as little as keeps the
    // selection in it.
    void set_visible_rows(std::size_t rows);

    // Up/Down/PgUp/PgDn/Home/End move the selection (stopping at the ends, no
    // wrap-around) and take the focus back to the list, so what is
    // highlighted is what Enter picks. Tab and Back-Tab cycle the focus
    // list -> OK -> Cancel. Enter confirms, except on Cancel; Escape cancels.
    // Once the outcome is decided, input is ignored.
    void press(Key key);

    // A click on entry `index` (top() + the row clicked) selects it; a double
    // click is this followed by press(Key::enter). Past the end: ignored.
    void click_entry(std::size_t index);
    // A click on a button: OK confirms, Cancel cancels.
    void click_button(Focus button);

    Focus focus() const { return focus_; }
    // Meaningless while the list is empty.
    std::size_t selected() const { return selected_; }
    // The first entry shown.
    std::size_t top() const { return top_; }
    // Confirming an empty list counts as cancelled: there is nothing to pick.
    Outcome outcome() const { return outcome_; }

private:
    void select(std::size_t index);
    void scroll_to_selection();
    void finish(bool confirm);

    std::size_t count_;
    std::size_t selected_;
    std::size_t top_ = 0;
    std::size_t rows_;  // all of them until the view says otherwise
    Focus focus_ = Focus::list;
    Outcome outcome_ = Outcome::open;
};

// ncurses turns the key sequences it knows into key codes and hands over any
// other sequence as it came: an Esc followed at once by the rest. This tells
// that apart from a lone Esc, which cancels, so that an unknown sequence
// (Alt+j, Ctrl+Up, a function key) is ignored whole instead of cancelling.
class EscapeFilter {
public:
    static constexpr int esc = 27;
    static constexpr int pause = -1;  // nothing more came at once (ncurses' ERR)

    // Takes the next input: a byte, an ncurses key code (256 and up), or
    // `pause`. Returns the input to act on: the byte or key code itself, or
    // `esc` for a lone Esc once the pause after it shows that nothing
    // followed; nullopt while a sequence is being skipped. A key code ends
    // any sequence in progress and is always passed on.
    std::optional<int> feed(int input);

private:
    enum class State { keys, escape, csi, ss3 };
    State state_ = State::keys;
};

// Display columns of one code point: 0 (combining), 1 or 2; negative when it
// is not printable.
using CellWidth = int (*)(char32_t);

// wcwidth(): right once setlocale() chose a UTF-8 LC_CTYPE.
int locale_cell_width(char32_t c);

struct Fitted {
    std::string text;
    std::size_t width;  // display columns of `text`
};

// `label` made safe to draw and cut to at most `width` display columns. A cut
// label ends in "…" (in UTF-8) or "..." (otherwise), and a wide character
// that would straddle the edge is left out. Control characters (the
// bidirectional ones included), invalid UTF-8 and unprintable characters
// become '?'; outside UTF-8 so does every non-ASCII byte, since the terminal
// could not show it anyway.
Fitted fit_label(std::string_view label, std::size_t width, bool utf8, CellWidth cell_width = locale_cell_width);

}  // namespace torvane::terminal
