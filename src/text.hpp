#pragma once

// Plain text helpers with no other home.

#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// The parts with `separator` between each two.
inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

}  // namespace torvane
