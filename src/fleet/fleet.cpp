#include "fleet/fleet.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.hpp"
#include "error.hpp"
#include "fleet/runner.hpp"
#include "fleet/selection.hpp"
#include "fleet/status.hpp"
#include "fleet/summary.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "posix.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "settings_file.hpp"
#include "terminal/password_prompt.hpp"
#include "terminal/status_line.hpp"
#include "text.hpp"
#include "trust/known_ilos.hpp"

extern char** environ;

namespace torvane::fleet {
namespace {

using json = nlohmann::ordered_json;

// A failure before any run: on standard error, and under --json as the one
// error document.
Ending failed(const Options& options, ErrorKind kind, const std::string& message) {
    output::error(message);
    const report::Status status = kind == ErrorKind::usage ? report::Status::usage : report::Status::error;
    if (options.json) {
        report::RunResult result;
        result.status = status;
        result.failure = report::Failure{kind, Stage::settings, message};
        report::finish(result, true);
    }
    return {static_cast<int>(status), 0};
}

IloTables settings_file(std::string_view option) {
    const std::string path = settings_file_path(from_environment);
    auto tables = ilo_tables(from_environment, path);
    if (!tables) {
        throw Error(std::string(option) + ": there is no settings file" +
                        (path.empty() ? " (neither XDG_CONFIG_HOME nor HOME names a directory)" : " " + path) +
                        "; nothing was sent",
                    ErrorKind::settings);
    }
    return std::move(*tables);
}

// --list-ilos: the NAMEs, or one document of each iLO's NAME, url and groups.
Ending list(const Options& options, const IloTables& tables) {
    const std::vector<const IloTable*> selected = select(tables, *options.list_ilos, "--list-ilos");
    json document = json::array();
    for (const IloTable* ilo : selected) {
        std::string url = ilo->url;
        try {
            url = normalise_url(url);
        } catch (const Error&) {
            // Shown as written: its run would say what is wrong with it.
        }
        document.push_back({{"ilo", ilo->name}, {"url", url}, {"groups", groups_of(tables, ilo->name)}});
        if (!options.json) {
            output::line(ilo->name);
        }
    }
    if (options.json) {
        output::json_line(document.dump());
    }
    return {0, 0};
}

// The first `most` NAMEs, and how many more.
std::string names_shown(const std::vector<std::string>& names, std::size_t most) {
    const std::vector<std::string> shown(names.begin(),
                                         names.begin() + static_cast<long>(std::min(most, names.size())));
    return joined(shown, ", ") + (names.size() > most ? " and " + std::to_string(names.size() - most) + " more" : "");
}

// The rules of the command line over many iLOs, each with the interface it
// would speak (ILO_API, else its table's api, else [defaults]'): the first
// refusal, naming the iLOs it stands for.
std::optional<std::string> usage_refusal_over(const Options& options, const std::vector<const IloTable*>& selected) {
    const std::string from_environment_api = from_environment("ILO_API").value_or("");
    const std::string action = options.action.value_or("");
    std::optional<std::string> refusal;
    std::vector<std::string> names;
    for (const IloTable* ilo : selected) {
        const std::string api = !from_environment_api.empty() ? from_environment_api : ilo->api;
        const Abilities& can = abilities_of(api == "redfish" ? Api::redfish : Api::json);
        const auto refused = usage_refusal(options, can, action, Run::over_many);
        if (refused && (!refusal || *refused == *refusal)) {
            refusal = refused;
            names.push_back(ilo->name);
        }
    }
    if (!refusal || names.size() == selected.size()) {
        return refusal;
    }
    return *refusal + " (for " + names_shown(names, 10) + ")";
}

// What the environment must not give every run of a fleet.
void refuse_environment() {
    if (!from_environment("ILO_URL").value_or("").empty()) {
        throw Error(
            "ILO_URL is set (in the environment), but a run over many iLOs takes each one's url from its "
            "table; unset ILO_URL; nothing was sent",
            ErrorKind::settings);
    }
    if (!from_environment("ILO_PINNED_KEY").value_or("").empty()) {
        throw Error(
            "ILO_PINNED_KEY is set (in the environment): it would pin every iLO of the run to one key; "
            "unset it, and set each iLO's pinned_key in its table; nothing was sent",
            ErrorKind::settings);
    }
}

// The password of the iLOs whose tables name no password source, where
// ILO_PASSWORD is unset: typed once for all of them, on a terminal; nullopt
// without one (their runs then say so), or when none needs it.
std::optional<std::string> typed_password(const std::vector<const IloTable*>& selected) {
    std::vector<std::string> names;
    for (const IloTable* ilo : selected) {
        if (!ilo->password_source) {
            names.push_back(ilo->name);
        }
    }
    if (names.empty() || !terminal::has_terminal()) {
        return std::nullopt;
    }
    auto typed = terminal::read_password("iLO password for " + names_shown(names, 5) + ": ");
    if (typed) {
        output::add_secret(*typed);
    }
    return typed;
}

// Two NAMEs of one BMC: one host and port, as the known iLOs' file writes
// them. A url that cannot be read is its own (its run says what is wrong).
std::string bmc_of(const IloTable& ilo) {
    try {
        return trust::host_port(ilo_address(ilo.url));
    } catch (const Error&) {
        return "[ilo." + ilo.name + "]";
    }
}

// Each run's environment: this one's, but what names one iLO (ILO_URL,
// ILO_PINNED_KEY), and ILO_PASSWORD only for an iLO whose table names no
// password source of its own; the typed password for those that have none.
std::vector<Job> jobs_for(const std::vector<const IloTable*>& selected, const std::optional<std::string>& given,
                          const std::optional<std::string>& typed) {
    std::vector<std::string> inherited;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        const std::string_view name = text.substr(0, text.find('='));
        if (name != "ILO_URL" && name != "ILO_PINNED_KEY" && name != "ILO_PASSWORD") {
            inherited.emplace_back(text);
        }
    }
    std::vector<Job> jobs;
    for (const IloTable* ilo : selected) {
        Job& job = jobs.emplace_back(Job{ilo->name, bmc_of(*ilo), inherited});
        if (given && !ilo->own_password_source) {
            job.environment.push_back("ILO_PASSWORD=" + *given);
        } else if (typed && !ilo->password_source) {
            job.environment.push_back("ILO_PASSWORD=" + *typed);
        }
    }
    return jobs;
}

// The single run's options, for each run: --json, and each one set.
std::vector<std::string> run_arguments(const Options& options) {
    std::vector<std::string> arguments{"--json"};
    std::ranges::move(passed_on(options), std::back_inserter(arguments));
    return arguments;
}

// Each iLO told as its run ends, the status line between, the summary last.
class Teller {
public:
    Teller(const Options& options, std::size_t total) : options_(options), tally_(total) {}

    bool ended(const Job& job, const Finished& finished) {
        tell(told(job.name, finished, options_.order.size(), options_.json));
        return write_failure_.empty();
    }

    void progress(std::size_t running) {
        running_ = running;
        draw();
    }

    Ending finish(const Stopped& stopped, const std::vector<Job>& jobs) {
        for (const std::size_t index : stopped.not_started) {
            tell(not_started(jobs[index].name));
        }
        terminal::status_line::erase();
        write([&] {
            for (const std::string& line :
                 options_.json ? std::vector<std::string>{} : tally_.summary(options_.check)) {
                output::line(line);
            }
        });
        tell_what_follows(stopped);
        int status = fleet_status(tally_.statuses(), stopped.signal != 0);
        if (!write_failure_.empty() && stopped.signal == 0) {
            output::error(write_failure_);
            status = 1;
        }
        return {status, stopped.signal == SIGINT ? 0 : stopped.signal};
    }

private:
    void tell(const Told& told) {
        tally_.add(told);
        if (!told.messages.empty()) {
            terminal::status_line::erase();
            output::relay(told.messages);
        }
        if (told.ended != Ended::not_started || options_.json) {
            write([&] { output::line(options_.json ? told.document : told.line); });
        }
        drawn_.clear();  // erased by what was written
        draw();
    }

    // The status line, drawn again only when it says something new.
    void draw() {
        const std::string text = tally_.status_line(running_);
        if (text != drawn_) {
            terminal::status_line::show(text);
            drawn_ = text;
        }
    }

    // Standard output, once it failed, is written no more.
    template <typename Write>
    void write(const Write& lines) {
        if (write_failure_.empty()) {
            try {
                lines();
            } catch (const Error& error) {
                write_failure_ = error.what();
            }
        }
    }

    void tell_what_follows(const Stopped& stopped) const {
        if (!tally_.untrusted().empty()) {
            output::notice(names_shown(tally_.untrusted(), 10) +
                           ": not trusted; run torvane --ilo NAME once alone, on a terminal, to see why and to trust "
                           "it on first use where it can be, or set its pinned_key in the settings file");
        }
        if (stopped.signal != 0) {
            const char* abbreviation = ::sigabbrev_np(stopped.signal);
            output::notice(std::string("stopped by SIG") + (abbreviation ? abbreviation : "?") +
                           ": the runs going were stopped as a single run is, " +
                           std::to_string(stopped.not_started.size()) + " not started");
        }
    }

    const Options& options_;
    Tally tally_;
    std::size_t running_ = 0;
    std::string drawn_;
    std::string write_failure_;
};

Ending run_many(const Options& options, const std::vector<const IloTable*>& selected) {
    const std::optional<std::string> given = from_environment("ILO_PASSWORD");
    const std::optional<std::string> typed = given ? std::nullopt : typed_password(selected);
    const std::vector<Job> jobs = jobs_for(selected, given, typed);
    interrupt::install();
    Teller teller(options, jobs.size());
    const Runs runs{
        .program = "/proc/self/exe",
        .arguments = run_arguments(options),
        .at_once = static_cast<std::size_t>(options.jobs),
        .ended = [&teller](const Job& job, Finished&& finished) { return teller.ended(job, finished); },
        .progress = [&teller](std::size_t running) { teller.progress(running); },
    };
    return teller.finish(run_all(jobs, runs), jobs);
}

}  // namespace

std::optional<Ending> run(Options& options, const std::optional<std::string>& malformed) {
    const bool listing = options.list_ilos.has_value();
    if (!listing && !(options.ilo && is_selection(*options.ilo))) {
        return std::nullopt;
    }
    if (malformed) {
        return failed(options, ErrorKind::usage, *malformed);
    }
    try {
        if (const auto refused = listing ? usage_refusal(options, abilities_of(Api::json), "") : std::nullopt) {
            return failed(options, ErrorKind::usage, *refused);
        }
        const IloTables tables = settings_file(listing ? "--list-ilos" : "--ilo " + *options.ilo);
        if (listing) {
            return list(options, tables);
        }
        const std::vector<const IloTable*> selected = select(tables, *options.ilo, "--ilo");
        if (selected.size() == 1) {
            options.ilo = selected.front()->name;
            return std::nullopt;
        }
        if (const auto refused = usage_refusal_over(options, selected)) {
            return failed(options, ErrorKind::usage, *refused);
        }
        refuse_environment();
        return run_many(options, selected);
    } catch (const Error& error) {
        return failed(options, error.kind, error.what());
    }
}

}  // namespace torvane::fleet
