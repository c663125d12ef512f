#pragma once

// Reading the members of a Redfish resource as read, where any of them may
// be missing or of another type than the standard says.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::redfish {

// object[name]; nullptr when it is no object or has no such member.
inline const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(std::string(name));
    return found == object.end() ? nullptr : &*found;
}

// The member's text; nullopt when it is missing or no string.
inline std::optional<std::string> text_member(const nlohmann::ordered_json& object, std::string_view name) {
    const nlohmann::ordered_json* value = member(object, name);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// The member as read, null when there is none.
inline nlohmann::ordered_json value_of(const nlohmann::ordered_json& object, std::string_view name) {
    const nlohmann::ordered_json* value = member(object, name);
    return value ? *value : nlohmann::ordered_json(nullptr);
}

// The "@odata.id" of a link member ({"BootOptions": {"@odata.id": ...}}).
inline std::optional<std::string> link_of(const nlohmann::ordered_json& object, std::string_view name) {
    const nlohmann::ordered_json* link = member(object, name);
    return link ? text_member(*link, "@odata.id") : std::nullopt;
}

inline bool has(const std::vector<std::string>& items, std::string_view item) {
    return std::ranges::find(items, item) != items.end();
}

// The strings of a list, in order, each once (a BMC may list a value twice).
inline std::vector<std::string> strings_of(const nlohmann::ordered_json& list) {
    std::vector<std::string> strings;
    for (const nlohmann::ordered_json& item : list) {
        if (item.is_string() && !has(strings, item.get<std::string>())) {
            strings.push_back(item.get<std::string>());
        }
    }
    return strings;
}

}  // namespace torvane::redfish
