#pragma once

// The boot devices exactly as read. The JSON writer would re-encode numbers
// (1E2 is written 100.0, -0 is written 0, an integer beyond 64 bits becomes
// a double) and the reader keeps only the last of two members that share a
// name. What goes back to the iLO, and what the dump and --json show, is
// each entry as it came instead: written out again from the parser's
// events, every number in its own text and every member, duplicates
// included, in order. Strings are written by the JSON writer: their escapes
// may differ from the answer's, their text does not.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// One entry of "boot_devices" as read, in JSON text without blanks.
struct ExactEntry {
    std::string text;    // the whole entry
    std::string device;  // the value of its "device" member (the last one, as the reader keeps); "" when none
    std::string id;      // likewise of its "id" member

    bool operator==(const ExactEntry&) const = default;
};

// One per entry of the body's "boot_devices", in order; of the last such
// member when the body repeats it, as the reader keeps the last. Meant for
// a body that decode_object() accepted; an Error for any other.
std::vector<ExactEntry> exact_boot_devices(std::string_view body);

// The entries as one JSON array.
std::string array_text(const std::vector<ExactEntry>& entries);

// A JSON object written member by member: a value is either decoded JSON,
// written by the JSON writer, or a text that is JSON already (entries as
// read), written as it is.
class ObjectText {
public:
    ObjectText& add(std::string_view name, const nlohmann::ordered_json& value);
    ObjectText& add_text(std::string_view name, std::string_view json_text);
    std::string str() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

}  // namespace torvane
