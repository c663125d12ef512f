#pragma once

// The few system-call patterns the program repeats: a descriptor that closes
// itself, a write that goes on after a partial write or EINTR, and a read to
// the end that is bounded in size and in time.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>
#include <string_view>

namespace torvane::posix {

// Owns one file descriptor (-1: none) and closes it. Move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept;
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// Writes all of `bytes` to `fd`. Returns 0, or the errno of the write that
// failed (errno keeps it too). After EINTR it writes on, unless `stop` says
// otherwise: then it returns EINTR with the rest unwritten.
int write_all(int fd, std::string_view bytes, bool (*stop)() noexcept = nullptr) noexcept;

enum class ReadEnd {
    whole,      // the end of the input came
    too_large,  // more than the limit came first
    too_slow,   // no end within the time
    failed,     // a read failed: see error_number
};

struct BoundedRead {
    std::string text;  // what was read (whole only when `end` says so)
    ReadEnd end = ReadEnd::whole;
    int error_number = 0;
};

// Reads `fd` to its end, at most `limit` bytes. A descriptor opened with
// O_NONBLOCK is waited for up to `patience` in all, so that a FIFO nobody
// writes or a pipe that stalls ends promptly; the caller says what went
// wrong, in its own words.
BoundedRead read_bounded(int fd, std::size_t limit, std::chrono::milliseconds patience);

// `texts` as exec takes an argument or environment list: a pointer to each,
// then a null one; valid while `texts` lives unchanged.
std::vector<char*> pointers(const std::vector<std::string>& texts);

}  // namespace torvane::posix
