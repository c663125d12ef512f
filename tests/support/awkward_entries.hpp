#pragma once

// The entries of sim/fixtures/awkward-numbers.json as the iLO writes them,
// without their blanks: numbers the JSON writer would spell otherwise and a
// member given twice, which must travel back exactly so.

#include <initializer_list>
#include <string>

namespace testing_support {

inline const std::string awkward_entries[] = {
    R"({"device":"Generic USB Boot","id":"Boot000A","size":1.5,"order":-5,"slot":12})",
    R"({"device":"Embedded NIC","id":12345678901234567890123})",
    R"({"device":"Disk","id":"Boot0003","weight":1E2,"offset":-0})",
    R"({"device":"Windows Boot Manager","id":"Boot0000","location":{"slot":1,"slot":2}})",
    R"({"device":"Spare","id":18446744073709551616,"tiny":1e-400})",
};

// Those entries in this order, as the JSON array a body carries.
inline std::string awkward_list(std::initializer_list<int> order) {
    std::string joined;
    for (const int i : order) joined += (joined.empty() ? "" : ",") + awkward_entries[i];
    return "[" + joined + "]";
}

}  // namespace testing_support
