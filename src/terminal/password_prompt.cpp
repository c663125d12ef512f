#include "terminal/password_prompt.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "error.hpp"
#include "terminal/controlling_terminal.hpp"
#include "display.hpp"
#include "terminal/prompt_session.hpp"

namespace torvane::terminal {
namespace {

// A canonical line is at most 4095 bytes on Linux.
using Line = std::array<char, 4096>;

// Reads the typed line into `line`: its length without the line feed, or
// nullopt when a signal for the prompt came first.
std::optional<std::size_t> read_line(int fd, Line& line) {
    std::size_t length = 0;
    for (;;) {
        if (length == line.size()) {
            throw Error("the password is too long", ErrorKind::settings);
        }
        const std::optional<ssize_t> n = read_input(fd, line.data() + length, line.size() - length);
        if (!n) {
            return std::nullopt;
        }
        if (*n < 0) {
            throw Error(std::string("cannot read the password: ") + std::strerror(errno), ErrorKind::settings);
        }
        if (*n == 0) {  // end of input: Ctrl-D at the start of a line
            if (length == 0) {
                throw Error("no password entered", ErrorKind::settings);
            }
            return length;
        }
        length += static_cast<std::size_t>(*n);
        if (line[length - 1] == '\n') {
            return length - 1;
        }
    }
}

}  // namespace

std::optional<std::string> read_password(const std::string& prompt) {
    const ControllingTerminal tty;
    if (!tty.usable()) {
        return std::nullopt;
    }
    // Wiped on every way out.
    Line line{};
    struct Wipe {
        Line& buffer;
        ~Wipe() { ::explicit_bzero(buffer.data(), buffer.size()); }
    } const wipe{line};
    std::size_t length = 0;

    // Echo off for the line, as ssh and sudo do; the line feed the operator
    // typed is not echoed either, so one is written on every way out.
    const auto quiet_modes = [](termios modes) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        modes.c_lflag |= ICANON;
        return modes;
    };
    const auto attempt = [&](int fd, bool) {
        if (!write_to_prompt(fd, display::safe_text(prompt, display::target_of(fd)), "cannot write the password prompt",
                             ErrorKind::settings)) {
            return false;
        }
        const std::optional<std::size_t> typed = read_line(fd, line);
        if (!typed) {
            return false;
        }
        length = *typed;
        [[maybe_unused]] auto n = ::write(fd, "\n", 1);
        return true;
    };
    if (!tty.prompt(quiet_modes, attempt)) {
        return std::nullopt;
    }
    // Built in place: no temporary copy of the password is left behind.
    return std::optional<std::string>(std::in_place, line.data(), length);
}

bool has_terminal() { return ControllingTerminal().usable(); }

}  // namespace torvane::terminal
