/*
 * Writes the run's text straight to descriptors 1 and 2. Standard output goes through to_stdout,
 * where a failed write throws; writes to standard error drop their result. Both sides erase the
 * terminal's status line first, and they share stdout_line_open, by which a message learns that a
 * prompt was left unfinished.
 */
#include "output.hpp"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "display.hpp"
#include "error.hpp"
#include "posix.hpp"
#include "terminal/status_line.hpp"
#include "secrets.hpp"

namespace torvane::output {
namespace {

bool stdout_closed = false;
// The last write to standard output left its line unfinished (a prompt).
bool stdout_line_open = false;

void to_stdout(std::string_view bytes) {
    terminal::status_line::erase();
    // Once marked closed, descriptor 1 is /dev/null, where a write would succeed; EBADF is
    // supplied instead, with nothing written.
    const int failure = stdout_closed ? EBADF : posix::write_all(STDOUT_FILENO, bytes);
    if (failure != 0) {
        throw Error(std::string("cannot write to standard output: ") + std::strerror(failure));
    }
    // An empty write leaves the line as it was, and back() needs at least one byte.
    if (!bytes.empty()) {
        stdout_line_open = bytes.back() != '\n';
    }
}

void to_stderr(std::string_view prefix, std::string_view message) {
    terminal::status_line::erase();
    // A message after a prompt on the same terminal starts a line of its own.
    const bool after_prompt = stdout_line_open && ::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO);
    // This message ends its own line, so a second one after the same prompt gets no extra line
    // feed.
    stdout_line_open = false;
    // A message that cannot be shown has nowhere else to go.
    posix::write_all(STDERR_FILENO, std::string(after_prompt ? "\n" : "") + std::string(prefix) +
                                        shown_message(message, display::target_of(STDERR_FILENO)) + "\n");
}

}  // namespace

void mark_closed() noexcept { stdout_closed = true; }

void add_secret(std::string_view secret) { secrets::keep(secret, secrets::Scope::quotes); }

void line(std::string_view text) { to_stdout(display::safe_text(text, display::target_of(STDOUT_FILENO)) + "\n"); }

void json_line(std::string_view json_text) {
    to_stdout(display::safe_json_text(json_text, display::target_of(STDOUT_FILENO)) + "\n");
}

void text(std::string_view text) { to_stdout(text); }

void error(std::string_view message) { to_stderr("torvane: error: ", message); }

void notice(std::string_view message) { to_stderr("torvane: ", message); }

void relay(std::string_view lines) {
    terminal::status_line::erase();
    std::string shown;
    for (std::size_t start = 0; start < lines.size();) {
        // A last line without a line feed ends at the size: "a\nb" gives 0 to 1, then 2 to 3, and
        // start 4 ends the loop.
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        shown += display::safe_text(lines.substr(start, end - start), display::target_of(STDERR_FILENO)) + "\n";
        start = end + 1;
    }
    posix::write_all(STDERR_FILENO, shown);
}

void parser_message(std::string_view text) {
    terminal::status_line::erase();
    posix::write_all(STDERR_FILENO, text);
}

// Hiding comes first: escaping could alter a secret's characters so that it no longer matched.
std::string shown_message(std::string_view message, display::Target target) {
    return display::safe_text(secrets::hidden(message), target);
}

}  // namespace torvane::output
