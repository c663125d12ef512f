// libFuzzer target: the input is the body of the iLO's answer to the
// boot-order read. It goes through what torvane does with such an answer —
// decoding, the entries as read, the listing lines and dialog labels and
// the one-line dump, each made safe for every place it can go, the device
// moved to the top, the two change bodies — and checks properties of each;
// a violated property traps.

#include <cxxabi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "client/api2.hpp"
#include "client/json_api.hpp"
#include "client/exact_json.hpp"
#include "display.hpp"
#include "error.hpp"

namespace {

using torvane::json;
namespace display = torvane::display;

[[noreturn]] void violated(const char* property) {
    std::fprintf(stderr, "boot_order_fuzz: property violated: %s\n", property);
    std::fflush(stderr);
    __builtin_trap();
}

void check(bool holds, const char* property) {
    if (!holds) violated(property);
}

// The places a text can go: where UTF-8 passes whole (a UTF-8 terminal, a
// pipe or a file in any locale) and a terminal outside a UTF-8 locale.
constexpr display::Target targets[] = {
    {.terminal = true, .utf8 = true},
    {.terminal = false, .utf8 = true},
    {.terminal = false, .utf8 = false},
    {.terminal = true, .utf8 = false},
};
bool keeps_utf8(display::Target target) { return target.utf8 || !target.terminal; }

// The length of the well-formed UTF-8 character at `at`; 0 when there is none.
std::size_t character_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 0;
    }
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) ||
        (lead == 0xf4 && second > 0x8f)) {
        return 0;  // overlong, a surrogate, or beyond Unicode
    }
    return length;
}

// Safe to show: well-formed UTF-8 (no byte of a character split off, none
// that is no part of one), without C0, DEL, C1 or a bidirectional control.
bool is_safe(std::string_view text) {
    for (const char* bidi : {"\u061c", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066",
                             "\u2067", "\u2068", "\u2069"}) {
        if (text.find(bidi) != std::string_view::npos) return false;
    }
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = character_length(text, i);
        if (length == 0 || byte < 0x20 || byte == 0x7f) return false;
        if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return false;  // C1
        i += length;
    }
    return true;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `shown`, made of `text` for `target`, is safe there: outside UTF-8 on a
// terminal, ASCII only.
bool safe_for(display::Target target, std::string_view shown) {
    return is_safe(shown) && (keeps_utf8(target) || is_ascii(shown));
}

// Only torvane::Error may leave a step; anything else is reported with its
// type and ends the run as a crash.
template <typename Step>
bool refused_by_error(Step step) {
    try {
        step();
        return false;
    } catch (const torvane::Error&) {
        return true;
    } catch (const std::exception& other) {
        int status = 0;
        char* type = abi::__cxa_demangle(typeid(other).name(), nullptr, nullptr, &status);
        std::fprintf(stderr, "boot_order_fuzz: %s escaped: %s\n", type ? type : typeid(other).name(), other.what());
        std::free(type);
        violated("only torvane::Error leaves decoding");
    }
}

void check_label(std::size_t number, const json& device) {
    for (const display::Target target : targets) {
        check(safe_for(target, display::safe_text(display::device_label(device), target)),
              "a device label is safe where it goes");
        check(safe_for(target, display::safe_text(display::listing_line(number, device), target)),
              "a listing line is safe where it goes");
    }
}

// A text torvane wrote as JSON (a change body, the dump), read back.
json parsed(const std::string& text, const char* property) {
    try {
        return json::parse(text);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "boot_order_fuzz: %s\n", error.what());
        violated(property);
    }
}

std::vector<std::string> sorted_dumps(const json& array) {
    std::vector<std::string> dumps;
    for (const json& entry : array) dumps.push_back(entry.dump(-1, ' ', false, json::error_handler_t::replace));
    std::sort(dumps.begin(), dumps.end());
    return dumps;
}

void check_moved_to_top(const json& devices, const std::vector<torvane::ExactEntry>& entries, std::size_t position,
                        const json& token) {
    const json moved = torvane::moved_to_top(devices, position);
    check(moved.is_array() && moved.size() == devices.size(), "moved_to_top keeps the size");
    check(sorted_dumps(moved) == sorted_dumps(devices), "moved_to_top keeps every entry unchanged");

    if (position < devices.size()) {
        check(moved[0] == devices[position], "moved_to_top puts the chosen entry first");
        json others = devices;
        others.erase(position);
        for (std::size_t i = 0; i < others.size(); ++i) {
            check(moved[i + 1] == others[i], "moved_to_top keeps the others in their order");
        }
    } else {
        check(moved == devices, "moved_to_top past the end changes nothing");
    }

    const json body = parsed(torvane::persistent_boot_body(torvane::moved_to_top(entries, position), token),
                             "the persistent body is valid JSON");
    check(body.is_object() && body.contains("boot_devices") && body["boot_devices"] == moved,
          "the persistent body's boot_devices is the moved list");
    check(body.contains("session_key") && body["session_key"] == token, "the persistent body carries the key");
}

void check_one_time(const torvane::BootChoice& choice, const torvane::ExactEntry& entry, const json& token) {
    const json body = parsed(torvane::one_time_boot_body(entry, token), "the one-time body is valid JSON");
    static const char* const order[] = {"method", "device", "uefi_device", "uefi_device_id", "session_key"};
    check(body.is_object() && body.size() == std::size(order), "the one-time body has five members");
    std::size_t i = 0;
    for (const auto& member : body.items()) {
        check(member.key() == order[i++], "the one-time body's members are in order");
    }
    check(body["device"] == "UEFI Target", "the one-time body's device is the UEFI target");
    check(body["uefi_device"] == choice.device && body["uefi_device_id"] == choice.id,
          "the one-time body carries the chosen device and id as read");
    check(body["session_key"] == token, "the one-time body carries the key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);

    // Any bytes at all, as error text quoting an answer would be.
    for (const display::Target target : targets) {
        const std::string safe = display::safe_text(body, target);
        check(safe_for(target, safe), "safe_text is safe where it goes");
        if (is_safe(body) && (keeps_utf8(target) || is_ascii(body))) {
            check(safe == body, "safe_text leaves text that is safe there as it is");
        }
    }

    json document;
    if (refused_by_error([&] { document = torvane::decode_object(body, "boot order"); })) return 0;

    // The document as --json writes one.
    const std::string written = document.dump(-1, ' ', false, json::error_handler_t::replace);
    for (const display::Target target : targets) {
        const std::string line = display::safe_json_text(written, target);
        check(safe_for(target, line), "a JSON line is safe where it goes");
        check(parsed(line, "a JSON line is valid JSON") == document, "a JSON line parses back equal to the document");
    }

    torvane::BootOrder order{document, {}};
    check(!refused_by_error([&] { order.entries = torvane::exact_boot_devices(body); }),
          "a body the decoder accepted is written out as read");
    for (const display::Target target : targets) {
        const std::string exact_line = display::safe_json_text(torvane::document_text(order), target);
        check(safe_for(target, exact_line), "the dump is safe where it goes");
        check(parsed(exact_line, "the dump is valid JSON") == document, "the dump parses back equal to the document");
    }
    // The entries as written are read back as the same texts.
    const std::string rewritten = R"({"boot_devices":)" + torvane::array_text(order.entries) + "}";
    check(torvane::exact_boot_devices(rewritten) == order.entries, "entries as read are written the same way again");

    const json* devices = nullptr;
    if (refused_by_error([&] { devices = &torvane::boot_devices_of(document); })) return 0;
    check(order.entries.size() == devices->size(), "one entry as read per boot device");
    for (std::size_t i = 0; i < devices->size() && i < 8; ++i) {
        check(parsed(order.entries[i].text, "an entry as read is valid JSON") == (*devices)[i],
              "an entry as read decodes as the document's");
    }

    // The listing prints every entry that has a "device", even when the
    // dialog's tuples would be refused.
    for (std::size_t i = 0; i < devices->size(); ++i) {
        const json& entry = (*devices)[i];
        if (entry.is_object() && entry.contains("device")) check_label(i + 1, entry["device"]);
        for (const display::Target target : targets) {
            check(safe_for(target, display::safe_text(display::device_label(entry), target)),
                  "the label of any value is safe where it goes");
        }
    }

    const auto key = document.find("session_key");
    const json token = key != document.end() ? *key : json("0123456789abcdef");

    // A position past the end moves nothing.
    check_moved_to_top(*devices, order.entries, devices->size(), token);

    std::vector<torvane::BootChoice> tuples;
    if (refused_by_error([&] { tuples = torvane::boot_tuples(document); })) return 0;
    check(tuples.size() == devices->size(), "one tuple per boot device");

    // Every name is checked for small lists; for long ones the first few and
    // the last, so that one input stays linear-ish in time.
    for (std::size_t i = 0; i < tuples.size(); ++i) {
        if (i >= 8 && i + 1 != tuples.size()) continue;
        check_label(i + 1, tuples[i].device);
        check(tuples[i].position == i, "each tuple knows its position");
        check_moved_to_top(*devices, order.entries, tuples[i].position, token);
        check_one_time(tuples[i], order.entries[i], token);
    }
    return 0;
}
