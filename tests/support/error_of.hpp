#pragma once

// The message of the Error that `action` throws, or "(no error)": lets a
// table of cases compare messages as plain text.

#include <functional>
#include <string>

#include "error.hpp"

namespace testing_support {

inline std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const torvane::Error& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace testing_support
