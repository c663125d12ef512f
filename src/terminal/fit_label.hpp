#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvane::terminal {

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
