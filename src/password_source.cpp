/*
 * Gets the iLO's password and leaves it in the settings. take() picks the source: a configured
 * command through from_command(), else a configured file through from_file(), else the prompt.
 * Both readers cut their text down with first_line(), which registers the secret with output
 * before an error message can be built; take() does the same for a typed one. Failures leave as an
 * Error, and password_to_ask is cleared last, so it stays set when a step throws.
 */
#include "password_source.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "command.hpp"
#include "error.hpp"
#include "output.hpp"
#include "private_file.hpp"

namespace torvane::password_source {
namespace {

// The first line of `text`, a secret from now on; "" when it is empty. A
// line that ends CR LF (a file from another system, a manager that prints
// them) ends before its CR.
std::string first_line(const std::string& text) {
    // Without a line feed `end` is npos, and substr() then takes the whole text.
    const auto end = text.find('\n');
    // "abc\r\n" has its line feed at 4 and a CR at 3, so three characters are kept. The test end >
    // 0 keeps text[end - 1] in range when the text starts with a line feed. A CR with no line feed
    // after it stays in the password.
    std::string line = text.substr(0, end != std::string::npos && end > 0 && text[end - 1] == '\r' ? end - 1 : end);
    output::add_secret(line);
    return line;
}

// This process's environment, and the iLO's NAME and address for the
// command (in place of any it inherited).
std::vector<std::string> environment_with(const std::string& ilo, const std::string& url) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The "=" is part of the prefix, so a variable whose name merely starts the same way is
        // kept. Inherited entries go even when `ilo` is empty: otherwise the command could see the
        // name of another iLO beside this run's address.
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

// Whole seconds are shown as such and the rest in milliseconds: 30000 gives "30 seconds", 1500
// gives "1500 ms".
std::string duration_shown(std::chrono::milliseconds duration) {
    return duration.count() % 1000 == 0 ? std::to_string(duration.count() / 1000) + " seconds"
                                        : std::to_string(duration.count()) + " ms";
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
    // What run.status means depends on run.end: an errno value for not_started, a signal number
    // for signalled, an exit status for exited.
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
    // Asked before the empty line is, so a command that fails without printing is reported by its
    // status, the more telling cause.
    if (run.status != 0) {
        throw Error(program + " ended with status " + std::to_string(run.status) + nothing_sent, ErrorKind::settings);
    }
    // Output of just "\n" also ends here: the text is not empty, but its first line is.
    if (password.empty()) {
        throw Error(program + (run.text.empty() ? " printed nothing" : " printed an empty first line") +
                        ", where the password was to be" + nothing_sent,
                    ErrorKind::settings);
    }
    return password;
}

std::string from_file(const std::string& path, const std::string& source) {
    std::optional<std::string> text;
    try {
        // The `true` makes the rule a secret one, so a file with any permission bit for group or
        // others is refused.
        text = private_file::read(path, {"the password", ErrorKind::settings, true});
    } catch (const Error& refused) {
        // The refusal knows only the path; this puts the setting that named it in front and keeps
        // the kind.
        throw Error(source + ": " + refused.what(), refused.kind);
    }
    // private_file::read() gives nullopt only for a file that does not exist, and errno may have
    // changed since, hence the fixed ENOENT.
    if (!text) {
        throw Error(source + ": cannot read " + path + ": " + std::strerror(ENOENT), ErrorKind::settings);
    }
    std::string password = first_line(*text);
    if (password.empty()) {
        throw Error(source + ": " + path + " holds no password (its first line is empty)", ErrorKind::settings);
    }
    return password;
}

void take(Settings& settings, const Prompt& prompt) {
    if (!settings.password_to_ask) {
        return;
    }
    // When both are set the command wins and the file is not read.
    if (!settings.password_command.empty() || !settings.password_file.empty()) {
        // Not typed: no prompt, and the settings name the iLO they are for.
        settings.password = !settings.password_command.empty()
                                ? from_command(settings.password_command, settings.password_source, settings.ilo,
                                               settings.url)
                                : from_file(settings.password_file, settings.password_source);
        check_utf8(settings.password, "the password from " + settings.password_source);
    } else if (auto typed = prompt(settings.user + "@" + settings.address.authority() + "'s iLO password: ")) {
        settings.password = std::move(*typed);
        // Comes before the UTF-8 check, so that the password is already known as a secret if that
        // check fails.
        output::add_secret(settings.password);
        check_utf8(settings.password, "the password typed");
    } else {
        throw Error("ILO_PASSWORD is not set and there is no terminal to ask for it", ErrorKind::settings);
    }
    settings.password_to_ask = false;
}

}  // namespace torvane::password_source
