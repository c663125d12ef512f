#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace torvane::display {

// Device names come from the network. Before one reaches a terminal, every
// control character in it (C0, DEL, C1) is written as an escape such as
// \x1b or \u0085, so that it cannot retitle the terminal, move the cursor or
// hide text; so is every bidirectional control (\u202e), which reorders the
// text around it so that one name can look like another, and every byte of
// C1's range (0x80 to 0x9F) that is no part of a UTF-8 character (\x9b).
// Every other printable character, UTF-8 included, stays as it is, except
// outside a UTF-8 locale, whose terminal takes every byte of C1's range as a
// control: there those bytes are escaped wherever they stand. The locale is
// the process's (LC_CTYPE); `utf8` says it for a test.
std::string safe_text(std::string_view text);
std::string safe_text(std::string_view text, bool utf8);

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
bool is_bidi_control(char32_t c);

// A "device" value as the operator sees it: text made safe, or any other JSON
// value as its (safe) JSON text.
std::string device_label(const nlohmann::ordered_json& device);

// The whole document as one line of valid JSON. A JSON writer escapes
// U+0000 to U+001F only; DEL, the C1 controls and the bidirectional
// controls are escaped here too, and outside a UTF-8 locale every character
// whose UTF-8 holds a byte of C1's range, as its \uNNNN escape (the same
// text to a JSON reader).
std::string safe_dump(const nlohmann::ordered_json& document);
// The same for a text that is one line of valid JSON already.
std::string safe_json_text(std::string_view json_text);
std::string safe_json_text(std::string_view json_text, bool utf8);

// One line of the boot list: the number, exactly three spaces, the name.
std::string listing_line(std::size_t number, const nlohmann::ordered_json& device);

}  // namespace torvane::display
