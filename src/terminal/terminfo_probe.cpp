/*
 * Loads the terminfo entry for $TERM and accepts the terminal only if that entry can position the
 * cursor.
 */
#include "terminal/terminfo_probe.hpp"

#include <cstdlib>

// Last: it defines a macro for every terminfo capability name.
#include <curses.h>
#include <term.h>

namespace torvane::terminal {
namespace {

// tigetstr() returns null for an absent capability and (char*)-1 for a name that is no string
// capability.
bool present(const char* capability) { return capability != nullptr && capability != reinterpret_cast<char*>(-1); }

}  // namespace

bool probe_terminal(int fd, std::string& reason) {
    int status = 0;
    const char* term = std::getenv("TERM");
    // Without a status pointer, setupterm() would print its error and exit the process.
    if (setupterm(nullptr, fd, &status) != OK) {
        reason = term == nullptr ? "TERM is not set" : "unknown terminal type \"" + std::string(term) + "\"";
        return false;
    }
    // Frees the loaded entry on both returns below.
    struct Drop {
        ~Drop() { del_curterm(cur_term); }
    } const drop;
    if (!present(tigetstr("cup"))) {
        reason = "terminal type \"" + std::string(term ? term : "") + "\" cannot move the cursor";
        return false;
    }
    return true;
}

}  // namespace torvane::terminal
