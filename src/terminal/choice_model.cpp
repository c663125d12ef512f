#include "terminal/choice_model.hpp"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "display.hpp"

namespace torvane::terminal {

ChoiceModel::ChoiceModel(std::size_t count, std::size_t preselected)
    : count_(count), selected_(preselected < count ? preselected : 0), rows_(std::max<std::size_t>(count, 1)) {}

void ChoiceModel::set_visible_rows(std::size_t rows) {
    rows_ = std::max<std::size_t>(rows, 1);
    scroll_to_selection();
}

void ChoiceModel::press(Key key) {
    if (outcome_ != Outcome::open) {
        return;
    }
    const std::size_t last = count_ == 0 ? 0 : count_ - 1;
    switch (key) {
    case Key::up: select(selected_ == 0 ? 0 : selected_ - 1); break;
    case Key::down: select(std::min(selected_ + 1, last)); break;
    case Key::page_up:
        // The window moves by a page along with the selection, as in a pager.
        top_ -= std::min(top_, rows_);
        select(selected_ - std::min(selected_, rows_));
        break;
    case Key::page_down:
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
        top_ = selected_ - rows_ + 1;
    }
    // No blank rows below the last entry while earlier ones are hidden.
    top_ = std::min(top_, count_ > rows_ ? count_ - rows_ : 0);
}

void ChoiceModel::finish(bool confirm) { outcome_ = confirm && count_ > 0 ? Outcome::confirmed : Outcome::cancelled; }

std::optional<int> EscapeFilter::feed(int input) {
    if (input >= 256) {
        state_ = State::keys;
        return input;
    }
    if (input == esc) {
        state_ = State::escape;  // an Esc inside a sequence starts a new one
        return std::nullopt;
    }
    switch (state_) {
    case State::keys: break;
    case State::escape:
        if (input == pause) {
            state_ = State::keys;
            return esc;
        }
        state_ = input == '[' ? State::csi : input == 'O' ? State::ss3 : State::keys;  // else Alt+key
        return std::nullopt;
    case State::csi:
        // Parameter and intermediate bytes, then one final byte; the rest of
        // a sequence cut by a pause is still on its way.
        if (input == pause || (input >= 0x20 && input <= 0x3f)) {
            return std::nullopt;
        }
        state_ = State::keys;
        if (input >= 0x40 && input <= 0x7e) {
            return std::nullopt;
        }
        break;  // not part of a sequence: a key of its own
    case State::ss3:
        if (input != pause) {
            state_ = State::keys;  // its one final byte
        }
        return std::nullopt;
    }
    return input == pause ? std::nullopt : std::optional<int>(input);
}

int locale_cell_width(char32_t c) { return ::wcwidth(static_cast<wchar_t>(c)); }

namespace {

// One character as it will be drawn: its bytes and its columns.
struct Cell {
    std::string_view bytes;
    std::size_t width;
};

// Decodes the character at the start of `s` in the current locale, which is
// UTF-8 wherever this is called, into `c` and returns its length; 0 when it
// is not valid (the C library refuses overlong forms, surrogates and bytes
// cut short).
std::size_t decode_utf8(std::string_view s, char32_t& c) {
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, s.data(), s.size(), &state);
    if (length == 0) {  // a NUL byte
        c = 0;
        return 1;
    }
    if (length > s.size()) {  // (size_t)-1 or -2: invalid or incomplete
        return 0;
    }
    c = static_cast<char32_t>(wide);
    return length;
}

std::vector<Cell> cells_of(std::string_view label, bool utf8, CellWidth cell_width) {
    static constexpr std::string_view replacement = "?";
    std::vector<Cell> cells;
    while (!label.empty()) {
        char32_t c = static_cast<unsigned char>(label[0]);
        const std::size_t length = utf8 ? decode_utf8(label, c) : 1;
        const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0) || display::is_bidi_control(c);
        int width = -1;
        if (length > 0 && !control) {
            width = utf8 ? cell_width(c) : c < 0x80 ? 1 : -1;
        }
        if (width < 0) {
            cells.push_back({replacement, 1});
        } else {
            cells.push_back({label.substr(0, length), static_cast<std::size_t>(std::min(width, 2))});
        }
        label.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return cells;
}

}  // namespace

Fitted fit_label(std::string_view label, std::size_t width, bool utf8, CellWidth cell_width) {
    const std::vector<Cell> cells = cells_of(label, utf8, cell_width);
    std::size_t total = 0;
    for (const Cell& cell : cells) {
        total += cell.width;
    }
    const std::string_view ellipsis = utf8 ? "…" : "...";
    const std::size_t ellipsis_width = utf8 ? 1 : 3;
    const bool cut = total > width;
    if (cut && width < ellipsis_width) {
        return {std::string(width, '.'), width};  // only ever "" or "." or ".."
    }
    const std::size_t room = cut ? width - ellipsis_width : width;
    Fitted fitted{"", 0};
    for (const Cell& cell : cells) {
        if (fitted.width + cell.width > room) {
            break;  // stop at the first misfit so no combining mark drifts onto
                    // an earlier character
        }
        fitted.text += cell.bytes;
        fitted.width += cell.width;
    }
    if (cut) {
        fitted.text += ellipsis;
        fitted.width += ellipsis_width;
    }
    return fitted;
}

}  // namespace torvane::terminal
