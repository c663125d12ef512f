#pragma once

// The state of the single-choice dialog, apart from any drawing: keys and
// clicks go in, the selection, the scroll position, the focus and the outcome
// come out. dialog.cpp maps ncurses input onto it and draws what it says, so
// everything that decides what the operator ends up choosing is unit-tested
// here.

#include <cstddef>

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

}  // namespace torvane::terminal
