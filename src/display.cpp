#include "display.hpp"

#include <cstdio>

namespace torvane::display {
namespace {

bool is_c0_or_del(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// UTF-8 encodes U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F.
bool starts_c1(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

// The bidirectional controls as UTF-8 encodes them.
struct Bidi {
    char32_t code;
    std::string_view utf8;
};
constexpr Bidi bidi_controls[] = {
    {0x061c, "\xd8\x9c"},     {0x200e, "\xe2\x80\x8e"}, {0x200f, "\xe2\x80\x8f"}, {0x202a, "\xe2\x80\xaa"},
    {0x202b, "\xe2\x80\xab"}, {0x202c, "\xe2\x80\xac"}, {0x202d, "\xe2\x80\xad"}, {0x202e, "\xe2\x80\xae"},
    {0x2066, "\xe2\x81\xa6"}, {0x2067, "\xe2\x81\xa7"}, {0x2068, "\xe2\x81\xa8"}, {0x2069, "\xe2\x81\xa9"},
};

// The bidirectional control that `text` starts with at `i`, if any.
const Bidi* bidi_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead != 0xd8 && lead != 0xe2) {
        return nullptr;
    }
    for (const Bidi& bidi : bidi_controls) {
        if (text.substr(i).starts_with(bidi.utf8)) {
            return &bidi;
        }
    }
    return nullptr;
}

std::string escape(const char* format, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Writes every control character as an escape: \xNN for C0 and DEL in plain
// text, \u00NN where the text is JSON (where C0 was escaped already and any
// control can only stand inside a string, so the result stays valid JSON);
// C1 and the bidirectional controls as \uNNNN in both.
std::string escape_controls(std::string_view text, bool json) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_c0_or_del(byte)) {
            out += escape(json ? "\\u%04x" : "\\x%02x", byte);
        } else if (starts_c1(text, i)) {
            out += escape("\\u%04x", static_cast<unsigned char>(text[++i]));
        } else if (const Bidi* bidi = bidi_at(text, i)) {
            out += escape("\\u%04x", static_cast<unsigned>(bidi->code));
            i += bidi->utf8.size() - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool is_bidi_control(char32_t c) {
    for (const Bidi& bidi : bidi_controls) {
        if (bidi.code == c) {
            return true;
        }
    }
    return false;
}

std::string safe_text(std::string_view text) { return escape_controls(text, false); }

std::string safe_dump(const nlohmann::ordered_json& document) {
    return escape_controls(document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), true);
}

std::string safe_json_text(std::string_view json_text) { return escape_controls(json_text, true); }

std::string device_label(const nlohmann::ordered_json& device) {
    return device.is_string() ? safe_text(device.get_ref<const std::string&>()) : safe_dump(device);
}

std::string listing_line(std::size_t number, const nlohmann::ordered_json& device) {
    return std::to_string(number) + "   " + device_label(device);
}

}  // namespace torvane::display
