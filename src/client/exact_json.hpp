#pragma once

// Whether the boot devices read can go back to the iLO exactly as they came.
// The JSON writer re-encodes numbers (1E2 is written 100.0, -0 is written 0,
// an integer beyond 64 bits becomes a double) and the reader keeps only the
// last of two members that share a name. An entry holding either would
// travel back altered, so the change flow refuses to send it.

#include <string_view>
#include <vector>

namespace torvane {

// Where one entry of "boot_devices" holds something that would not come
// back unchanged: a number whose text the writer would write differently,
// or an object with a member name twice, at any depth. Strings count as
// exact: the writer may escape them differently, but they stay equal values.
struct Exactness {
    bool entry = true;   // anywhere in the entry
    bool device = true;  // in its "device" member, or "device" given twice
    bool id = true;      // in its "id" member, or "id" given twice

    bool operator==(const Exactness&) const = default;
};

// One per entry of the body's "boot_devices", in order; of the last such
// member when the body repeats it, as the decoder keeps the last. Meant for
// a body that decode_object() accepted; an Error for any other.
std::vector<Exactness> boot_devices_exactness(std::string_view body);

}  // namespace torvane
