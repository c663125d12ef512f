#include "terminal/tty.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "error.hpp"
#include "terminal/prompt_session.hpp"
#include "terminal/tty_internal.hpp"

// Last: it defines a macro for every terminfo capability name.
#include <curses.h>
#include <term.h>

namespace torvane::terminal {
namespace {

// What the signal handler needs, set before it is installed. Fixed-size so
// the handler touches no allocator.
struct SignalState {
    int fd = -1;
    termios saved{};
    std::array<char, 256> farewell{};
    std::size_t farewell_length = 0;
};
SignalState signal_state;

extern "C" void restore_and_reraise(int signal_number) {
    const SignalState& s = signal_state;
    if (s.farewell_length > 0) {
        [[maybe_unused]] auto n = ::write(s.fd, s.farewell.data(), s.farewell_length);
    }
    ::tcsetattr(s.fd, TCSANOW, &s.saved);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    // The signal stays blocked until this handler returns, then the default
    // action ends the process.
    ::raise(signal_number);
}

bool present(const char* capability) { return capability != nullptr && capability != reinterpret_cast<char*>(-1); }

std::string* tputs_target = nullptr;
int append_to_target(int c) {
    tputs_target->push_back(static_cast<char>(c));
    return c;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

RestoreOnSignal::RestoreOnSignal(int fd, const termios& saved, std::string_view farewell,
                                 const std::vector<int>& signals) {
    signal_state.fd = fd;
    signal_state.saved = saved;
    signal_state.farewell_length = std::min(farewell.size(), signal_state.farewell.size());
    std::memcpy(signal_state.farewell.data(), farewell.data(), signal_state.farewell_length);

    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigfillset(&action.sa_mask);  // one restore at a time, uninterrupted
    for (int signal_number : signals) {
        struct sigaction previous {};
        ::sigaction(signal_number, &action, &previous);
        previous_.emplace_back(signal_number, previous);
    }
}

RestoreOnSignal::~RestoreOnSignal() {
    for (const auto& [signal_number, previous] : previous_) {
        ::sigaction(signal_number, &previous, nullptr);
    }
}

std::optional<std::string> probe_terminal(int fd, std::string& reason) {
    int status = 0;
    const char* term = std::getenv("TERM");
    if (setupterm(nullptr, fd, &status) != OK) {
        reason = term == nullptr ? "TERM is not set" : "unknown terminal type \"" + std::string(term) + "\"";
        return std::nullopt;
    }
    struct Drop {
        ~Drop() { del_curterm(cur_term); }
    } const drop;
    if (!present(tigetstr("cup"))) {
        reason = "terminal type \"" + std::string(term ? term : "") + "\" cannot move the cursor";
        return std::nullopt;
    }
    std::string farewell;
    tputs_target = &farewell;
    for (const char* name : {"sgr0", "rmkx", "cnorm", "rmcup"}) {
        if (const char* capability = tigetstr(name); present(capability)) {
            tputs(capability, 1, append_to_target);
        }
    }
    tputs_target = nullptr;
    if (present(tigetstr("kmous"))) {
        farewell += "\x1b[?1006;1000l";  // mouse reports off, as ncurses turns them on
    }
    return farewell;
}

std::optional<std::string> read_password(const std::string& prompt) {
    const Fd tty{::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)};
    termios saved{};
    if (tty.fd < 0 || ::tcgetattr(tty.fd, &saved) != 0) {
        return std::nullopt;
    }

    // A canonical line is at most 4095 bytes on Linux; the buffer is wiped
    // on every way out.
    std::array<char, 4096> line{};
    struct Wipe {
        std::array<char, 4096>& buffer;
        ~Wipe() { ::explicit_bzero(buffer.data(), buffer.size()); }
    } const wipe{line};
    std::size_t length = 0;

    // Echo off for the line, as ssh and sudo do; the newline the operator
    // typed is not echoed either, so one is written on every way out.
    termios quiet_modes = saved;
    quiet_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    quiet_modes.c_lflag |= ICANON;
    const auto attempt = [&](int fd, bool) {
        length = 0;
        for (std::size_t done = 0; done < prompt.size();) {
            const ssize_t n = ::write(fd, prompt.data() + done, prompt.size() - done);
            if (n < 0 && errno == EINTR) {
                if (prompt_interrupted()) {
                    return false;
                }
                continue;
            }
            if (n < 0) {
                throw Error(std::string("cannot write the password prompt: ") + std::strerror(errno),
                            ErrorKind::settings);
            }
            done += static_cast<std::size_t>(n);
        }
        for (;;) {
            if (length == line.size()) {
                throw Error("the password is too long", ErrorKind::settings);
            }
            if (!wait_for_input(fd)) {
                return false;
            }
            const ssize_t n = ::read(fd, line.data() + length, line.size() - length);
            if (n < 0 && errno == EINTR) {
                if (prompt_interrupted()) {
                    return false;
                }
                continue;
            }
            if (n < 0) {
                throw Error(std::string("cannot read the password: ") + std::strerror(errno), ErrorKind::settings);
            }
            if (n == 0) {  // end of input: Ctrl-D at the start of a line
                if (length == 0) {
                    throw Error("no password entered", ErrorKind::settings);
                }
                break;
            }
            length += static_cast<std::size_t>(n);
            if (line[length - 1] == '\n') {
                --length;
                break;
            }
        }
        [[maybe_unused]] auto n = ::write(fd, "\n", 1);
        return true;
    };
    if (!run_prompt(tty.fd, saved, quiet_modes, "\n", attempt)) {
        return std::nullopt;
    }
    // Built in place: no temporary copy of the password is left behind.
    return std::optional<std::string>(std::in_place, line.data(), length);
}

bool has_terminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace torvane::terminal
