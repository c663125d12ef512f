#include "fleet/runner.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command.hpp"
#include "interrupt.hpp"
#include "limits.hpp"
#include "posix.hpp"

namespace torvane::fleet {
namespace {

// A run's document holds the boot list twice at most (before and after a
// change): bounded by twice an answer's bound, and a margin. Its messages
// are a few lines.
constexpr std::size_t max_document = 2 * limits::max_text_bytes + 65536;
constexpr std::size_t max_messages = 65536;

struct Child {
    std::size_t job = 0;
    pid_t pid = -1;
    posix::Fd out, err;
    Finished finished;
    bool messages_whole = true;  // what passes the bound is dropped
};

// What the pipe holds now, kept up to `limit`; the descriptor is closed at
// its end.
void take(posix::Fd& fd, std::string& into, std::size_t limit, bool& whole) {
    char buffer[65536];
    while (fd.valid()) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room = into.size() < limit ? limit - into.size() : 0;
            into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            whole = whole && room >= static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            fd.reset();
        } else if (errno == EAGAIN) {
            return;
        }
    }
}

// A pipe for one of the run's outputs: its reading end (not blocking) kept
// here, its writing end the run's. 0, or the errno when none could be made.
int pipe_for(posix::Fd& reader, posix::Fd& writer) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return errno;
    }
    reader.reset(ends[0]);
    writer.reset(ends[1]);
    ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);
    return 0;
}

// The run of `job`, started; where it cannot start, it has ended with
// status 127 and says why.
Child start(const Job& job, std::size_t index, const Runs& runs) {
    Child child;
    child.job = index;
    posix::Fd out_writer, err_writer;
    int error = pipe_for(child.out, out_writer);
    error = error != 0 ? error : pipe_for(child.err, err_writer);
    std::vector<std::string> argv{"torvane"};
    argv.insert(argv.end(), runs.arguments.begin(), runs.arguments.end());
    argv.push_back("--ilo=" + job.name);
    if (error == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_writer.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_writer.get(), STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        error = ::posix_spawn(&child.pid, runs.program.c_str(), &actions, &attributes, posix::pointers(argv).data(),
                              posix::pointers(job.environment).data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (error != 0) {
        child.pid = -1;
        child.out.reset();
        child.err.reset();
        child.finished.status = 127;
        child.finished.err = "torvane: error: cannot start the run of " + job.name + ": " + std::strerror(error) + "\n";
    }
    return child;
}

// Whether the run has ended; its status is then set and all it wrote taken.
bool reaped(Child& child) {
    int status = 0;
    if (child.pid >= 0 && ::waitpid(child.pid, &status, WNOHANG) != child.pid) {
        return false;
    }
    if (child.pid >= 0) {
        child.finished.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        child.finished.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    // Read after the exit is seen, so that all it wrote is taken; what a
    // process it left behind writes later is not waited for.
    take(child.out, child.finished.out, max_document, child.finished.whole);
    take(child.err, child.finished.err, max_messages, child.messages_whole);
    return true;
}

class Fleet {
public:
    Fleet(const std::vector<Job>& jobs, const Runs& runs) : jobs_(jobs), runs_(runs) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            queued_.push_back(i);
        }
    }

    // Starts what the bound and the BMCs allow, in the jobs' order.
    void start_what_can() {
        for (auto next = queued_.begin(); starting_ && next != queued_.end() && running_.size() < runs_.at_once;) {
            if (busy_.contains(jobs_[*next].bmc)) {
                ++next;
                continue;
            }
            busy_.insert(jobs_[*next].bmc);
            running_.push_back(start(jobs_[*next], *next, runs_));
            next = queued_.erase(next);
        }
    }

    bool running() const { return !running_.empty(); }
    std::size_t count() const { return running_.size(); }

    void wait() {
        if (std::any_of(running_.begin(), running_.end(), [](const Child& child) { return child.pid < 0; })) {
            return;  // one that could not start has ended already
        }
        std::vector<pollfd> fds;
        for (const Child& child : running_) {
            fds.push_back({child.out.get(), POLLIN, 0});
            fds.push_back({child.err.get(), POLLIN, 0});
        }
        interrupt::wait_any(fds);
        interrupt::take(SIGCHLD);
        for (std::size_t i = 0; i < running_.size(); ++i) {
            Child& child = running_[i];
            if (fds[2 * i].revents != 0) {
                take(child.out, child.finished.out, max_document, child.finished.whole);
            }
            if (fds[2 * i + 1].revents != 0) {
                take(child.err, child.finished.err, max_messages, child.messages_whole);
            }
        }
    }

    // A handled signal starts no more and goes on to every run going.
    void pass_on_signals() {
        for (const int signal_number : interrupt::handled_signals) {
            if (!interrupt::take(signal_number)) {
                continue;
            }
            starting_ = false;
            if (signal_number != SIGINT || stopped_.signal == 0) {
                stopped_.signal = signal_number;
            }
            for (const Child& child : running_) {
                if (child.pid >= 0) {
                    ::kill(child.pid, signal_number);
                }
            }
        }
    }

    // The runs that ended, told in the order seen.
    void finish_ended() {
        for (auto child = running_.begin(); child != running_.end();) {
            if (!reaped(*child)) {
                ++child;
                continue;
            }
            const Job& job = jobs_[child->job];
            busy_.erase(job.bmc);
            starting_ = runs_.ended(job, std::move(child->finished)) && starting_;
            child = running_.erase(child);
        }
    }

    Stopped stopped() {
        stopped_.not_started.assign(queued_.begin(), queued_.end());
        return stopped_;
    }

private:
    const std::vector<Job>& jobs_;
    const Runs& runs_;
    std::vector<std::size_t> queued_;
    std::vector<Child> running_;
    std::set<std::string> busy_;
    bool starting_ = true;
    Stopped stopped_;
};

}  // namespace

Stopped run_all(const std::vector<Job>& jobs, const Runs& runs) {
    const command::ChildExits child_exits;
    const interrupt::Catch signals({SIGCHLD});
    Fleet fleet(jobs, runs);
    for (;;) {
        fleet.pass_on_signals();
        fleet.finish_ended();
        fleet.start_what_can();
        runs.progress(fleet.count());
        if (!fleet.running()) {
            break;
        }
        fleet.wait();
    }
    interrupt::clear();  // every signal that came is in the result
    return fleet.stopped();
}

}  // namespace torvane::fleet
