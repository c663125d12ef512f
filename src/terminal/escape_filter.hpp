#pragma once

#include <optional>

namespace torvane::terminal {

// ncurses turns the key sequences it knows into key codes and hands over any
// other sequence as it came: an Esc followed at once by the rest. This tells
// that apart from a lone Esc, which cancels, so that an unknown sequence
// (Alt+j, Ctrl+Up, a function key) is ignored whole instead of cancelling.
class EscapeFilter {
public:
    static constexpr int esc = 27;
    static constexpr int pause = -1;  // nothing more came at once (ncurses' ERR)

    // Takes the next input: a byte, an ncurses key code (256 and up), or
    // `pause`. Returns the input to act on: the byte or key code itself, or
    // `esc` for a lone Esc once the pause after it shows that nothing
    // followed; nullopt while a sequence is being skipped. A key code ends
    // any sequence in progress and is always passed on.
    std::optional<int> feed(int input);

private:
    enum class State { keys, escape, csi, ss3 };
    State state_ = State::keys;
};

}  // namespace torvane::terminal
