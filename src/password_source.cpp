/*
 * Turns a configured command or file into the login password. Both entry points take the same
 * path: a read bounded in size and time, then first_line(), which cuts the text and registers it
 * as a secret before a later message can be built, then a refusal or the password as the return
 * value. The command path judges how the process ended; the file path first judges type, owner and
 * mode on the open descriptor. Each refusal is thrown as an Error of kind settings, so an empty
 * password is not returned.
 */
#include "password_source.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command.hpp"
#include "error.hpp"
#include "output.hpp"
#include "posix.hpp"

namespace torvane::password_source {
namespace {

// The first line of `text`, a secret from now on; "" when it is empty.
std::string first_line(const std::string& text) {
    // Without a line feed, find() gives npos and substr() takes the whole text, so a file that
    // lacks a final line feed works too. "abc\nnote" gives "abc"; a carriage return before the
    // line feed would stay in the password.
    std::string line = text.substr(0, text.find('\n'));
    output::add_secret(line);
    return line;
}

// This process's environment, and the iLO's NAME and address for the
// command (in place of any it inherited).
std::vector<std::string> environment_with(const std::string& ilo, const std::string& url) {
    std::vector<std::string> environment;
    // Inherited copies are dropped before the new ones go in, since two entries of one name could
    // leave the command reading the old one. With an empty `ilo` the inherited TORVANE_ILO still
    // goes and none replaces it.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("TORVANE_ILO=") && !text.starts_with("TORVANE_URL=")) {
            environment.emplace_back(text);
        }
    }
    if (!ilo.empty()) {
        environment.push_back("TORVANE_ILO=" + ilo);
    }
    environment.push_back("TORVANE_URL=" + url);
    return environment;
}

// Whole seconds read as seconds, anything else as milliseconds: 30000 gives "30 seconds", 1500
// gives "1500 ms".
std::string duration_shown(std::chrono::milliseconds duration) {
    return duration.count() % 1000 == 0 ? std::to_string(duration.count() / 1000) + " seconds"
                                        : std::to_string(duration.count()) + " ms";
}

// The mask drops the file type bits: 0100644 becomes "0644". Four octal digits and the terminator
// fit the buffer.
std::string mode_shown(mode_t mode) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode & 07777));
    return shown;
}

}  // namespace

std::string from_command(const std::vector<std::string>& argv, const std::string& source, const std::string& ilo,
                         const std::string& url, std::chrono::milliseconds patience) {
    const command::Output run = command::run(argv, environment_with(ilo, url), limits::max_text_bytes, patience);
    // Whatever way it ended, what it printed first may be the password.
    std::string password = first_line(run.text);
    // Named by its program only: what it printed is never quoted.
    const std::string program = source + ": " + (argv.empty() ? std::string("(none)") : argv.front());
    const std::string nothing_sent = "; nothing was sent";
    // `run.status` changes its meaning with `run.end`: an errno when the program did not start, a
    // signal number when one ended it, an exit status when it exited. Only `exited` leaves the
    // switch, so the test below reads an exit status.
    switch (run.end) {
    case command::End::not_started:
        throw Error(program + " cannot be run: " + std::strerror(run.status) + nothing_sent, ErrorKind::settings);
    case command::End::signalled:
        throw Error(program + " was ended by signal " + std::to_string(run.status) + " (" + strsignal(run.status) +
                        ")" + nothing_sent,
                    ErrorKind::settings);
    case command::End::too_large:
        throw Error(program + " printed more than " + std::string(limits::max_text_shown) + ", and was stopped" +
                        nothing_sent,
                    ErrorKind::settings);
    case command::End::too_slow:
        throw Error(program + " gave no password within " + duration_shown(patience) + ", and was stopped" +
                        nothing_sent,
                    ErrorKind::settings);
    case command::End::exited: break;
    }
    // A failed command's output is not taken as a password, even when it printed a first line.
    if (run.status != 0) {
        throw Error(program + " ended with status " + std::to_string(run.status) + nothing_sent, ErrorKind::settings);
    }
    // Output of no bytes and output that begins with a line feed both end here; `run.text` tells
    // them apart for the message.
    if (password.empty()) {
        throw Error(program + (run.text.empty() ? " printed nothing" : " printed an empty first line") +
                        ", where the password was to be" + nothing_sent,
                    ErrorKind::settings);
    }
    return password;
}

std::string from_file(const std::string& path, const std::string& source) {
    const std::string named = source + ": " + path;
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check can
    // refuse it. The checks below use this descriptor, not the path, so the file judged is the
    // file read even if the path is replaced meanwhile.
    const posix::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0) {
        throw Error(source + ": cannot read " + path + ": " + std::strerror(errno), ErrorKind::settings);
    }
    if (!S_ISREG(status.st_mode)) {
        throw Error(named + " is not a regular file", ErrorKind::settings);
    }
    // Root gets no exception: the owner must equal the real user id.
    if (status.st_uid != ::getuid()) {
        throw Error(named + " is owned by uid " + std::to_string(status.st_uid) +
                        ", not by you; a password file must be yours alone, as ssh wants of a private key (chown " +
                        std::to_string(::getuid()) + " " + path + ")",
                    ErrorKind::settings);
    }
    // One bit for group or others is enough: 0640 & 077 is 040 and is refused, while 0600 and 0400
    // pass.
    if ((status.st_mode & 077) != 0) {
        throw Error(named + " is open to group or others (mode " + mode_shown(status.st_mode) +
                        "); a password file must be yours alone, as ssh wants of a private key (chmod go-rwx " + path +
                        ")",
                    ErrorKind::settings);
    }
    const posix::BoundedRead read = posix::read_bounded(file.get(), limits::max_text_bytes, limits::time_limit);
    if (read.end == posix::ReadEnd::too_large) {
        throw Error(named + " is larger than " + std::string(limits::max_text_shown), ErrorKind::settings);
    }
    if (read.end != posix::ReadEnd::whole) {  // a regular file never keeps a read waiting
        throw Error(source + ": cannot read " + path + ": " + std::strerror(read.error_number), ErrorKind::settings);
    }
    std::string password = first_line(read.text);
    if (password.empty()) {
        throw Error(named + " holds no password (its first line is empty)", ErrorKind::settings);
    }
    return password;
}

}  // namespace torvane::password_source
