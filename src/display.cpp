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

std::string escape(const char* format, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Writes every control character as an escape: \xNN for C0 and DEL in plain
// text, \u00NN where the text is JSON (where C0 was escaped already and any
// control can only stand inside a string, so the result stays valid JSON).
std::string escape_controls(std::string_view text, bool json) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_c0_or_del(byte)) {
            out += escape(json ? "\\u%04x" : "\\x%02x", byte);
        } else if (starts_c1(text, i)) {
            out += escape("\\u%04x", static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string safe_text(std::string_view text) { return escape_controls(text, false); }

std::string safe_dump(const nlohmann::ordered_json& document) {
    return escape_controls(document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), true);
}

std::string device_label(const nlohmann::ordered_json& device) {
    return device.is_string() ? safe_text(device.get_ref<const std::string&>()) : safe_dump(device);
}

std::string listing_line(std::size_t number, const nlohmann::ordered_json& device) {
    return std::to_string(number) + "   " + device_label(device);
}

}  // namespace torvane::display
