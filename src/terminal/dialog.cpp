// The ncurses view of the single-choice dialog: it opens the screen on the
// controlling terminal, draws what ChoiceModel says and feeds it the keys.

#include "terminal/dialog.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "display.hpp"
#include "error.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "posix.hpp"
#include "terminal/choice_model.hpp"
#include "terminal/controlling_terminal.hpp"
#include "terminal/escape_filter.hpp"
#include "terminal/fit_label.hpp"
#include "terminal/terminfo_probe.hpp"

namespace torvane::terminal {
namespace {

constexpr std::string_view ok_button = "<OK>";
constexpr std::string_view cancel_button = "<Cancel>";

// Keys that terminals send in more than one way. The terminal description
// names one of each; these are the other common ones: arrows in normal and
// application cursor mode, Home/End as xterm, PuTTY and rxvt send them.
struct KeyVariant {
    const char* sequence;
    int key;
};
constexpr KeyVariant key_variants[] = {
    {"\x1b[A", KEY_UP},    {"\x1bOA", KEY_UP},     {"\x1b[B", KEY_DOWN},   {"\x1bOB", KEY_DOWN}, {"\x1b[C", KEY_RIGHT},
    {"\x1bOC", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},   {"\x1bOD", KEY_LEFT},   {"\x1b[H", KEY_HOME}, {"\x1bOH", KEY_HOME},
    {"\x1b[1~", KEY_HOME}, {"\x1b[7~", KEY_HOME},  {"\x1b[F", KEY_END},    {"\x1bOF", KEY_END},  {"\x1b[4~", KEY_END},
    {"\x1b[8~", KEY_END},  {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE},
};

// How long ncurses waits after an Esc for the rest of a key's sequence: a
// sequence comes at once, and a lone Esc cancels without a noticeable delay.
constexpr int escape_delay_ms = 25;

// Ctrl-L, which repaints a screen that something scribbled on.
constexpr int repaint_key = 12;

// The ncurses screen on /dev/tty. The destructor is the one way back to the
// terminal as it was, whichever way the dialog ends; it also copes with a
// half-done open().
class Screen {
public:
    // nullptr, with `reason` set, when there is no usable terminal.
    static std::unique_ptr<Screen> open(std::string& reason) {
        std::unique_ptr<Screen> s(new Screen);
        if (!s->tty_.usable()) {
            reason = s->tty_.unusable_reason();
            return nullptr;
        }
        if (!probe_terminal(s->tty_.fd(), reason)) {
            return nullptr;
        }
        // The terminal, in the character set the program took from the
        // environment at start (LC_CTYPE, all ncurses needs).
        s->target_ = display::target_of(s->tty_.fd());
        s->tty_.take_modes();
        s->keep_tstp_handler();
        if (!s->start_ncurses(reason)) {
            return nullptr;
        }
        return s;
    }

    // The terminal's own destructor, last, puts the operator's modes back.
    ~Screen() {
        if (screen_ != nullptr) {
            endwin();
            delscreen(screen_);
        }
        if (tstp_kept_) {
            ::sigaction(SIGTSTP, &tstp_handler_, nullptr);
        }
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    int fd() const { return tty_.fd(); }
    bool utf8() const { return target_.utf8; }
    display::Target target() const { return target_; }

private:
    Screen() = default;

    // newterm() installs its own Ctrl-Z handler, which puts the terminal
    // back around the stop and redraws after it; the one before comes back
    // with the screen.
    void keep_tstp_handler() { tstp_kept_ = ::sigaction(SIGTSTP, nullptr, &tstp_handler_) == 0; }

    // False, with `reason` set, when ncurses cannot start.
    bool start_ncurses(std::string& reason) {
        // ncurses writes through a stream, on a copy of the descriptor that
        // fclose() closes; the terminal keeps its own.
        posix::Fd stream_fd(::fcntl(tty_.fd(), F_DUPFD_CLOEXEC, 0));
        file_ = stream_fd.valid() ? ::fdopen(stream_fd.get(), "r+") : nullptr;
        if (file_ == nullptr) {
            reason = std::string("cannot use /dev/tty: ") + std::strerror(errno);
            return false;
        }
        stream_fd.release();  // the stream's now
        screen_ = newterm(nullptr, file_, file_);
        if (screen_ == nullptr) {
            reason = "ncurses cannot start on this terminal";
            return false;
        }
        cbreak();  // not raw(): Ctrl-C must still raise SIGINT
        noecho();
        keypad(stdscr, TRUE);
        for (const KeyVariant& variant : key_variants) {
            if (key_defined(variant.sequence) == 0) {
                define_key(variant.sequence, variant.key);
            }
        }
        nodelay(stdscr, TRUE);  // reads drain what is buffered; wait_for_input() waits
        set_escdelay(escape_delay_ms);
        curs_set(0);
        mousemask(BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED, nullptr);
        return true;
    }

    ControllingTerminal tty_;  // first: it outlives everything below
    // The handled signals wake the wait below (and the unwinding closes the
    // screen); so does SIGWINCH, the dialog's own while it is open: ncurses
    // installs its handlers only where it finds none, and its resize
    // handler would serve the first screen of the process only.
    interrupt::Catch signals_{SIGWINCH};
    display::Target target_{};
    bool tstp_kept_ = false;
    struct sigaction tstp_handler_ {};
    FILE* file_ = nullptr;
    SCREEN* screen_ = nullptr;
};

struct Content {
    const std::string& title;
    const std::string& text;
    const std::vector<std::string>& labels;
    bool utf8;
    std::size_t widest;  // columns the box's inside would like
};

// Where everything goes at the current terminal size.
struct Layout {
    bool boxed = false;
    int top = 0, left = 0, height = 0, width = 0;  // the box, or the screen
    int inner_x = 0, inner_width = 0;              // text and labels
    int bar_x = 0, bar_width = 0;                  // the highlight of a row
    int text_y = -1;                               // -1: no room
    int list_y = 0, list_rows = 1;
    int buttons_y = -1;  // -1: no room
    int ok_x = 0, cancel_x = 0;
};

Layout arrange(const Content& c) {
    int rows = 0;
    int cols = 0;
    getmaxyx(stdscr, rows, cols);
    Layout l;
    const int count = static_cast<int>(std::min<std::size_t>(c.labels.size(), rows));
    if (rows >= 5 && cols >= 10) {
        // Blank lines around the list only when there is room for them.
        const int spaced = rows >= 7 ? 1 : 0;
        const int fixed = 4 + 2 * spaced;  // borders, text, buttons
        l.boxed = true;
        l.list_rows = std::clamp(count, 1, rows - fixed);
        l.height = l.list_rows + fixed;
        l.width = static_cast<int>(std::min<std::size_t>(c.widest + 4, cols));
        l.top = (rows - l.height) / 2;
        l.left = (cols - l.width) / 2;
        l.inner_x = l.left + 2;
        l.inner_width = l.width - 4;
        l.bar_x = l.left + 1;
        l.bar_width = l.width - 2;
        l.text_y = l.top + 1;
        l.list_y = l.text_y + 1 + spaced;
        l.buttons_y = l.list_y + l.list_rows + spaced;
    } else {
        // Too small for the box: the list, and the buttons under it when
        // there are two lines.
        l.height = rows;
        l.width = cols;
        l.inner_width = l.bar_width = cols;
        l.list_rows = std::max(rows - 1, 1);
        l.buttons_y = rows >= 2 ? rows - 1 : -1;
    }
    const int gap = l.inner_width >= 15 ? 3 : 1;
    const int buttons_width = static_cast<int>(ok_button.size() + cancel_button.size()) + gap;
    l.ok_x = l.inner_x + std::max(0, (l.inner_width - buttons_width) / 2);
    l.cancel_x = l.ok_x + static_cast<int>(ok_button.size()) + gap;
    return l;
}

// Draws `s` at (y, x), cut to `room` columns so it never wraps.
void put(int y, int x, int room, std::string_view s, bool utf8, attr_t attributes = A_NORMAL) {
    if (room <= 0) {
        return;
    }
    const Fitted fitted = fit_label(s, static_cast<std::size_t>(room), utf8);
    attron(attributes);
    mvaddstr(y, x, fitted.text.c_str());
    attroff(attributes);
}

// The box, its title and text, and arrows on the border where entries are
// hidden above or below.
void draw_frame(const Layout& l, const ChoiceModel& model, const Content& c) {
    const int right = l.left + l.width - 1;
    const int bottom = l.top + l.height - 1;
    mvhline(l.top, l.left + 1, ACS_HLINE, l.width - 2);
    mvhline(bottom, l.left + 1, ACS_HLINE, l.width - 2);
    mvvline(l.top + 1, l.left, ACS_VLINE, l.height - 2);
    mvvline(l.top + 1, right, ACS_VLINE, l.height - 2);
    mvaddch(l.top, l.left, ACS_ULCORNER);
    mvaddch(l.top, right, ACS_URCORNER);
    mvaddch(bottom, l.left, ACS_LLCORNER);
    mvaddch(bottom, right, ACS_LRCORNER);
    const Fitted title = fit_label(c.title, static_cast<std::size_t>(l.width - 4), c.utf8);
    if (title.width > 0) {
        const std::string framed = " " + title.text + " ";
        mvaddstr(l.top, l.left + (l.width - static_cast<int>(title.width) - 2) / 2, framed.c_str());
    }
    put(l.text_y, l.inner_x, l.inner_width, c.text, c.utf8);
    if (model.top() > 0) {
        mvaddch(l.list_y, right, ACS_UARROW);
    }
    if (model.top() + static_cast<std::size_t>(l.list_rows) < c.labels.size()) {
        mvaddch(l.list_y + l.list_rows - 1, right, ACS_DARROW);
    }
}

void draw(const Layout& l, const ChoiceModel& model, const Content& c) {
    erase();
    const std::size_t count = c.labels.size();
    if (l.boxed) {
        draw_frame(l, model, c);
    }
    for (int row = 0; row < l.list_rows; ++row) {
        const std::size_t index = model.top() + static_cast<std::size_t>(row);
        if (index >= count) {
            break;
        }
        // Reverse video shows the focus, and only one element has it: with
        // the focus on a button, the entry OK would pick is shown in bold.
        const bool selected = index == model.selected();
        const attr_t attributes = !selected ? A_NORMAL : model.focus() == Focus::list ? A_REVERSE : A_BOLD;
        mvhline(l.list_y + row, l.bar_x, ' ' | attributes, l.bar_width);
        put(l.list_y + row, l.inner_x, l.inner_width, c.labels[index], c.utf8, attributes);
    }
    if (count == 0) {
        put(l.list_y, l.inner_x, l.inner_width, "(no entries)", c.utf8, A_DIM);
    }
    if (l.buttons_y >= 0) {
        const int edge = l.inner_x + l.inner_width;
        put(l.buttons_y, l.ok_x, edge - l.ok_x, ok_button, c.utf8, model.focus() == Focus::ok ? A_REVERSE : A_NORMAL);
        put(l.buttons_y, l.cancel_x, edge - l.cancel_x, cancel_button, c.utf8,
            model.focus() == Focus::cancel ? A_REVERSE : A_NORMAL);
    }
    refresh();
}

std::optional<Key> key_of(int ch) {
    switch (ch) {
    case KEY_UP:
    case 'k': return Key::up;
    case KEY_DOWN:
    case 'j': return Key::down;
    case KEY_PPAGE: return Key::page_up;
    case KEY_NPAGE: return Key::page_down;
    case KEY_HOME:
    case KEY_FIND: return Key::home;  // Find and Select sit where Home and End do,
    case KEY_END:                     // and send what PuTTY sends for them
    case KEY_SELECT: return Key::end;
    case '\n':
    case '\r':
    case KEY_ENTER: return Key::enter;
    case EscapeFilter::esc: return Key::escape;  // a lone Esc: see EscapeFilter
    case '\t': return Key::tab;
    case KEY_BTAB: return Key::back_tab;
    default: return std::nullopt;
    }
}

void click(const MEVENT& event, const Layout& l, ChoiceModel& model) {
    const int edge = l.inner_x + l.inner_width;
    const auto on = [&](int x, std::string_view button) {
        return event.y == l.buttons_y && event.x >= x && event.x < std::min(x + static_cast<int>(button.size()), edge);
    };
    if (on(l.ok_x, ok_button)) {
        model.click_button(Focus::ok);
    } else if (on(l.cancel_x, cancel_button)) {
        model.click_button(Focus::cancel);
    } else if (event.y >= l.list_y && event.y < l.list_y + l.list_rows && event.x >= l.bar_x &&
               event.x < l.bar_x + l.bar_width) {
        model.click_entry(model.top() + static_cast<std::size_t>(event.y - l.list_y));
        if (event.bstate & BUTTON1_DOUBLE_CLICKED) {
            model.press(Key::enter);
        }
    }
}

// Returns when the terminal has input or a resize came. Throws Interrupted
// once a handled signal arrived.
void wait_for_input(int fd) {
    if (interrupt::wait_readable(fd) == interrupt::Wake::hung_up && !interrupt::signal_after_hangup()) {
        throw Error("lost the terminal during the dialog");
    }
    interrupt::check();
}

// Gives ncurses the terminal's new size after a SIGWINCH; it then clears the
// screen and queues KEY_RESIZE.
void follow_resize(int fd) {
    if (!interrupt::take(SIGWINCH)) {
        return;
    }
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
    }
}

std::optional<std::size_t> run(const Screen& screen, const Content& c, std::size_t preselected) {
    ChoiceModel model(c.labels.size(), preselected);
    EscapeFilter escapes;
    Layout layout = arrange(c);
    model.set_visible_rows(static_cast<std::size_t>(layout.list_rows));
    for (;;) {
        draw(layout, model, c);
        wait_for_input(screen.fd());
        follow_resize(screen.fd());
        // ncurses reads ahead: take every key it has before polling again,
        // or a buffered one would wait for the next keystroke. The ERR that
        // ends the round goes to the filter too: it ends a lone Esc.
        for (bool more = true; more;) {
            const int input = getch();
            more = input != ERR;
            const std::optional<int> acted = escapes.feed(more ? input : EscapeFilter::pause);
            if (!acted) {
                continue;
            }
            const int ch = *acted;
            MEVENT event{};
            if (const std::optional<Key> key = key_of(ch)) {
                model.press(*key);
            } else if (ch == KEY_RESIZE) {  // stdscr has the new size already
                layout = arrange(c);
                model.set_visible_rows(static_cast<std::size_t>(layout.list_rows));
            } else if (ch == KEY_MOUSE && getmouse(&event) == OK) {
                click(event, layout, model);
            } else if (ch == repaint_key) {
                clearok(curscr, TRUE);
            }
            if (model.outcome() == Outcome::confirmed) {
                return model.selected();
            }
            if (model.outcome() == Outcome::cancelled) {
                return std::nullopt;
            }
        }
    }
}

}  // namespace

std::optional<std::size_t> choose(const std::string& title, const std::string& text,
                                  const std::vector<std::string>& labels, std::optional<std::size_t> preselected) {
    interrupt::check();
    if (preselected && *preselected >= labels.size()) {
        preselected.reset();  // never answer an index the caller cannot use
    }
    std::string reason;
    const std::unique_ptr<Screen> screen = Screen::open(reason);
    if (!screen) {
        if (preselected) {
            return preselected;
        }
        output::notice("cannot show the dialog \"" + title + "\" (" + reason + "); taken as cancelled");
        return std::nullopt;
    }

    std::size_t widest = ok_button.size() + cancel_button.size() + 3;
    for (const std::string* s : {&title, &text}) {
        widest = std::max(widest, fit_label(*s, SIZE_MAX, screen->utf8()).width);
    }
    // The labels (device names) came from the network: made safe for this
    // terminal once, before they are measured and drawn.
    std::vector<std::string> shown;
    for (const std::string& label : labels) {
        shown.push_back(display::safe_text(label, screen->target()));
        widest = std::max(widest, fit_label(shown.back(), SIZE_MAX, screen->utf8()).width);
    }
    const Content content{title, text, shown, screen->utf8(), widest};
    return run(*screen, content, preselected.value_or(0));
}

}  // namespace torvane::terminal
