/*
 * Reads the command line into Options with CLI11, then judges whether the options given fit
 * together. Parsing settles only the form of each value; which options suit an action, an
 * interface or a run over many iLOs is held in two tables, option_rules for an option by itself
 * and relations for options beside each other. usage_refusal walks them in order and returns the
 * first message that applies, so the order of rows decides what the operator reads. It can be
 * asked with or without an action. passed_on uses the first table again to write the arguments for
 * each run of a run over many iLOs.
 */
#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <array>
#include <sstream>
#include <vector>

#include "text.hpp"

namespace torvane {
namespace {

// A raw string, so line breaks and indents reach the help as they stand here. The defaults and
// exit statuses in it are plain text tied to no constant: a change to one of them in the code has
// to be made here too.
constexpr const char* footer = R"(Settings (environment): ILO_URL, ILO_USER, ILO_PASSWORD, ILO_CA_FILE, ILO_PINNED_KEY,
ILO_TLS_LEGACY, ILO_API (json or redfish), ILO_SYSTEM.
Settings file: ~/.config/torvane/config, an [ilo.NAME] table per iLO (--ilo NAME), and [groups];
--ilo NAME,web*,@group runs on each iLO it selects, --jobs N at once (default 16).

Exit statuses:
  0  done, or nothing to do
  1  error (one line on standard error)
  2  usage error
  3  --check: a change would be made
  4  --verify: the change or press was accepted but not carried out
  130  --json: stopped by Ctrl-C (0 without --json); over many iLOs: stopped by Ctrl-C
  killed by SIGTERM, SIGHUP or SIGQUIT: after the session was logged out)";

// Cuts at each comma and keeps empty parts: "a,,b" gives "a", "" and "b", and "" gives one empty
// id. The result therefore has at least one element, which is how the --order rule, testing for a
// non-empty list, sees that the option was given.
std::vector<std::string> split_ids(const std::string& ids) {
    std::vector<std::string> split;
    for (std::size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
        comma = ids.find(',', start);
        // At the last part `comma` is npos, and substr cuts the oversized length down to the end
        // of the text. The loop's step then wraps `start` to 0, but the condition ends the loop
        // before that is used.
        split.push_back(ids.substr(start, comma - start));
    }
    return split;
}

// Binds each option to a member of `options` by reference, so `options` has to outlive the parse.
// The checks get an empty description because CLI11 would otherwise add its own text for them to
// the help, beside the type name set here. Only single values are checked here; combinations are
// left to usage_refusal.
void describe_options(CLI::App& app, Options& options, std::string_view version) {
    app.add_flag("-p,--persist", options.persist, "iLO boot order will persist across reboots");
    app.add_option("-a,--action", options.action, "Action to perform");
    app.add_flag("-P,--power", options.power, "Press power button");
    app.add_flag("-L,--launcher", options.launcher, "Launch interactive menu");
    // CLI11 answers this flag by throwing CallForVersion out of the parse; read_command_line
    // catches it and tells it apart from the help by that name.
    app.set_version_flag("--version", std::string(version));
    app.add_option("--device", options.device, "Preselect the boot device of this exact name")->type_name("NAME");
    app.add_option("--device-id", options.device_id, "Preselect the boot device of this id")->type_name("ID");
    // Taken as soon as the parser meets it: a command line that fails
    // further on is still answered with one JSON document.
    app.add_flag("--json", options.json, "Print one JSON document on standard output")->trigger_on_parse();
    app.add_flag("--check", options.check, "Show what would change; send nothing");
    app.add_flag("--verify", options.verify, "Read a change back and check it; watch a press (Redfish)");
    app.add_option("--power-state", options.power_state, "Press only if the power state is not this (Redfish)")
        ->check(CLI::IsMember({"on", "off"}).description(""))
        ->type_name("on|off");
    app.add_flag("--hold", options.hold, "Press and hold the power button, only if the server is on (Redfish)");
    app.add_option("--wait", options.wait_seconds, "How long --verify watches a press (default 30)")
        ->check(CLI::Range(1, 3600).description(""))
        ->type_name("SECONDS");
    app.add_option("--ilo", options.ilo, "The iLO of this [ilo.NAME] table of the settings file; or NAME,web*,@group")
        ->type_name("NAME");
    // Split while parsing, so that the rest of the program sees a list of ids; passed_on joins it
    // with commas again for each run of many.
    app.add_option_function<std::string>(
           "--order", [&options](const std::string& ids) { options.order = split_ids(ids); },
           "With -p: these ids first in the persistent boot order")
        ->type_name("ID,...");
    app.add_option("--target", options.target, "Boot once into this standard target: Pxe, Cd, BiosSetup, ... (Redfish)")
        ->type_name("NAME");
    app.add_flag("--forget-key", options.forget_key, "Remove the iLO's known_ilos lines; no login");
    // The fleet run's, after --ilo: a malformed value here leaves --ilo
    // read, so that the fleet run reports it.
    app.add_option_function<std::vector<std::string>>(
           "--list-ilos",
           [&options](const std::vector<std::string>& selection) {
               // Without a SELECTION the member is set to "" and not left empty: has_value() says
               // that the option was given, and "" that it names no selection.
               options.list_ilos = selection.empty() ? "" : selection.front();
           },
           "Print the NAMEs of the iLOs selected (all by default); no login")
        ->expected(0, 1)
        ->type_name("[SELECTION]");
    app.add_option("--jobs", options.jobs, "Runs at once when --ilo selects many iLOs (default 16)")
        ->check(CLI::Range(1, 256).description(""))
        ->type_name("N");
    app.footer(footer);
}

// ---- The rules ----

using Given = bool (*)(const Options&);
using Arguments = std::vector<std::string> (*)(const Options&);

// An option of the rules, by the name the operator wrote it with.
struct OptionRule {
    // Also the key that relations use through rule_of, so the spelling in both tables must be the
    // same. It is quoted in refusals as it stands.
    std::string_view name;
    // Gets all the options, not one value, so that a row can stand for a value too: "--power-state
    // on" is a row of its own, which lets --hold exclude "on" and still go with "off".
    Given given;
    // The actions it applies to; none named: every action.
    std::array<std::string_view, 2> actions{};
    bool beside_forget_key = false;    // --forget-key, which logs in nowhere, takes it
    bool beside_list_ilos = false;     // so does --list-ilos
    // A pointer to a bool member of Abilities, read from the interface at hand when the rule is
    // judged; nullptr when any interface will do. A row that sets it needs `lacking` as well,
    // since the refusal is built from both.
    bool Abilities::*needs = nullptr;  // what the interface must do for it
    std::string_view lacking{};        // what the interface then lacks, in a message
    // Refused in a run over many iLOs, for this reason; "": taken.
    std::string_view not_over_many{};
    // How each run of a run over many iLOs is given it; none: not at all.
    Arguments passed_on = nullptr;
};

// The arguments are built before `absent` is looked at, which is why the rows read optionals with
// value_or: with no --device, "--device=" is made and then dropped. Values are joined to their
// option by "=", so that one starting with a dash is not taken for an option of its own.
std::vector<std::string> none_if(bool absent, std::vector<std::string> arguments) {
    return absent ? std::vector<std::string>{} : std::move(arguments);
}

// The options of the original command line (-p, -a, -P, -L) are taken by
// every action, as they always were; only what a run that logs in nowhere,
// and a run over many iLOs, take is said of them.
const OptionRule option_rules[] = {
    {.name = "--persist",
     .given = [](const Options& o) { return o.persist; },
     .passed_on = [](const Options& o) { return none_if(!o.persist, {"--persist"}); }},
    {.name = "--action",
     .given = [](const Options& o) { return o.action.has_value(); },
     .passed_on = [](const Options& o) { return none_if(!o.action, {"--action=" + o.action.value_or("")}); }},
    {.name = "--power",
     .given = [](const Options& o) { return o.power; },
     .passed_on = [](const Options& o) { return none_if(!o.power, {"--power"}); }},
    {.name = "--launcher",
     .given = [](const Options& o) { return o.launcher; },
     .not_over_many = "-L asks on a terminal, which a run over many iLOs does not: name the action with -a"},
    {.name = "--device",
     .given = [](const Options& o) { return o.device.has_value(); },
     .actions = {"set_boot_order"},
     .passed_on = [](const Options& o) { return none_if(!o.device, {"--device=" + o.device.value_or("")}); }},
    {.name = "--device-id",
     .given = [](const Options& o) { return o.device_id.has_value(); },
     .actions = {"set_boot_order"},
     .passed_on = [](const Options& o) { return none_if(!o.device_id, {"--device-id=" + o.device_id.value_or("")}); }},
    {.name = "--json",
     .given = [](const Options& o) { return o.json; },
     .beside_forget_key = true,
     .beside_list_ilos = true},
    {.name = "--check",
     .given = [](const Options& o) { return o.check; },
     .actions = {"set_boot_order", "press_power_button"},
     .passed_on = [](const Options& o) { return none_if(!o.check, {"--check"}); }},
    {.name = "--verify",
     .given = [](const Options& o) { return o.verify; },
     .actions = {"set_boot_order", "press_power_button"},
     .passed_on = [](const Options& o) { return none_if(!o.verify, {"--verify"}); }},
    {.name = "--power-state",
     .given = [](const Options& o) { return o.power_state.has_value(); },
     .actions = {"press_power_button"},
     .needs = &Abilities::power_state,
     .lacking = "does not show the power state, so torvane cannot tell whether a press is needed",
     .passed_on =
         [](const Options& o) { return none_if(!o.power_state, {"--power-state=" + o.power_state.value_or("")}); }},
    // Holding the button turns the server off: "on" beside it is a contradiction.
    {.name = "--power-state on", .given = [](const Options& o) { return o.power_state == "on"; }},
    {.name = "--hold",
     .given = [](const Options& o) { return o.hold; },
     .actions = {"press_power_button"},
     .needs = &Abilities::hold,
     .lacking = "has only the momentary press, and does not show the power state",
     .passed_on = [](const Options& o) { return none_if(!o.hold, {"--hold"}); }},
    {.name = "--wait",
     .given = [](const Options& o) { return o.wait_seconds.has_value(); },
     .actions = {"press_power_button"},
     .passed_on =
         [](const Options& o) {
             // The 0 is never passed on: it stands in only when the option is absent, and none_if
             // then drops the whole argument.
             return none_if(!o.wait_seconds, {"--wait=" + std::to_string(o.wait_seconds.value_or(0))});
         }},
    {.name = "--ilo", .given = [](const Options& o) { return o.ilo.has_value(); }, .beside_forget_key = true},
    {.name = "--order",
     .given = [](const Options& o) { return !o.order.empty(); },
     .actions = {"set_boot_order"},
     .passed_on = [](const Options& o) { return none_if(o.order.empty(), {"--order=" + joined(o.order, ",")}); }},
    {.name = "--target",
     .given = [](const Options& o) { return o.target.has_value(); },
     .actions = {"set_boot_order"},
     .needs = &Abilities::standard_targets,
     .lacking = "boots only a device of its list once, never a standard target",
     .passed_on = [](const Options& o) { return none_if(!o.target, {"--target=" + o.target.value_or("")}); }},
    {.name = "--forget-key",
     .given = [](const Options& o) { return o.forget_key; },
     .beside_forget_key = true,
     .not_over_many = "--forget-key takes one iLO: name it alone with --ilo NAME"},
    {.name = "--list-ilos",
     .given = [](const Options& o) { return o.list_ilos.has_value(); },
     .beside_list_ilos = true},
};

// Compares the whole name, long form only: "-p" finds nothing, "--persist" does. Gives nullptr for
// a name that has no row.
const OptionRule* rule_of(std::string_view name) {
    for (const OptionRule& rule : option_rules) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

// `name` must be that of a row in option_rules, since the pointer is used without a test. When a
// relation is added, each name in it needs such a row.
bool given(const Options& options, std::string_view name) { return rule_of(name)->given(options); }

// How options go together: given `option` ("": in any case), with
// `action` where one is named, none of `excludes` and, where `needs` names
// any, one of those; `over_many`: in a run over many iLOs only.
struct Relation {
    std::string_view option;
    std::string_view action{};  // "": whatever the action
    // Giving any one of these is enough for the refusal. Unused places are "" and are skipped.
    std::array<std::string_view, 2> excludes{};
    // One of these is enough. Fill from the front: an empty first place means that nothing is
    // needed, whatever follows it.
    std::array<std::string_view, 4> needs{};
    // The whole message, returned as it stands; unlike the refusals of option_rules, nothing is
    // put together around it.
    std::string_view refusal{};
    bool over_many = false;
};

// Only the first relation broken is reported. For --order with --device and without -p, the row
// about --device comes first, so the operator is told of that and hears of the missing -p only on
// the next try.
const Relation relations[] = {
    {.option = "--hold",
     .excludes = {"--power-state on"},
     .refusal = "--hold turns the server off: it takes no --power-state on"},
    {.option = "--wait",
     .needs = {"--verify"},
     .refusal = "--wait says how long --verify watches a press: it needs --verify"},
    {.option = "--order",
     .excludes = {"--device", "--device-id"},
     .refusal = "--order names every entry it moves: leave out --device and --device-id; nothing was changed"},
    {.option = "--order",
     .needs = {"--persist", "--launcher"},
     .refusal = "--order sets the persistent boot order: it needs --persist (-p), not a one-time change; nothing "
                "was changed"},
    {.option = "--target",
     .excludes = {"--device", "--device-id"},
     .refusal = "--target boots a standard target in place of a device: leave out --device and --device-id; "
                "nothing was sent"},
    {.option = "--target",
     .excludes = {"--persist", "--order"},
     .refusal = "--target boots a target once: leave out --persist (-p) and --order; nothing was sent"},
    {.option = "--check",
     .action = "press_power_button",
     .needs = {"--power-state", "--hold"},
     .refusal = "--check cannot tell what pressing the power button would do; nothing was pressed (with "
                "--power-state or --hold over Redfish it tells whether a press is needed)"},
    // Over many iLOs no one answers a dialog.
    {.option = "",
     .needs = {"--action"},
     .refusal = "a run over many iLOs has no menu: name the action with -a (get_boot_order, set_boot_order or "
                "press_power_button)",
     .over_many = true},
    {.option = "",
     .action = "set_boot_order",
     .needs = {"--device", "--device-id", "--order", "--target"},
     .refusal = "set_boot_order over many iLOs needs the device named: --device, --device-id, --order or --target "
                "(the device dialog asks one person)",
     .over_many = true},
    {.option = "",
     .action = "press_power_button",
     .needs = {"--power-state", "--hold"},
     .refusal = "press_power_button over many iLOs needs --power-state on|off or --hold: a bare press would "
                "toggle each server, whatever its state",
     .over_many = true},
};

// A run that logs in nowhere takes only the few options it reads.
std::optional<std::string> without_login_refusal(const Options& options) {
    // Listing wins when both are given: --list-ilos with --forget-key is judged as a listing, and
    // refused because the row of --forget-key is not marked as going beside it.
    const bool listing = options.list_ilos.has_value();
    for (const OptionRule& rule : option_rules) {
        if (rule.given(options) && !(listing ? rule.beside_list_ilos : rule.beside_forget_key)) {
            return std::string(listing ? "--list-ilos lists the settings file's iLOs and ends: it takes a SELECTION "
                                         "and --json"
                                       : "--forget-key ends the run without logging in: it takes only --ilo and "
                                         "--json") +
                   ", not " + std::string(rule.name);
        }
    }
    return std::nullopt;
}

// Judges one option that the caller has found to be given. The kind of run comes first, then the
// action, then the interface, so an option that does not belong to the action is refused for that
// and not for what the interface lacks. An empty `action` skips the action test, so a caller that
// has no action yet still gets the other two.
std::optional<std::string> option_refusal(const OptionRule& rule, const Abilities& can, std::string_view action,
                                          Run run) {
    if (run == Run::over_many && !rule.not_over_many.empty()) {
        return std::string(rule.not_over_many);
    }
    const bool any_action = rule.actions.front().empty();
    // A row with one action leaves the second place "", which cannot match here because `action`
    // is not empty. So --wait with get_boot_order gives "--wait applies to press_power_button
    // only", while --check there names both of its actions.
    if (!action.empty() && !any_action && action != rule.actions[0] && action != rule.actions[1]) {
        return std::string(rule.name) + " applies to " + std::string(rule.actions[0]) +
               (rule.actions[1].empty() ? "" : " and " + std::string(rule.actions[1])) + " only";
    }
    // The message is one sentence made of parts: the option, the interface that could do it, the
    // present interface's description and what that one lacks. Wording in `lacking` has to read on
    // from `described`.
    if (rule.needs && !(can.*rule.needs)) {
        return std::string(rule.name) + " needs " + std::string(can.alternative) + ": " + std::string(can.described) +
               " " + std::string(rule.lacking) + "; nothing was sent";
    }
    return std::nullopt;
}

std::optional<std::string> relation_refusal(const Relation& relation, const Options& options, std::string_view action,
                                            Run run) {
    // A relation that does not concern this run is passed over. While `action` is still empty, one
    // tied to an action is passed over too: --check without --power-state is refused only once the
    // action is known to be press_power_button.
    if ((relation.over_many && run != Run::over_many) ||
        (!relation.option.empty() && !given(options, relation.option)) ||
        (!relation.action.empty() && relation.action != action)) {
        return std::nullopt;
    }
    const auto any_given = [&options](const auto& names) {
        // The test for an empty name must come before the lookup: "" has no row, and given would
        // follow a null pointer.
        return std::ranges::any_of(names,
                                   [&options](std::string_view name) { return !name.empty() && given(options, name); });
    };
    const bool needs_any = !relation.needs.front().empty();
    // With --order alone no exclusion is met, but neither --persist nor --launcher is given, so
    // the second half refuses it. --launcher by itself satisfies that need.
    if (any_given(relation.excludes) || (needs_any && !any_given(relation.needs))) {
        return std::string(relation.refusal);
    }
    return std::nullopt;
}

}  // namespace

// Does not throw for a parse that ends early: help, version and usage errors all come back in
// `ending`, with the texts to print. `options` may then hold only part of what was written, and is
// not fit to act on as a full command line.
CommandLine read_command_line(int argc, char** argv, std::string_view version) {
    CommandLine command_line;
    CLI::App app{"Set iLO boot order", "torvane"};
    describe_options(app, command_line.options, version);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& ending) {
        std::ostringstream out;
        std::ostringstream err;
        // CLI11 throws for --help and --version as well as for errors, and exit returns 0 for the
        // first two. It writes into the string streams, so nothing is printed here and the caller
        // chooses where the text goes.
        const bool done = app.exit(ending, out, err) == 0;
        command_line.ending = ParserEnding{done ? report::Status::done : report::Status::usage,
                                           ending.get_name() == "CallForVersion", ending.what(), out.str(), err.str()};
    }
    return command_line;
}

// Returns nullopt when nothing stands against the options. Each option is judged alone before any
// relation, so a relation is reached only when its options suit the action and the interface:
// --target on an interface without standard targets is refused for that, even with --device beside
// it.
std::optional<std::string> usage_refusal(const Options& options, const Abilities& can, std::string_view action,
                                         Run run) {
    // Over many iLOs --forget-key does not end here: it goes on to the option rules, where its own
    // not_over_many text refuses it. --list-ilos is settled here in either kind of run.
    if (options.list_ilos || (options.forget_key && run == Run::single)) {
        return without_login_refusal(options);
    }
    for (const OptionRule& rule : option_rules) {
        if (rule.given(options)) {
            if (auto refusal = option_refusal(rule, can, action, run)) {
                return refusal;
            }
        }
    }
    for (const Relation& relation : relations) {
        if (auto refusal = relation_refusal(relation, options, action, run)) {
            return refusal;
        }
    }
    return std::nullopt;
}

// Follows the order of the table, not that of the command line: "--order a,b -p" gives "--persist"
// and "--order=a,b". The result is read by the same parser again, so each row must write what
// describe_options accepts.
std::vector<std::string> passed_on(const Options& options) {
    std::vector<std::string> arguments;
    for (const OptionRule& rule : option_rules) {
        // Rows without the function add nothing. That keeps --ilo and --json out of the single
        // runs, and keeps --power-state from being passed twice, since only its main row writes
        // it.
        if (rule.passed_on) {
            std::ranges::move(rule.passed_on(options), std::back_inserter(arguments));
        }
    }
    return arguments;
}

}  // namespace torvane
