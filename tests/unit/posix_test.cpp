/*
 * Runs the bounded read and the complete write against real pipes. The read cases vary how much is
 * written and whether the writer closes its end, which decides between whole, too large and too
 * slow. The write cases fill a pipe beyond what it holds while a timer interrupts the blocked
 * call, once with a slow reader that takes everything and once with nobody reading and a callback
 * that asks for the end.
 */
#include "posix.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

using torvane::posix::BoundedRead;
using torvane::posix::Fd;
using torvane::posix::read_bounded;
using torvane::posix::ReadEnd;
using torvane::posix::write_all;
using namespace std::chrono_literals;

namespace {

struct Pipe {
    Fd read_end, write_end;
    explicit Pipe(int flags = 0) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | flags), 0);
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
};

TEST(ReadBounded, StopsAtTheLimitAndAtTheTime) {
    const struct {
        std::size_t written;
        bool writer_stays;  // the input never ends
        ReadEnd end;
    } cases[] = {
        {0, false, ReadEnd::whole},
        {10, false, ReadEnd::whole},  // the limit itself is allowed
        {11, false, ReadEnd::too_large},
        {3, true, ReadEnd::too_slow},
    };
    for (const auto& c : cases) {
        Pipe pipe(O_NONBLOCK);
        const std::string text(c.written, 'x');
        ASSERT_EQ(write_all(pipe.write_end.get(), text), 0);
        if (!c.writer_stays) {
            pipe.write_end.reset();
        }
        // With a limit of 10 bytes, 10 are whole and 11 are too large; 3 bytes with the writer
        // still open have no end to reach, so the 100 ms run out.
        const BoundedRead read = read_bounded(pipe.read_end.get(), 10, 100ms);
        EXPECT_EQ(read.end, c.end) << c.written;
        if (c.end == ReadEnd::whole) {
            EXPECT_EQ(read.text, text);
        }
    }
}

// An empty handler is still needed: SIG_IGN would not interrupt a blocked call, and the default
// action of SIGALRM ends the process.
extern "C" void ignore_alarm(int) {}

// Signals every millisecond while it lives, with a handler that does not
// restart calls: a blocked write returns short or with EINTR.
struct Alarms {
    struct sigaction previous {};
    Alarms() {
        struct sigaction action {};
        action.sa_handler = ignore_alarm;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previous);
        const itimerval every_ms{{0, 1000}, {0, 1000}};
        ::setitimer(ITIMER_REAL, &every_ms, nullptr);
    }
    ~Alarms() {
        // The timer stops before the old handler returns; in the other order a late alarm could
        // meet the default action and end the test run.
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous, nullptr);
    }
};

// The reader, a thread that signals do not reach, takes everything.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    // Zero comes once every write end is closed; a negative result is simply tried again.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(10us);
        }
    }
    return text;
}

TEST(WriteAll, GoesOnAfterShortWritesAndSignals) {
    Pipe pipe;
    std::string text(4 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The value steps about every 585 bytes, so a lost or repeated stretch shifts the pattern
        // and shows in the comparison.
        text[i] = static_cast<char>(i * 7 / 4096);
    }
    // A new thread inherits the signal mask, so SIGALRM is blocked while the reader starts and
    // unblocked here afterwards; the alarms then interrupt the writer.
    sigset_t alarm, before;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm, &before);
    std::string received;
    std::thread reader([&] { received = drain(pipe.read_end.get()); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    {
        const Alarms alarms;
        EXPECT_EQ(write_all(pipe.write_end.get(), text), 0);
    }
    // The reader ends at end of file, so the write end must close before the join.
    pipe.write_end.reset();
    reader.join();
    EXPECT_TRUE(received == text) << received.size() << " bytes of " << text.size();
}

TEST(WriteAll, EndsWhenToldToAfterASignal) {
    Pipe pipe;  // nobody reads: the write blocks once the pipe is full
    static std::atomic<bool> asked{false};
    asked = false;
    const Alarms alarms;
    // The callback both records that it was asked and returns true, which ends the write with
    // EINTR.
    EXPECT_EQ(write_all(pipe.write_end.get(), std::string(1 << 20, 'x'), []() noexcept { return asked = true; }),
              EINTR);
    EXPECT_TRUE(asked);
}

}  // namespace
