#include "display.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <langinfo.h>
#include <unistd.h>

namespace torvane::display {
namespace {

bool is_c0_or_del(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// The bidirectional controls.
constexpr char32_t bidi_controls[] = {0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c,
                                      0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069};

// One character of UTF-8 at the start of `text`: its code point and its
// length; length 0 when the bytes there are not well-formed UTF-8.
struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;
};

Decoded decode_utf8(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length == 0 || text.size() < length) {
        return {};
    }
    char32_t code = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xc0) != 0x80) {
            return {};
        }
        code = (code << 6) | (byte & 0x3f);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return {};  // an overlong form, a surrogate, or beyond Unicode
    }
    return {code, length};
}

std::string escape(const char* format, unsigned value) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A character as one escape: \uNNNN, beyond U+FFFF \UNNNNNNNN in plain
// text and a surrogate pair in JSON.
std::string character_escape(char32_t code, bool json) {
    if (code < 0x10000) {
        return escape("\\u%04x", static_cast<unsigned>(code));
    }
    if (!json) {
        return escape("\\U%08x", static_cast<unsigned>(code));
    }
    const char32_t offset = code - 0x10000;
    return escape("\\u%04x", static_cast<unsigned>(0xd800 + (offset >> 10))) +
           escape("\\u%04x", static_cast<unsigned>(0xdc00 + (offset & 0x3ff)));
}

bool is_c1(char32_t code) { return code >= 0x80 && code <= 0x9f; }

// Escapes character by character: C0 and DEL as \xNN in plain text, \u00NN
// in JSON (where C0 was escaped already and any control can only stand
// inside a string, so the result stays valid JSON); a byte that is no part
// of well-formed UTF-8 as \xNN (in JSON, which holds none, U+FFFD, as the
// JSON writer replaces one); C1, the bidirectional controls and, where the
// target cannot take UTF-8, every other non-ASCII character as one escape.
std::string escape_controls(std::string_view text, bool json, Target target) {
    const bool keeps_utf8 = target.utf8 || !target.terminal;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_c0_or_del(byte)) {
            out += escape(json ? "\\u%04x" : "\\x%02x", byte);
            continue;
        }
        if (byte < 0x80) {
            out += text[i];
            continue;
        }
        const Decoded decoded = decode_utf8(text.substr(i));
        if (decoded.length == 0) {
            out += json ? "\\ufffd" : escape("\\x%02x", byte);
            continue;
        }
        if (is_c1(decoded.code) || is_bidi_control(decoded.code) || !keeps_utf8) {
            out += character_escape(decoded.code, json);
        } else {
            out += text.substr(i, decoded.length);
        }
        i += decoded.length - 1;
    }
    return out;
}

}  // namespace

bool is_bidi_control(char32_t c) { return std::ranges::find(bidi_controls, c) != std::end(bidi_controls); }

Target target_of(int fd) {
    const char* codeset = nl_langinfo(CODESET);
    return {.terminal = ::isatty(fd) == 1, .utf8 = codeset != nullptr && std::string_view(codeset) == "UTF-8"};
}

std::string safe_text(std::string_view text, Target target) { return escape_controls(text, false, target); }

std::string safe_json_text(std::string_view json_text, Target target) {
    return escape_controls(json_text, true, target);
}

std::string device_label(const nlohmann::ordered_json& device) {
    return device.is_string() ? device.get<std::string>()
                              : device.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string listing_line(std::size_t number, const nlohmann::ordered_json& device) {
    return std::to_string(number) + "   " + device_label(device);
}

}  // namespace torvane::display
