#pragma once

// What a Redfish run keeps to, whatever a BMC lists: the members of a
// collection, the bytes of them kept, the time of the run's exchanges (the
// numbers are in limits.hpp). Pure: values in, an Error once a bound is
// passed, so that a flood of members costs a bounded time and memory.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

namespace torvane::redfish {

// What a run has used of its bounds so far: one value per run, handed to
// what reads.
struct RunBounds {
    std::chrono::steady_clock::time_point deadline;  // of the run's exchanges
    std::size_t kept_bytes = 0;                      // of the members kept
    std::chrono::milliseconds waited{0};             // by retries' waits
};

// The bounds of a run whose exchanges start at `start`.
RunBounds bounds_from(std::chrono::steady_clock::time_point start);

// The time limit of an exchange that starts at `now`: limits::time_limit,
// or what is left of the run's time when that is less. An Error (timeout)
// once the run's time is up: nothing more is sent, but the logout, which
// keeps its own short limit.
long exchange_limit_ms(const RunBounds& bounds, std::chrono::steady_clock::time_point now);

// What is left of the run's time for retries' waits: limits::retry_budget
// less what they took so far.
std::chrono::milliseconds retry_budget_left(const RunBounds& bounds);

// An Error (answer) when the collection at `collection` lists more than
// limits::max_collection_members, `listed` being its members so far, every
// page read included: checked as each page comes, before any member of it
// is read on its own.
void check_members(std::string_view collection, std::size_t listed);

// `member` (as kept) counted against the bytes the run may keep; an Error
// (answer) past limits::max_kept_bytes, naming `collection`.
void count_kept(RunBounds& bounds, const nlohmann::ordered_json& member, std::string_view collection);

// `resource` with only the members named, each as read and in its order:
// what a run keeps of a member of a collection. An object with none of
// them, or a resource that is no object, becomes an empty object.
nlohmann::ordered_json kept_fields(const nlohmann::ordered_json& resource,
                                   std::initializer_list<std::string_view> names);

// A BootOption as a run keeps it: its "@odata.id", "Id",
// "BootOptionReference", "DisplayName" and "UefiDevicePath", the members
// that the listing, the choice and a one-time boot use.
nlohmann::ordered_json kept_option(const nlohmann::ordered_json& option);

}  // namespace torvane::redfish
