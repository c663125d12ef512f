#pragma once

#include <stdexcept>

namespace torvane {

// The one error type: it carries the message the operator reads. Only the
// top level of the program catches it.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace torvane
