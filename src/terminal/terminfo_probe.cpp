#include "terminal/terminfo_probe.hpp"

#include <cstdlib>
#include <string_view>

// Last: it defines a macro for every terminfo capability name.
#include <curses.h>
#include <term.h>

namespace torvane::terminal {
namespace {

// Turns off the mouse reports that ncurses turns on (button events, in the
// SGR encoding), which no terminal capability names.
constexpr std::string_view mouse_reports_off = "\x1b[?1006;1000l";

bool present(const char* capability) { return capability != nullptr && capability != reinterpret_cast<char*>(-1); }

std::string* tputs_target = nullptr;
int append_to_target(int c) {
    tputs_target->push_back(static_cast<char>(c));
    return c;
}

}  // namespace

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
        farewell += mouse_reports_off;
    }
    return farewell;
}

}  // namespace torvane::terminal
