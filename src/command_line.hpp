#pragma once

// The command line: its options described once for the parser (names,
// help texts, values), read once before anything runs, and the rules of
// which option applies where, as data: to which action, beside
// --forget-key, and on which interface. Every usage error but the parser's
// own comes from these rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/interface.hpp"
#include "options.hpp"
#include "report.hpp"

namespace torvane {

// The parser's own endings, as the parser put them: help and the version
// end the run done, a malformed command line as a usage error.
struct ParserEnding {
    report::Status status;
    bool version;          // --version, which --json makes a document
    std::string message;   // the parser's, for --json's error document
    std::string out, err;  // what the parser writes on each stream
};

struct CommandLine {
    Options options;
    std::optional<ParserEnding> ending;
};

// Read once, before anything runs; what it asks for, or how it ends the
// run, is acted on after the header.
CommandLine read_command_line(int argc, char** argv, std::string_view version);

// Which run the options are for: one iLO, or each of many, where no
// person answers a dialog.
enum class Run { single, over_many };

// What makes the options unusable, found before anything is sent: an
// option given where it does not apply, beside one it excludes, without
// one it needs, or on an interface (`can`) that cannot serve it; beside
// --forget-key or --list-ilos, which log in nowhere, any they do not read;
// over many iLOs, what a person would have to answer. `action` is the
// action's name where it is known (--action, or once the menu answered),
// "" where it is not yet: the rules that depend on it wait. nullopt when
// nothing is wrong.
std::optional<std::string> usage_refusal(const Options& options, const Abilities& can, std::string_view action,
                                         Run run = Run::single);

// The options that each run of a run over many iLOs is given, as
// arguments of its command line (never --ilo, --json, --jobs or
// --list-ilos, which are the fleet's).
std::vector<std::string> passed_on(const Options& options);

}  // namespace torvane
