#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace torvane::display {

// Where a text is shown. Each writer decides it once for the place it
// writes to (output for standard output and standard error, the status
// line, a dialog or a question for its terminal) and hands it to the
// escaping below.
struct Target {
    bool terminal = false;  // a terminal, not a pipe or a file
    bool utf8 = true;       // the locale's character set (LC_CTYPE) is UTF-8
};

// Descriptor `fd`'s: whether it is a terminal, in the locale the process
// set at start.
Target target_of(int fd);

// A pipe, a file, or a JSON string that its writer escapes again for where
// it goes: UTF-8 passes whole.
inline constexpr Target not_a_terminal{};

// Text from the network (device names, error bodies, certificate fields)
// made safe to show at `target`, an escape standing for one whole
// character or one byte, never for a part of a character:
// - every control character: C0 and DEL as \x1b, the C1 code points as
//   \u0085, so that none can retitle the terminal, move the cursor or hide
//   text;
// - every bidirectional control (\u202e), which reorders the text around it
//   so that one name can look like another;
// - every byte that is no part of well-formed UTF-8, as \xNN;
// - on a terminal whose locale is not UTF-8 (the C locale included), every
//   other non-ASCII character, as \u00fc or \U0001f600: that terminal would
//   take its bytes for other characters, or for C1 controls.
// Everything else stays as it is: in a UTF-8 locale, and wherever the text
// is not going to a terminal (a pipe or a file gets the names as the iLO
// sent them).
std::string safe_text(std::string_view text, Target target);

// The same for a text that is one line of valid JSON, with JSON's own
// escapes (\u0085, a surrogate pair beyond U+FFFF): the same text to a JSON
// reader. (A JSON writer escapes U+0000 to U+001F only.)
std::string safe_json_text(std::string_view json_text, Target target);

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
bool is_bidi_control(char32_t c);

// A "device" value as the operator reads it: text as it is, any other JSON
// value as its JSON text. Not escaped yet: its writer makes it safe for
// where it goes.
std::string device_label(const nlohmann::ordered_json& device);

// One line of the boot list: the number, exactly three spaces, the name
// (not escaped yet either).
std::string listing_line(std::size_t number, const nlohmann::ordered_json& device);

}  // namespace torvane::display
