// The one wait that every part of the run uses: input, a deadline, a hang-up
// or a signal; and the scopes that catch signals for a dialog or a prompt.

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "interrupt.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using interrupt::Wake;
using Clock = std::chrono::steady_clock;

// A pipe whose ends close themselves.
struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() { EXPECT_EQ(::pipe2(&read_end, O_CLOEXEC), 0); }
    ~Pipe() {
        ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
    void close_writer() {
        ::close(write_end);
        write_end = -1;
    }
};

// Only the case that waits for nothing reaches its deadline; the others
// wake long before theirs: a wait that misses its wake-up (a signal taken
// by another thread reaches it through the self-pipe alone) fails the case.
TEST(Interrupt, WaitReadableTellsWhatEndedIt) {
    const struct {
        const char* name;
        bool input, hang_up, signal_before, signal_during;
        Wake expected;
    } cases[] = {
        {"input", true, false, false, false, Wake::ready},
        {"nothing", false, false, false, false, Wake::timed_out},
        {"hang-up", false, true, false, false, Wake::hung_up},
        {"signal before the wait, with input waiting", true, false, true, false, Wake::signal},
        {"signal during the wait", false, false, false, true, Wake::signal},
    };
    for (const auto& c : cases) {
        const interrupt::Catch resizes({SIGWINCH});
        Pipe pipe;
        if (c.input) {
            ASSERT_EQ(::write(pipe.write_end, "x", 1), 1);
        }
        if (c.hang_up) pipe.close_writer();
        if (c.signal_before) ::raise(SIGWINCH);
        std::thread sender([&] {
            if (c.signal_during) {
                std::this_thread::sleep_for(100ms);
                ::kill(::getpid(), SIGWINCH);
            }
        });
        const auto limit = c.expected == Wake::timed_out ? 100ms : 10s;
        const auto start = Clock::now();
        EXPECT_EQ(interrupt::wait_readable(pipe.read_end, start + limit), c.expected) << c.name;
        EXPECT_EQ(Clock::now() - start >= limit, c.expected == Wake::timed_out) << c.name;
        sender.join();
        EXPECT_EQ(interrupt::take(SIGWINCH), c.signal_before || c.signal_during) << c.name;
    }
}

// A terminal that hangs up wakes its readers just before the kernel sends
// SIGHUP: the signal that follows a moment later is still the one that ends
// the run; without one, the wait is short.
TEST(Interrupt, SignalAfterHangupIsWaitedForAMoment) {
    for (const bool sent : {true, false}) {
        const interrupt::Catch scope({});
        std::thread sender([sent] {
            if (sent) {
                std::this_thread::sleep_for(50ms);
                ::kill(::getpid(), SIGHUP);
            }
        });
        const auto start = Clock::now();
        EXPECT_EQ(interrupt::signal_after_hangup(), sent);
        EXPECT_LT(Clock::now() - start, 5s);
        sender.join();
        EXPECT_EQ(interrupt::pending(), sent ? SIGHUP : 0);
        interrupt::clear();
    }
}

// A scope puts back whatever handler was there, leaves an ignored signal
// ignored, and forgets what its own signals recorded; a handled signal
// stays pending after it, for the run to act on.
TEST(Interrupt, CatchIsForItsScopeOnly) {
    std::signal(SIGWINCH, SIG_DFL);
    std::signal(SIGCONT, SIG_IGN);
    {
        const interrupt::Catch scope({SIGWINCH, SIGCONT});
        struct sigaction now {};
        ::sigaction(SIGWINCH, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_DFL);
        ::sigaction(SIGCONT, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        ::raise(SIGWINCH);
        ::raise(SIGTERM);
        EXPECT_TRUE(interrupt::recorded(SIGWINCH));
        EXPECT_EQ(interrupt::pending(), SIGTERM);
    }
    struct sigaction after {};
    ::sigaction(SIGWINCH, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    std::signal(SIGCONT, SIG_DFL);
    EXPECT_FALSE(interrupt::recorded(SIGWINCH)) << "forgotten with the scope";
    EXPECT_EQ(interrupt::pending(), SIGTERM);
    EXPECT_THROW(interrupt::check(), interrupt::Interrupted);
    interrupt::clear();
    EXPECT_FALSE(interrupt::signal_came());
    Pipe pipe;
    EXPECT_EQ(interrupt::wait_readable(pipe.read_end, Clock::now() + 50ms), Wake::timed_out) << "nothing stale";
}

}  // namespace
}  // namespace torvane
