#include "terminal/status_line.hpp"

#include <string>
#include <unistd.h>

#include "display.hpp"
#include "posix.hpp"

namespace torvane::terminal::status_line {
namespace {

bool shown = false;

// Back to the line's start, and clear it to its end.
constexpr std::string_view clear_line = "\r\x1b[K";

// A status line is a courtesy: a write that fails is dropped.
void write_quietly(std::string_view bytes) noexcept { posix::write_all(STDERR_FILENO, bytes); }

}  // namespace

void show(std::string_view text) {
    const display::Target target = display::target_of(STDERR_FILENO);
    if (!target.terminal) {
        return;
    }
    write_quietly(std::string(clear_line) + display::safe_text(text, target));
    shown = true;
}

void erase() noexcept {
    if (shown) {
        shown = false;
        write_quietly(clear_line);
    }
}

}  // namespace torvane::terminal::status_line
