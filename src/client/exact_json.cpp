#include "client/exact_json.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "error.hpp"

namespace torvane {
namespace {

using json = nlohmann::ordered_json;

// Walks the body once through the parser's event interface, which hands over
// each floating-point number's original text, and notes per boot device what
// would come back changed.
class ExactnessScan : public nlohmann::json_sax<json> {
public:
    std::vector<Exactness> entries;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    // An integer text is the canonical decimal of its value, except "-0":
    // only a text with a minus sign arrives here, so a zero is that one.
    bool number_integer(number_integer_t number) override {
        value();
        if (number == 0) inexact(member());
        return true;
    }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t number, const string_t& text) override {
        value();
        if (json(number).dump() != text) inexact(member());
        return true;
    }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }

    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        Frame& object = frames.back();
        const bool repeated = !object.keys.insert(name).second;
        object.key = name;
        if (repeated) inexact(member());
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // The library's text may quote the body; it is not passed on.
        throw Error("the iLO's answer to the boot order is not valid JSON");
    }

private:
    struct Frame {
        bool object;
        bool boot_devices = false;  // the root's "boot_devices" array
        std::set<std::string> keys{};
        std::string key{};  // the member being read, in an object
    };

    // Where the value now starting stands: as the root's "boot_devices" it
    // starts the list afresh, as an item of that list it starts an entry.
    bool value() {
        if (frames.size() == 1 && frames[0].object && frames[0].key == "boot_devices") {
            entries.clear();
        } else if (in_list()) {
            if (frames.size() == 2) entries.emplace_back();
        }
        return true;
    }

    bool open(bool object) {
        const bool list = frames.size() == 1 && frames[0].object && frames[0].key == "boot_devices" && !object;
        value();
        frames.push_back(Frame{object, list});
        return true;
    }

    bool close() {
        frames.pop_back();
        return true;
    }

    bool in_list() const { return frames.size() >= 2 && frames[1].boot_devices; }

    // The member of the current entry that the value being read belongs to;
    // "" outside an entry's members.
    std::string member() const { return frames.size() >= 3 && frames[2].object ? frames[2].key : ""; }

    void inexact(const std::string& name) {
        if (!in_list() || entries.empty()) {
            return;  // outside the boot devices: never sent back
        }
        Exactness& entry = entries.back();
        entry.entry = false;
        if (name == "device") entry.device = false;
        if (name == "id") entry.id = false;
    }

    std::vector<Frame> frames;
};

}  // namespace

std::vector<Exactness> boot_devices_exactness(std::string_view body) {
    ExactnessScan scan;
    json::sax_parse(body, &scan);
    return std::move(scan.entries);
}

}  // namespace torvane
