#pragma once

#include <string_view>

// One transient line on standard error that says what the run waits for,
// drawn only when standard error is a terminal and erased before anything
// else is written (output:: erases it first). Never on standard output.
namespace torvane::terminal::status_line {

// Draws `text`, made safe for the terminal (display.hpp), in place of any
// line shown.
void show(std::string_view text);

// Removes the line shown, if any; the cursor is back at the start of its line.
void erase() noexcept;

}  // namespace torvane::terminal::status_line
