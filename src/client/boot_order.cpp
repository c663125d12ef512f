/*
 * Turns a boot-order answer into checked values and works out which entries a change request
 * means. Text goes through decode_object, then boot_tuples or boot_device_names walks the list,
 * passing each entry through one shared check. The positions in those tuples are what
 * order_positions and preselected_device return, so they hold only for the document the tuples
 * came from. A malformed answer ends in an Error of kind answer, while options that clash or fit
 * no entry end in one of kind usage. No state is kept between calls.
 */
#include "client/boot_order.hpp"

#include <algorithm>

#include "error.hpp"
#include "secrets.hpp"

namespace torvane {
namespace {

// A real answer nests three or four levels; anything far deeper is refused
// before it can cost stack or time further on.
constexpr int max_nesting = 64;

// The `number`th boot device (from 1) as the code reasons with it: an object
// with a "device", and with an "id" where the change needs one.
const json& checked_entry(const json& entry, std::size_t number, bool with_id) {
    // Callers index the result with the const operator[], which is undefined for a missing key, so
    // this test has to come first. An "id" is demanded only when with_id is set.
    if (!entry.is_object() || !entry.contains("device") || (with_id && !entry.contains("id"))) {
        throw Error("boot device " + std::to_string(number) + " has no \"device\"" + (with_id ? " and \"id\"" : ""),
                    ErrorKind::answer);
    }
    return entry;
}

// Devices as a refusal lists them, so that the operator can pick one:
// "NAME" (ID), ...
std::string listing(const std::vector<BootChoice>& tuples) {
    std::string listed;
    for (const BootChoice& tuple : tuples) {
        listed += (listed.empty() ? "\"" : ", \"") + id_text(tuple.device) + "\" (" + id_text(tuple.id) + ")";
    }
    return listed;
}

// No name given matches every entry. A "device" that is not a string never matches, even though
// listing shows its JSON text.
bool named(const BootChoice& tuple, const std::optional<std::string>& name) {
    return !name || (tuple.device.is_string() && tuple.device.get<std::string>() == *name);
}

}  // namespace

std::optional<std::string> change_request_refusal(const ChangeRequest& request) {
    // Tested before the --persist rule, so a request that breaks both gets this message.
    if (!request.order.empty() && (request.device || request.device_id)) {
        return "--order names every entry it moves: leave out --device and --device-id; nothing was changed";
    }
    if (!request.order.empty() && !request.persistent) {
        return "--order sets the persistent boot order: it needs --persist (-p), not a one-time change; "
               "nothing was changed";
    }
    return std::nullopt;
}

void check_change_request(const ChangeRequest& request) {
    if (const auto refusal = change_request_refusal(request)) {
        throw Error(*refusal, ErrorKind::usage);
    }
}

json decode_object(const std::string& body, const std::string& what) {
    // The root is at depth 0 and what stands directly in it at depth 1; the first thing met at
    // depth 65 throws, which stops the parse midway. Returning true keeps the value, whereas false
    // would drop it from the document.
    const auto limit_depth = [&what](int depth, json::parse_event_t, json&) {
        if (depth > max_nesting) {
            throw Error("the iLO's answer to the " + what + " nests too deeply", ErrorKind::answer);
        }
        return true;
    };
    json document;
    try {
        document = json::parse(body, limit_depth);
    } catch (const json::parse_error& error) {
        // The parser's own text may quote the answer, which for a login holds
        // the session key: report the position only.
        throw Error("the iLO's answer to the " + what + " is not valid JSON (at byte " + std::to_string(error.byte) +
                        ")",
                    ErrorKind::answer);
    } catch (const json::out_of_range&) {
        // A number beyond a double's range; again the parser's text would
        // quote the answer.
        throw Error("the iLO's answer to the " + what + " holds a number out of range", ErrorKind::answer);
    }
    // Valid JSON such as [] or null parses without error and is turned away only here.
    if (!document.is_object()) {
        throw Error("the iLO's answer to the " + what + " is not a JSON object", ErrorKind::answer);
    }
    return document;
}

// The reference points into `document`, which must outlive it. An empty array passes and yields no
// entries.
const json& boot_devices_of(const json& document) {
    const auto devices = document.find("boot_devices");
    if (devices == document.end() || !devices->is_array()) {
        throw Error("the iLO's boot order has no \"boot_devices\" list", ErrorKind::answer);
    }
    return *devices;
}

std::vector<BootChoice> boot_tuples(const json& document) {
    std::vector<BootChoice> tuples;
    for (const json& entry : boot_devices_of(document)) {
        // Each pass adds one tuple, so the size gives both numbers: the third entry is 3 in an
        // error message and 2 as its position.
        const json& checked = checked_entry(entry, tuples.size() + 1, true);
        tuples.push_back({checked["device"], checked["id"], tuples.size()});
    }
    return tuples;
}

std::vector<json> boot_device_names(const json& document) {
    std::vector<json> names;
    for (const json& entry : boot_devices_of(document)) {
        names.push_back(checked_entry(entry, names.size() + 1, false)["device"]);
    }
    return names;
}

// A string skips dump(), which would add quotes. The string "3" and the number 3 therefore both
// give 3, and an option cannot tell them apart.
std::string id_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::vector<std::size_t> order_positions(const std::vector<BootChoice>& tuples, const std::vector<std::string>& ids) {
    std::vector<std::size_t> positions;
    for (const std::string& id : ids) {
        const auto found = std::ranges::find_if(tuples,
                                                [&id](const BootChoice& tuple) { return id_text(tuple.id) == id; });
        // The test against end() must come first, because found->position is read after it. Equal
        // ids always find the same first entry, so a repeated id shows up as a repeated position.
        // With ids 1, 2, 3 listed, --order 3 then 1 gives {2, 0}, and 3 then 3 is refused.
        const bool twice = found != tuples.end() && std::ranges::find(positions, found->position) != positions.end();
        if (found == tuples.end() || twice) {
            throw Error("--order: " +
                            (twice ? "the id \"" + id + "\" is given twice"
                                   : "no boot device has the id \"" + id + "\"") +
                            "; nothing was changed; the iLO lists " + secrets::quoted(listing(tuples)),
                        ErrorKind::usage);
        }
        positions.push_back(found->position);
    }
    return positions;
}

std::optional<std::size_t> preselected_device(const std::vector<BootChoice>& tuples,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& id) {
    if (!name && !id) {
        return std::nullopt;
    }
    std::vector<BootChoice> matches;
    std::ranges::copy_if(tuples, std::back_inserter(matches), [&](const BootChoice& tuple) {
        // Name and id must both match when both are given; an absent one rules nothing out.
        return named(tuple, name) && (!id || id_text(tuple.id) == *id);
    });
    // A name alone that several entries share names none of them: the
    // change could go to the wrong device.
    if (matches.size() > 1 && !id) {
        // Without an id a name must be present, given the early return above, so *name holds a
        // value. When an id is given, several matches are accepted and the first one wins.
        std::string ids;
        for (const BootChoice& match : matches) {
            ids += (ids.empty() ? "" : ", ") + id_text(match.id);
        }
        throw Error("--device \"" + *name + "\": " + std::to_string(matches.size()) +
                        " boot devices have that name; nothing was changed; name one with --device-id: " +
                        secrets::quoted(ids),
                    ErrorKind::usage);
    }
    if (!matches.empty()) {
        return matches.front().position;
    }
    const std::string given = name && id ? "--device \"" + *name + "\" with --device-id \"" + *id + "\""
                              : name     ? "--device \"" + *name + "\""
                                         : "--device-id \"" + *id + "\"";
    throw Error("no boot device matches " + given + "; nothing was changed; the iLO lists " +
                    secrets::quoted(listing(tuples)),
                ErrorKind::usage);
}

std::string document_text(const BootOrder& order) {
    ObjectText text;
    for (const auto& [name, value] : order.document.items()) {
        // The entries' own text replaces the decoded array, since dumping that could respell a
        // number, such as 1.50 as 1.5. The order shown is thus that of order.entries, not of the
        // decoded list.
        if (name == "boot_devices" && value.is_array()) {
            text.add_text(name, array_text(order.entries));
        } else {
            text.add(name, value);
        }
    }
    return text.str();
}

bool change_to_send(const ChangeRequest& request, bool changes) {
    // A --target counts as named too, so one that changes nothing is not sent. With nothing named,
    // the result is true even when `changes` is false, unless --check is set.
    const bool named = request.device || request.device_id || !request.order.empty() || request.target;
    return !request.check && (changes || !named);
}

bool starts_with(const std::vector<std::size_t>& positions) {
    // {0, 1} passes, {0, 2} fails at place 1, and an empty list passes.
    for (std::size_t place = 0; place < positions.size(); ++place) {
        if (positions[place] != place) {
            return false;
        }
    }
    return true;
}

}  // namespace torvane
