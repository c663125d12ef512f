#include "display.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <langinfo.h>

namespace torvane::display {
namespace {

bool is_c0_or_del(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// A byte that 8-bit terminals take as a C1 control (CSI is 0x9b).
bool is_c1_byte(unsigned char byte) { return byte >= 0x80 && byte <= 0x9f; }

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
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A character as a JSON escape: \uNNNN, or a surrogate pair beyond U+FFFF.
std::string json_escape(char32_t code) {
    if (code < 0x10000) {
        return escape("\\u%04x", static_cast<unsigned>(code));
    }
    const char32_t offset = code - 0x10000;
    return escape("\\u%04x", static_cast<unsigned>(0xd800 + (offset >> 10))) +
           escape("\\u%04x", static_cast<unsigned>(0xdc00 + (offset & 0x3ff)));
}

// Writes every control character as an escape: \xNN for C0 and DEL in plain
// text, \u00NN where the text is JSON (where C0 was escaped already and any
// control can only stand inside a string, so the result stays valid JSON);
// C1 and the bidirectional controls as \uNNNN in both; a byte of C1's range
// that is no part of a UTF-8 character as \xNN. Outside a UTF-8 locale the
// terminal takes any byte of C1's range as a control, the second byte of
// "É" included: plain text has every such byte escaped, JSON every
// character that holds one, as its \uNNNN escape.
std::string escape_controls(std::string_view text, bool json, bool utf8) {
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
            out += is_c1_byte(byte) ? escape(json ? "\\u%04x" : "\\x%02x", byte) : std::string(1, text[i]);
            continue;
        }
        const std::string_view bytes = text.substr(i, decoded.length);
        i += decoded.length - 1;
        if ((decoded.code >= 0x80 && decoded.code <= 0x9f) || is_bidi_control(decoded.code)) {
            out += escape("\\u%04x", static_cast<unsigned>(decoded.code));
        } else if (utf8 ||
                   std::ranges::none_of(bytes, [](char c) { return is_c1_byte(static_cast<unsigned char>(c)); })) {
            out += bytes;
        } else if (json) {
            out += json_escape(decoded.code);
        } else {
            for (const char c : bytes) {
                const auto each = static_cast<unsigned char>(c);
                out += is_c1_byte(each) ? escape("\\x%02x", each) : std::string(1, c);
            }
        }
    }
    return out;
}

bool utf8_locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::string_view(codeset) == "UTF-8";
}

}  // namespace

bool is_bidi_control(char32_t c) { return std::ranges::find(bidi_controls, c) != std::end(bidi_controls); }

std::string safe_text(std::string_view text) { return escape_controls(text, false, utf8_locale()); }

std::string safe_text(std::string_view text, bool utf8) { return escape_controls(text, false, utf8); }

std::string safe_dump(const nlohmann::ordered_json& document) {
    return safe_json_text(document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string safe_json_text(std::string_view json_text) { return escape_controls(json_text, true, utf8_locale()); }

std::string safe_json_text(std::string_view json_text, bool utf8) { return escape_controls(json_text, true, utf8); }

std::string device_label(const nlohmann::ordered_json& device) {
    return device.is_string() ? safe_text(device.get_ref<const std::string&>()) : safe_dump(device);
}

std::string listing_line(std::size_t number, const nlohmann::ordered_json& device) {
    return std::to_string(number) + "   " + device_label(device);
}

}  // namespace torvane::display
