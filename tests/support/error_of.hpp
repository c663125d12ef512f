#pragma once

// The message of the Error that `action` throws as the operator reads it
// (the marks around quoted text gone), or "(no error)": lets a table of
// cases compare messages as plain text.

#include <functional>
#include <string>

#include "error.hpp"
#include "secrets.hpp"

namespace testing_support {

inline std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const torvane::Error& error) {
        return torvane::secrets::hidden(error.what(), {});
    }
    return "(no error)";
}

}  // namespace testing_support
