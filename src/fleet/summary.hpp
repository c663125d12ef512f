#pragma once

// What a fleet run tells: for each iLO as its run ends, its --json document
// (JSON Lines) or one line of text, with what its run wrote on standard
// error; then, without --json, the summary; on a terminal, the status line
// while it runs.

#include <cstddef>
#include <string>
#include <vector>

#include "fleet/runner.hpp"
#include "fleet/status.hpp"

namespace torvane::fleet {

// One iLO's run, as the fleet run tells it.
struct Told {
    std::string name;
    Ended ended = Ended::failed;
    int status = 0;        // its run's exit status (128 + N for signal N)
    std::string kind;      // a failure's error kind ("trust"); "" otherwise
    std::string line;      // without --json: NAME, then what the single run would say, in one line
    std::string document;  // with --json: its run's document (with "ilo"), or one made for it
    std::string messages;  // what its run wrote on standard error, each line after NAME
};

// What the run of `name` told as it ended; `order_size`: how many ids
// --order named (the change's line names that many entries). A run that
// wrote no document gets an error document. `json`: its messages keep the
// error line that the text line would repeat.
Told told(const std::string& name, const Finished& finished, std::size_t order_size, bool json);

// An iLO that was never started: an error document of kind not_started.
Told not_started(const std::string& name);

// The counts of the iLOs' endings, for the summary, the status line and
// the exit status.
class Tally {
public:
    explicit Tally(std::size_t total) : total_(total) {}
    void add(const Told& told);

    // The summary, a line each: the counts, then the iLOs of each kind of
    // ending but success. `check`: --check's wording.
    std::vector<std::string> summary(bool check) const;
    // "3 of 20 done, 1 failed, 2 running".
    std::string status_line(std::size_t running) const;
    // The NAMEs of the runs that failed with kind trust.
    const std::vector<std::string>& untrusted() const { return untrusted_; }
    // The exit statuses of the runs that ended.
    const std::vector<int>& statuses() const { return statuses_; }

private:
    std::size_t total_;
    std::size_t changed_ = 0, unchanged_ = 0;
    std::vector<std::string> failed_, not_applied_, not_started_, untrusted_;
    std::vector<int> statuses_;
};

}  // namespace torvane::fleet
