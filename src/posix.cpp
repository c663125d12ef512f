/*
 * Implements the descriptor owner, the complete write and the bounded read over plain system
 * calls. Failures are returned as values, an errno or a ReadEnd, and the caller words them.
 */
#include "posix.hpp"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace torvane::posix {

// Clearing fd_ first also covers a self-move: reset() then finds -1 and closes nothing.
int Fd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

int write_all(int fd, std::string_view bytes, bool (*stop)() noexcept) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR && (stop == nullptr || !stop())) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The time limit is looked at only when a read gives EAGAIN, so a blocking descriptor is bounded
// in size alone.
BoundedRead read_bounded(int fd, std::size_t limit, std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    BoundedRead read;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return read;
        }
        if (n > 0) {
            read.text.append(buffer, static_cast<std::size_t>(n));
            // Exactly `limit` bytes pass. Checked after appending, so a refused text may exceed
            // the limit by up to one buffer.
            if (read.text.size() > limit) {
                read.end = ReadEnd::too_large;
                return read;
            }
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            read.end = ReadEnd::failed;
            read.error_number = errno;
            return read;
        }
        // The deadline is fixed at the start, so each wait gets only what remains. An interrupted
        // poll() returns -1 and the loop simply reads again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            read.end = ReadEnd::too_slow;
            return read;
        }
    }
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace torvane::posix
