#pragma once

// Runs a program as a user would: in a pseudo-terminal that is its
// controlling terminal, with standard output and standard error captured
// apart from what it draws on the terminal.

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace testing_support {

struct Exit {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;
};

class PtyProcess {
public:
    // Where the program's standard output goes.
    enum class Stdout { captured, dev_full, closed, terminal };

    struct Setup {
        std::vector<std::string> args;  // without the program itself
        std::map<std::string, std::string> env;
        bool terminal = true;  // false: no controlling terminal, stdin /dev/null
        unsigned short rows = 24, cols = 80;
        Stdout stdout_to = Stdout::captured;
        bool stderr_on_terminal = false;   // as stdout_to = terminal: screen() shows it, err() stays empty
        std::vector<std::string> wrapper;  // runs `wrapper... program args...` when set
    };

    PtyProcess(const std::string& program, const Setup& setup);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // Waits until `text` appears on the terminal after the previous match;
    // false on time-out or when the program ended first.
    bool expect_screen(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool expect_stdout(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool expect_stderr(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15));

    void type(const std::string& keys);  // writes to the terminal's input
    void signal(int number);
    void resize(unsigned short rows, unsigned short cols);
    void set_modes(const termios& modes);  // as a shell does while the program is stopped
    // Closes the reading end of standard output, as `| head -1` does when it
    // has its line.
    void close_stdout();
    // Closes the terminal, as a dropped ssh connection does: the program
    // gets SIGHUP. modes() is meaningless afterwards.
    void hang_up();
    termios modes() const;                                           // the terminal's current modes
    const termios& initial_modes() const { return initial_modes_; }  // before the program ran

    // Waits for the end; kills the program when `limit` passes.
    Exit wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

    const std::string& screen() const { return screen_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    bool pump(std::chrono::milliseconds limit);  // reads what is there; false once all closed
    bool expect(const std::string& buffer, std::size_t& mark, const std::string& text, std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int master_ = -1, screen_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string screen_, out_, err_;
    std::size_t screen_mark_ = 0, out_mark_ = 0, err_mark_ = 0;
    termios initial_modes_{};
    bool ended_ = false;
    Exit exit_;
};

}  // namespace testing_support
