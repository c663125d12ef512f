#include "client/exact_json.hpp"

#include <optional>

#include "error.hpp"

namespace torvane {
namespace {

using json = nlohmann::ordered_json;

// Walks the body once through the parser's event interface, which hands
// over each floating-point number's original text, and writes every entry
// of the root's "boot_devices" out again as it goes.
class ExactWriter : public nlohmann::json_sax<json> {
public:
    std::vector<ExactEntry> entries;

    bool null() override { return scalar("null"); }
    bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
    // An integer's text is the decimal of its value, except "-0": only a
    // text with a minus sign arrives here, so a zero is that one.
    bool number_integer(number_integer_t number) override {
        return scalar(number == 0 ? "-0" : std::to_string(number));
    }
    bool number_unsigned(number_unsigned_t number) override { return scalar(std::to_string(number)); }
    bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
    bool string(string_t& text) override { return scalar(json(text).dump()); }
    bool binary(binary_t&) override { return scalar("null"); }  // not in JSON text

    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        Frame& object = frames.back();
        object.key = name;
        if (in_entry()) {
            if (!object.empty) {
                out() += ',';
            }
            out() += json(name).dump();
            out() += ':';
        }
        object.empty = false;
        return true;
    }
    bool end_object() override { return close("}"); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close("]"); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // The library's text may quote the body; it is not passed on.
        throw Error("the iLO's answer to the boot order is not valid JSON", ErrorKind::answer);
    }

private:
    struct Frame {
        bool object;
        bool boot_devices = false;  // the root's "boot_devices" array
        bool empty = true;
        std::string key{};  // the member being read, in an object
    };

    // The "device" or "id" member being written: where its text starts in
    // the entry, and at which depth it ends.
    struct Member {
        std::string* value;
        std::size_t start;
        std::size_t depth;
    };

    bool in_list() const { return frames.size() >= 2 && frames[1].boot_devices; }
    bool in_entry() const { return in_list() && frames.size() >= 3; }
    std::string& out() { return entries.back().text; }

    // Where the value now starting stands: as the root's "boot_devices" it
    // starts the list afresh, as an item of that list it starts an entry,
    // deeper in an entry it follows its sibling.
    void begin_value() {
        if (frames.size() == 1 && frames[0].object && frames[0].key == "boot_devices") {
            entries.clear();
            return;
        }
        if (!in_list()) {
            return;
        }
        if (frames.size() == 2) {
            entries.emplace_back();
            return;
        }
        Frame& parent = frames.back();
        if (!parent.object) {
            if (!parent.empty) {
                out() += ',';
            }
            parent.empty = false;
        } else if (frames.size() == 3 && (parent.key == "device" || parent.key == "id")) {
            ExactEntry& entry = entries.back();
            member = Member{parent.key == "device" ? &entry.device : &entry.id, out().size(), frames.size()};
        }
    }

    // After a value is written whole: the member it completes, if any.
    void end_value() {
        if (member && frames.size() == member->depth) {
            *member->value = out().substr(member->start);
            member.reset();
        }
    }

    bool scalar(const std::string& text) {
        begin_value();
        if (in_list()) {
            out() += text;
            end_value();
        }
        return true;
    }

    bool open(bool object) {
        const bool list = frames.size() == 1 && frames[0].object && frames[0].key == "boot_devices" && !object;
        begin_value();
        if (in_list()) {
            out() += object ? "{" : "[";
        }
        frames.push_back(Frame{object, list});
        return true;
    }

    bool close(const char* bracket) {
        const bool closes_within_list = in_list() && frames.size() >= 3;
        frames.pop_back();
        if (closes_within_list) {
            out() += bracket;
            end_value();
        }
        return true;
    }

    std::vector<Frame> frames;
    std::optional<Member> member;
};

}  // namespace

std::vector<ExactEntry> exact_boot_devices(std::string_view body) {
    ExactWriter writer;
    json::sax_parse(body, &writer);
    return std::move(writer.entries);
}

std::string array_text(const std::vector<ExactEntry>& entries) {
    std::string text = "[";
    for (const ExactEntry& entry : entries) {
        if (text.size() > 1) {
            text += ',';
        }
        text += entry.text;
    }
    return text + "]";
}

ObjectText& ObjectText::add(std::string_view name, const nlohmann::ordered_json& value) {
    return add_text(name, value.dump());
}

ObjectText& ObjectText::add_text(std::string_view name, std::string_view json_text) {
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += json(name).dump();
    text_ += ':';
    text_ += json_text;
    return *this;
}

}  // namespace torvane
