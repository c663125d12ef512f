#include "console.hpp"

#include <cerrno>
#include <unistd.h>

#include "error.hpp"
#include "interrupt.hpp"

namespace torvane::console {

void wait_for_line() {
    for (;;) {
        if (interrupt::wait_readable(STDIN_FILENO) == interrupt::Wake::signal) {
            interrupt::check();
            continue;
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
