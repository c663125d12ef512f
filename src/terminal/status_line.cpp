#include "terminal/status_line.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace torvane::terminal::status_line {
namespace {

bool shown = false;

// Back to the line's start, and clear it to its end.
constexpr std::string_view clear_line = "\r\x1b[K";

// A status line is a courtesy: a write that fails is dropped.
void write_quietly(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void show(std::string_view text) {
    if (!::isatty(STDERR_FILENO)) {
        return;
    }
    write_quietly(std::string(clear_line) + std::string(text));
    shown = true;
}

void erase() noexcept {
    if (shown) {
        shown = false;
        write_quietly(clear_line);
    }
}

}  // namespace torvane::terminal::status_line
