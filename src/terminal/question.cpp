#include "terminal/question.hpp"

#include <algorithm>
#include <cctype>

#include <termios.h>

#include "display.hpp"
#include "error.hpp"
#include "terminal/controlling_terminal.hpp"
#include "terminal/prompt_session.hpp"

namespace torvane::terminal {
namespace {

constexpr char escape = '\x1b';
constexpr char end_of_input = '\x04';  // Ctrl-D
constexpr std::size_t longest_answer = 16;

// False when a signal for the prompt cut the writing short.
bool write_text(int fd, const std::string& text) { return write_to_prompt(fd, text, "cannot write to the terminal"); }

bool is_yes(std::string answer) {
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
    return answer == "y" || answer == "yes";
}

// Reads the answer key by key, echoing it: whether it says yes, or nullopt
// when a signal for the prompt came first.
std::optional<bool> read_answer(int fd) {
    std::string answer;
    for (;;) {
        char key = 0;
        const std::optional<ssize_t> n = read_input(fd, &key, 1);
        if (!n) {
            return std::nullopt;
        }
        if (*n <= 0 || key == escape || key == end_of_input) {
            return false;
        }
        if (key == '\r' || key == '\n') {
            return is_yes(answer);
        }
        if ((key == '\x7f' || key == '\b') && !answer.empty()) {
            answer.pop_back();
            write_text(fd, "\b \b");
        } else if (std::isprint(static_cast<unsigned char>(key)) && answer.size() < longest_answer) {
            answer += key;
            write_text(fd, std::string(1, key));
        }
    }
}

// `text` made safe for the terminal line by line, its line feeds kept.
std::string shown_lines(std::string_view text, display::Target target) {
    std::string shown;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        shown += display::safe_text(text.substr(start, end - start), target);
        shown += end < text.size() ? "\n" : "";
        start = end + 1;
    }
    return shown;
}

}  // namespace

std::optional<bool> ask_yes_no(const std::string& text, const std::string& question) {
    const ControllingTerminal tty;
    if (!tty.usable()) {
        return std::nullopt;
    }
    const std::string shown = shown_lines(text, display::target_of(tty.fd()));
    // Key by key, so that Esc and Ctrl-D answer at once; echo is done here.
    const auto keys = [](termios modes) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        return modes;
    };
    bool yes = false;
    // After a stop the question is asked again, its answer from the start.
    const auto attempt = [&](int fd, bool again) {
        if (!write_text(fd, again ? question : shown + question)) {
            return false;
        }
        const std::optional<bool> answer = read_answer(fd);
        if (!answer) {
            return false;
        }
        yes = *answer;
        write_text(fd, "\n");
        return true;
    };
    if (!tty.prompt(keys, attempt)) {
        return false;
    }
    return yes;
}

}  // namespace torvane::terminal
