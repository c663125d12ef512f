#include "terminal/fit_label.hpp"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "display.hpp"

namespace torvane::terminal {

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
