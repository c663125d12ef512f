#pragma once

#include <string>
#include <string_view>

#include "display.hpp"

namespace torvane::output {

// Standard output carries only the lines the run promises. Every write is
// checked: a full disk, a closed pipe or a closed descriptor is an Error
// ("cannot write to standard output: ...") and never passes for success.
// Nothing is buffered, so nothing is left to fail at exit.

// Called at start when descriptor 1 was closed (it is then put on
// /dev/null, so that no socket takes its number): every later write fails.
void mark_closed() noexcept;

// The password and the session key: should a message quote one (an error
// body that echoes the request), it is shown as "(secret)" (secrets.hpp:
// looked for in quoted parts only, as a secret the operator gave is).
// What standard output carries is data, never searched for secrets.
void add_secret(std::string_view secret);

// Each write decides where its stream goes (display::target_of) and makes
// the text that came from the network safe for it (display.hpp).
void line(std::string_view text);            // `text` made safe, and a line feed
void json_line(std::string_view json_text);  // one line of valid JSON made safe, and a line feed
void text(std::string_view text);            // the program's own text, as it is

// Messages on standard error, every one with the program's prefix. Secrets
// in them are hidden, then the text is made safe for standard error.
void error(std::string_view message);   // "torvane: error: <message>"
void notice(std::string_view message);  // "torvane: <message>"
// Lines that another torvane run wrote on its standard error (secrets
// hidden there already), made safe for this one's.
void relay(std::string_view lines);

// The command-line parser's message on a malformed command line, byte for
// byte as the parser wrote it: its own lines, each ended, without the
// program's prefix, as scripts have always seen it.
void parser_message(std::string_view text);

// A message as error() and notice() show it after their prefix at
// `target` (secrets hidden, network text escaped); --json's error document
// carries it as made for display::not_a_terminal.
std::string shown_message(std::string_view message, display::Target target);

}  // namespace torvane::output
