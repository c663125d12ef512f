#include "console.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "error.hpp"
#include "interrupt.hpp"

namespace torvane::console {

void wait_for_line() {
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt::wake_fd(), POLLIN, 0}};
        const int ready = poll(fds, interrupt::wake_fd() >= 0 ? 2 : 1, -1);
        interrupt::check();
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw Error("cannot read standard input");
        }
        // Byte by byte, so that nothing past the line is taken from the input.
        char byte = 0;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            throw Error("end of input while waiting for Enter");
        }
        if (byte == '\n') {
            return;
        }
    }
}

}  // namespace torvane::console
