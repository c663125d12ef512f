#include "terminal/question.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "error.hpp"
#include "terminal/prompt_session.hpp"

namespace torvane::terminal {
namespace {

constexpr char escape = '\x1b';
constexpr char end_of_input = '\x04';  // Ctrl-D
constexpr std::size_t longest_answer = 16;

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// False when a signal for the prompt cut the writing short.
bool write_text(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            if (prompt_interrupted()) {
                return false;
            }
            continue;
        }
        if (n < 0) {
            throw Error(std::string("cannot write to the terminal: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool is_yes(std::string answer) {
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
    return answer == "y" || answer == "yes";
}

}  // namespace

std::optional<bool> ask_yes_no(const std::string& text, const std::string& question) {
    const Fd tty{::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)};
    termios saved{};
    if (tty.fd < 0 || ::tcgetattr(tty.fd, &saved) != 0) {
        return std::nullopt;
    }

    // Key by key, so that Esc and Ctrl-D answer at once; echo is done here.
    termios keys = saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    bool yes = false;
    // After a stop the question is asked again, its answer from the start.
    const auto attempt = [&](int fd, bool again) {
        if (!write_text(fd, again ? question : text + question)) {
            return false;
        }
        std::string answer;
        for (;;) {
            char key = 0;
            if (!wait_for_input(fd)) {
                return false;
            }
            const ssize_t n = ::read(fd, &key, 1);
            if (n < 0 && errno == EINTR) {
                if (prompt_interrupted()) {
                    return false;
                }
                continue;
            }
            if (n <= 0 || key == escape || key == end_of_input) {
                yes = false;
                write_text(fd, "\n");
                return true;
            }
            if (key == '\r' || key == '\n') {
                yes = is_yes(answer);
                write_text(fd, "\n");
                return true;
            }
            if ((key == '\x7f' || key == '\b') && !answer.empty()) {
                answer.pop_back();
                write_text(fd, "\b \b");
            } else if (std::isprint(static_cast<unsigned char>(key)) && answer.size() < longest_answer) {
                answer += key;
                write_text(fd, std::string(1, key));
            }
        }
    };
    if (!run_prompt(tty.fd, saved, keys, "\n", attempt)) {
        return false;
    }
    return yes;
}

}  // namespace torvane::terminal
