// libFuzzer target: the input is the body of the iLO's answer to the
// boot-order read. It goes through what torvane does with such an answer —
// decoding, the entries as read, the listing lines and dialog labels, the
// one-line dump, the device moved to the top, the two change bodies — and
// checks properties of each; a violated property traps.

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

// A raw control: C0, DEL, a bidirectional control, or C1. A UTF-8 terminal
// takes C1 in its UTF-8 form (0xC2 0x80..0x9F); any other terminal takes
// every byte of C1's range as a control. The fuzzer runs in the C locale, so
// what torvane escapes by the locale is checked with utf8 = false.
bool has_control_byte(std::string_view text, bool utf8 = false) {
    for (const char* bidi : {"\u061c", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066",
                             "\u2067", "\u2068", "\u2069"}) {
        if (text.find(bidi) != std::string_view::npos) return true;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        if (!utf8 && byte >= 0x80 && byte <= 0x9f) return true;
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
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
    check(!has_control_byte(display::device_label(device)), "device_label has no raw control byte");
    check(!has_control_byte(display::listing_line(number, device)), "listing_line has no raw control byte");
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
    const std::string safe = display::safe_text(body);
    const std::string safe_utf8 = display::safe_text(body, true);
    check(!has_control_byte(safe), "safe_text has no raw control byte");
    check(!has_control_byte(safe_utf8, true), "safe_text for a UTF-8 terminal has no raw control byte");
    if (!has_control_byte(body)) {
        check(safe == body && safe_utf8 == body, "safe_text leaves text without controls as it is");
    }

    json document;
    if (refused_by_error([&] { document = torvane::decode_object(body, "boot order"); })) return 0;

    const std::string line = display::safe_dump(document);
    check(!has_control_byte(line), "safe_dump has no raw control byte");
    json reread;
    try {
        reread = json::parse(line);
    } catch (const json::exception& error) {
        std::fprintf(stderr, "boot_order_fuzz: %s\n", error.what());
        violated("safe_dump is valid JSON");
    }
    check(reread == document, "safe_dump parses back equal to the document");

    torvane::BootOrder order{document, {}};
    check(!refused_by_error([&] { order.entries = torvane::exact_boot_devices(body); }),
          "a body the decoder accepted is written out as read");
    const std::string exact_line = display::safe_json_text(torvane::document_text(order));
    check(!has_control_byte(exact_line), "the dump has no raw control byte");
    check(parsed(exact_line, "the dump is valid JSON") == document, "the dump parses back equal to the document");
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
        check(!has_control_byte(display::device_label(entry)), "device_label of any value has no raw control byte");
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
