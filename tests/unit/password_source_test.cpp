// The password's sources in the settings file: a command and a file. Each
// row's refusal names its source and never a byte of what it printed or
// held; the password that comes is a secret at once.

#include "password_source.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interrupt.hpp"
#include "output.hpp"
#include "secrets.hpp"
#include "support/error_of.hpp"

using namespace torvane;
using testing_support::error_of;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string secret = "pa55-from-a-manager";
const std::string source = "password_command (config line 5)";

// The command's program through `sh -c`, as a test writes it; torvane
// itself never runs a shell.
std::vector<std::string> shell(const std::string& script) { return {"sh", "-c", script}; }

// The command's standard input: this process's terminal where it is in its
// foreground (a test run from one), else /dev/null.
std::string own_terminal() {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool foreground = tty >= 0 && ::tcgetpgrp(tty) == ::getpgrp();
    std::string name = foreground && ::ttyname(tty) ? ::ttyname(tty) : "/dev/null";
    if (tty >= 0) ::close(tty);
    return name;
}

// Whether `pid` still runs: gone, or a zombie that nobody has reaped yet
// (where the init of a container reaps none), it does not.
bool runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto state = line.find(") ");
    return state != std::string::npos && line[state + 2] != 'Z';
}

// The process whose pid the command wrote in `pid_file` has ended, or does
// within a second: a signal takes a moment to end a process.
bool ended(const std::string& pid_file) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    if (!(in >> pid)) return false;
    for (int i = 0; i < 100 && runs(pid); ++i) std::this_thread::sleep_for(10ms);
    return !runs(pid);
}

class PasswordSource : public ::testing::Test {
protected:
    // Two levels below the shared temporary directory, which anyone may
    // write: a password file's directory and that directory's parent are
    // checked.
    void SetUp() override {
        top_ = fs::path(testing::TempDir()) / ("password-source-" + std::to_string(::getpid()));
        fs::remove_all(top_);
        dir_ = top_ / "files";
        fs::create_directories(dir_);
        ::chmod(top_.c_str(), 0700);
        ::chmod(dir_.c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(top_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path top_, dir_;
};

TEST_F(PasswordSource, CommandGivesItsFirstLine) {
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string password;
    } cases[] = {
        {"first line, its line feed gone", shell("printf '%s\\nuser: ops\\n' " + secret), secret},
        {"no line feed at all", shell("printf %s " + secret), secret},
        {"CR LF, its CR gone too", shell("printf '%s\\r\\nuser: ops\\r\\n' " + secret), secret},
        {"a CR inside kept", shell("printf 'a\\rb\\n'"), "a\rb"},
        {"blanks kept", shell("printf ' %s \\n' " + secret), " " + secret + " "},
        // No shell: the words reach the program as they are.
        {"no shell", {"printf", "%s$HOME;`id`\\n", "x"}, "x$HOME;`id`"},
        {"its environment", shell("printf '%s %s %s\\n' \"$TORVANE_ILO\" \"$TORVANE_URL\" \"$HOME\""),
         "web01 https://ilo-web01.example " + std::string(std::getenv("HOME") ? std::getenv("HOME") : "")},
        // Nothing else of this process's: descriptors 0, 1 and 2 only (and
        // the one ls reads the list by).
        {"no other descriptor", shell("ls /proc/self/fd | tr '\\n' ' '"), "0 1 2 3 "},
        {"standard input", shell("readlink /proc/self/fd/0"), own_terminal()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(password_source::from_command(c.argv, source, "web01", "https://ilo-web01.example"), c.password)
            << c.name;
    }
    EXPECT_EQ(secrets::hidden(secrets::quoted("x " + secret + " y")).find(secret), std::string::npos)
        << "a secret at once";
}

TEST_F(PasswordSource, CommandFailuresNameItAndNeverQuoteIt) {
    const std::string stray = path("stray");
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string message;
        std::chrono::milliseconds patience = 10s;
    } cases[] = {
        {"status", shell("echo hunter2; exit 3"), "sh ended with status 3; nothing was sent"},
        {"silent", shell("exit 0"), "sh printed nothing, where the password was to be; nothing was sent"},
        {"empty first line", shell("printf '\\nhunter2\\n'"),
         "sh printed an empty first line, where the password was to be; nothing was sent"},
        {"not found", {path("no-such-program")}, path("no-such-program") + " cannot be run: No such file or directory"},
        {"not found in PATH", {"no-such-program-anywhere"}, "no-such-program-anywhere cannot be run: No such file"},
        {"killed", shell("echo hunter2; kill -9 $$"), "sh was ended by signal 9 (Killed); nothing was sent"},
        {"too much", {"yes", "hunter2"}, "yes printed more than 1 MiB, and was stopped; nothing was sent"},
        // Its whole process group goes: the sleep it started too.
        {"too slow", shell("sleep 30 & echo $! >" + stray + "; echo hunter2; wait"),
         "sh gave no password within 300 ms, and was stopped; nothing was sent", 300ms},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const std::string message = error_of(
            [&] { password_source::from_command(c.argv, source, "", "https://a.example", c.patience); });
        EXPECT_EQ(message.rfind(source + ": " + c.message, 0), 0u) << c.name << ": " << message;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    }
    EXPECT_TRUE(ended(stray)) << "the command's group was left running";
}

// A signal of the run while the command runs stops the command's whole
// group, then ends the run as that signal would.
TEST_F(PasswordSource, ASignalStopsTheCommand) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    const std::string stray = path("stray");
    try {
        password_source::from_command(shell("sleep 30 & echo $! >" + stray + "; kill -TERM $PPID; wait"), source, "",
                                      "https://a.example");
        ADD_FAILURE() << "not interrupted";
    } catch (const interrupt::Interrupted& interrupted) {
        EXPECT_EQ(interrupted.signal, SIGTERM);
    }
    interrupt::clear();  // pending until the run ends by it
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler is put back";
    EXPECT_TRUE(ended(stray)) << "the command's group was left running";
}

// A parent that ignores SIGCHLD (its children then leave no exit to wait
// for) does not stop the command's exit from being seen.
TEST_F(PasswordSource, CommandEndsWhereSigchldIsIgnored) {
    struct sigaction ignored {
    }, before{};
    ignored.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignored, &before);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(password_source::from_command(shell("printf '%s\\n' " + secret), source, "", "https://a.example"),
              secret);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(error_of([&] { password_source::from_command(shell("exit 4"), source, "", "https://a.example"); }),
              source + ": sh ended with status 4; nothing was sent");
    struct sigaction after {};
    sigaction(SIGCHLD, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "put back as it was";
}

TEST_F(PasswordSource, FileGivesItsFirstLineOnlyWhenPrivate) {
    const auto written = [&](const std::string& name, const std::string& text, mode_t mode) {
        std::ofstream(path(name)) << text;
        ::chmod(path(name).c_str(), mode);
        return path(name);
    };
    EXPECT_EQ(password_source::from_file(written("pw", secret + "\nnotes\n", 0600), "password_file"), secret);
    EXPECT_EQ(password_source::from_file(written("read-only", secret, 0400), "password_file"), secret);
    EXPECT_EQ(password_source::from_file(written("crlf", secret + "\r\nnotes\r\n", 0600), "password_file"), secret);
    fs::create_symlink(path("pw"), path("link"));
    EXPECT_EQ(password_source::from_file(path("link"), "password_file"), secret);
    ::mkfifo(path("fifo").c_str(), 0600);
    fs::create_directories(path("folder"));
    const struct {
        std::string path;
        std::string message;
    } refused[] = {
        {written("group", "hunter2\n", 0640),
         " is open to group or others (mode 0640), so another user could read the password; refused, nothing was "
         "sent (chmod go-rwx " +
             path("group") + ")"},
        {written("others", "hunter2\n", 0604), " is open to group or others (mode 0604)"},
        {written("empty", "", 0600), " holds no password (its first line is empty)"},
        {written("blank", "\nhunter2\n", 0600), " holds no password (its first line is empty)"},
        {written("blank-crlf", "\r\nhunter2\r\n", 0600), " holds no password (its first line is empty)"},
        {written("huge", std::string(2 << 20, 'x'), 0600), " is larger than 1 MiB"},
        {path("fifo"), " is not a regular file"},
        {path("folder"), " is not a regular file"},
    };
    for (const auto& r : refused) {
        const std::string message = error_of([&] { password_source::from_file(r.path, "password_file"); });
        EXPECT_EQ(message.rfind("password_file: " + r.path + r.message, 0), 0u) << message;
        EXPECT_EQ(message.find("hunter2"), std::string::npos);
    }
    EXPECT_EQ(error_of([&] { password_source::from_file(path("missing"), "password_file"); }),
              "password_file: cannot read " + path("missing") + ": No such file or directory");
}

}  // namespace
