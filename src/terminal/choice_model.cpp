/*
 * Turns keys and clicks into a selection, a scroll offset and an outcome by index arithmetic
 * alone. Moves go through select(), which returns the focus to the list and rescrolls; endings go
 * through finish(), after which press() and the clicks change nothing.
 */
#include "terminal/choice_model.hpp"

#include <algorithm>

namespace torvane::terminal {

ChoiceModel::ChoiceModel(std::size_t count, std::size_t preselected)
    : count_(count), selected_(preselected < count ? preselected : 0), rows_(std::max<std::size_t>(count, 1)) {}

void ChoiceModel::set_visible_rows(std::size_t rows) {
    // With zero rows, scroll_to_selection() would put the window's top one past the selection.
    rows_ = std::max<std::size_t>(rows, 1);
    scroll_to_selection();
}

void ChoiceModel::press(Key key) {
    if (outcome_ != Outcome::open) {
        return;
    }
    // An empty list gets 0 here, as count_ - 1 would wrap to a huge index.
    const std::size_t last = count_ == 0 ? 0 : count_ - 1;
    switch (key) {
    case Key::up: select(selected_ == 0 ? 0 : selected_ - 1); break;
    case Key::down: select(std::min(selected_ + 1, last)); break;
    case Key::page_up:
        // The window moves by a page along with the selection, as in a pager.
        top_ -= std::min(top_, rows_);
        // The min() keeps the unsigned subtraction from wrapping: entry 3 with 10 rows goes to 0.
        select(selected_ - std::min(selected_, rows_));
        break;
    case Key::page_down:
        // This may overshoot; scroll_to_selection() pulls it back. With 10 entries and 4 rows, a
        // top of 4 becomes 8, then 6.
        top_ += rows_;
        select(std::min(selected_ + rows_, last));
        break;
    case Key::home: select(0); break;
    case Key::end: select(last); break;
    case Key::enter: finish(focus_ != Focus::cancel); break;
    case Key::escape: finish(false); break;
    case Key::tab:
        focus_ = focus_ == Focus::list ? Focus::ok : focus_ == Focus::ok ? Focus::cancel : Focus::list;
        break;
    case Key::back_tab:
        focus_ = focus_ == Focus::list ? Focus::cancel : focus_ == Focus::cancel ? Focus::ok : Focus::list;
        break;
    }
}

void ChoiceModel::click_entry(std::size_t index) {
    if (outcome_ == Outcome::open && index < count_) {
        select(index);
    }
}

void ChoiceModel::click_button(Focus button) {
    if (outcome_ == Outcome::open && button != Focus::list) {
        focus_ = button;
        finish(button == Focus::ok);
    }
}

void ChoiceModel::select(std::size_t index) {
    focus_ = Focus::list;
    selected_ = index;
    scroll_to_selection();
}

void ChoiceModel::scroll_to_selection() {
    if (selected_ < top_) {
        top_ = selected_;
    } else if (selected_ - top_ >= rows_) {
        // Puts the selection on the last visible row: entry 9 with 4 rows gives top 6.
        top_ = selected_ - rows_ + 1;
    }
    // No blank rows below the last entry while earlier ones are hidden.
    top_ = std::min(top_, count_ > rows_ ? count_ - rows_ : 0);
}

void ChoiceModel::finish(bool confirm) { outcome_ = confirm && count_ > 0 ? Outcome::confirmed : Outcome::cancelled; }

}  // namespace torvane::terminal
