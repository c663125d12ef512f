#include "terminal/question.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "error.hpp"
#include "terminal/tty_internal.hpp"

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

void write_text(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw Error(std::string("cannot write to the terminal: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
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
    const RestoreOnSignal on_signal(tty.fd, saved, "\n", {SIGINT, SIGTERM, SIGHUP, SIGQUIT});

    // Key by key, so that Esc and Ctrl-D answer at once; echo is done here.
    struct Restore {
        int fd;
        const termios& saved;
        ~Restore() { ::tcsetattr(fd, TCSADRAIN, &saved); }
    };
    termios keys = saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (::tcsetattr(tty.fd, TCSAFLUSH, &keys) != 0) {
        return std::nullopt;
    }
    const Restore restore{tty.fd, saved};

    write_text(tty.fd, text + question);
    std::string answer;
    for (;;) {
        char key = 0;
        const ssize_t n = ::read(tty.fd, &key, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || key == escape || key == end_of_input) {
            write_text(tty.fd, "\n");
            return false;
        }
        if (key == '\r' || key == '\n') {
            write_text(tty.fd, "\n");
            return is_yes(answer);
        }
        if ((key == '\x7f' || key == '\b') && !answer.empty()) {
            answer.pop_back();
            write_text(tty.fd, "\b \b");
        } else if (std::isprint(static_cast<unsigned char>(key)) && answer.size() < longest_answer) {
            answer += key;
            write_text(tty.fd, std::string(1, key));
        }
    }
}

}  // namespace torvane::terminal
