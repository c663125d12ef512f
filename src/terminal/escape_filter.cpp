#include "terminal/escape_filter.hpp"

namespace torvane::terminal {

std::optional<int> EscapeFilter::feed(int input) {
    if (input >= 256) {
        state_ = State::keys;
        return input;
    }
    if (input == esc) {
        state_ = State::escape;  // an Esc inside a sequence starts a new one
        return std::nullopt;
    }
    switch (state_) {
    case State::keys: break;
    case State::escape:
        if (input == pause) {
            state_ = State::keys;
            return esc;
        }
        state_ = input == '[' ? State::csi : input == 'O' ? State::ss3 : State::keys;  // else Alt+key
        return std::nullopt;
    case State::csi:
        // Parameter and intermediate bytes, then one final byte; the rest of
        // a sequence cut by a pause is still on its way.
        if (input == pause || (input >= 0x20 && input <= 0x3f)) {
            return std::nullopt;
        }
        state_ = State::keys;
        if (input >= 0x40 && input <= 0x7e) {
            return std::nullopt;
        }
        break;  // not part of a sequence: a key of its own
    case State::ss3:
        if (input != pause) {
            state_ = State::keys;  // its one final byte
        }
        return std::nullopt;
    }
    return input == pause ? std::nullopt : std::optional<int>(input);
}

}  // namespace torvane::terminal
