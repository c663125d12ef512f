/*
 * Turns the text of a selection into pointers to the iLO tables it names, and answers the reverse,
 * which groups name an iLO. select cuts the text at commas and hands each part to part_names,
 * which finds members through named_by; a part that yields nothing ends in a Refusal, which
 * throws. The pointers lead into the caller's IloTables, so it must outlive them with its ilos
 * unchanged.
 */
#include "fleet/selection.hpp"

#include <algorithm>
#include <fnmatch.h>

#include "error.hpp"
#include "text.hpp"

namespace torvane::fleet {
namespace {

bool is_pattern(std::string_view part) { return part.find_first_of("*?[") != std::string_view::npos; }

// With no flags set, * also matches a slash or a leading dot. The whole name must match: db0[1-4]
// takes db03, but neither db05 nor db031.
bool matches(const std::string& pattern, const std::string& name) {
    return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

const IloTable* table_named(const IloTables& tables, std::string_view name) {
    const auto found = std::find_if(tables.ilos.begin(), tables.ilos.end(),
                                    [&](const IloTable& ilo) { return ilo.name == name; });
    return found == tables.ilos.end() ? nullptr : &*found;
}

const IloGroup* group_named(const IloTables& tables, std::string_view name) {
    const auto found = std::find_if(tables.groups.begin(), tables.groups.end(),
                                    [&](const IloGroup& group) { return group.name == name; });
    return found == tables.groups.end() ? nullptr : &*found;
}

// Names as a message lists them: the first ten, and how many in all.
template <typename Named>
std::string listed(const std::vector<Named>& all, const char* none) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < all.size() && i < 10; ++i) {
        names.push_back(all[i].name);
    }
    if (all.empty()) {
        return none;
    }
    return joined(names, ", ") + (all.size() > names.size() ? ", ... (" + std::to_string(all.size()) + " in all)" : "");
}

// The iLOs of one member of a selection or group: a NAME, or a pattern.
std::vector<const IloTable*> named_by(const IloTables& tables, const std::string& member) {
    // The exact name goes first, so that a table named web* can be selected alone, without web1.
    // groups_of keeps the same rule.
    if (const IloTable* exact = table_named(tables, member)) {
        return {exact};
    }
    std::vector<const IloTable*> found;
    if (is_pattern(member)) {
        for (const IloTable& ilo : tables.ilos) {
            if (matches(member, ilo.name)) {
                found.push_back(&ilo);
            }
        }
    }
    // Empty is no error here: a group may hold a member that names nothing, as long as another
    // names an iLO. part_names decides.
    return found;
}

// Keeps a reference and a view, so it must not outlive the arguments of select. Its call never
// returns, which is why part_names may use `group` right after the null check.
class Refusal {
public:
    Refusal(const IloTables& tables, std::string_view option) : tables_(tables), option_(option) {}

    [[noreturn]] void operator()(const std::string& part, const std::string& why) const {
        throw Error(std::string(option_) + " " + part + ": " + why + "; nothing was sent", ErrorKind::settings);
    }
    std::string ilos() const { return "its iLOs are " + listed(tables_.ilos, "none"); }
    std::string groups() const { return "its groups are " + listed(tables_.groups, "none"); }

private:
    const IloTables& tables_;
    std::string_view option_;
};

std::vector<const IloTable*> part_names(const IloTables& tables, const std::string& part, const Refusal& refuse) {
    if (part.starts_with('@')) {
        const IloGroup* group = group_named(tables, part.substr(1));
        if (group == nullptr) {
            refuse(part, tables.path + " has no group " + part.substr(1) + " in [groups] (" + refuse.groups() + ")");
        }
        std::vector<const IloTable*> found;
        for (const std::string& member : group->members) {
            // Members do not go back through part_names, so @NAME inside a group is not followed
            // as a group. An iLO named by two members is in `found` twice until select drops the
            // repeat.
            const std::vector<const IloTable*> more = named_by(tables, member);
            found.insert(found.end(), more.begin(), more.end());
        }
        if (found.empty()) {
            refuse(part, "the group " + group->name + " of " + tables.path + " (" + joined(group->members, ", ") +
                             ") names no iLO of it (" + refuse.ilos() + ")");
        }
        return found;
    }
    std::vector<const IloTable*> found = named_by(tables, part);
    if (found.empty()) {
        refuse(part, is_pattern(part) ? "no [ilo.NAME] table of " + tables.path + " matches it (" + refuse.ilos() + ")"
                                      : tables.path + " has no [ilo." + part + "] table (" + refuse.ilos() + ")");
    }
    return found;
}

}  // namespace

bool is_selection(std::string_view text) {
    return text.find(',') != std::string_view::npos || text.starts_with('@') || is_pattern(text);
}

std::vector<const IloTable*> select(const IloTables& tables, std::string_view selection, std::string_view option) {
    if (selection.empty()) {
        std::vector<const IloTable*> all;
        for (const IloTable& ilo : tables.ilos) {
            all.push_back(&ilo);
        }
        return all;
    }
    const Refusal refuse(tables, option);
    std::vector<const IloTable*> selected;
    // For "web1,db*", start 0 and comma 4 give web1; then start 5 finds no comma, substr runs to
    // the end and the loop stops.
    for (std::size_t start = 0, comma = 0; comma != std::string_view::npos; start = comma + 1) {
        comma = selection.find(',', start);
        // The first test catches ",a" and "a,,b"; "a," needs the second, as its last search finds
        // no comma.
        if (comma == start || start == selection.size()) {
            refuse(std::string(selection), "an empty NAME (two commas, or one at an end)");
        }
        for (const IloTable* ilo : part_names(tables, std::string(selection.substr(start, comma - start)), refuse)) {
            // Comparing addresses is enough, as all point into tables.ilos. The first naming sets
            // the place: "web2,web*" over web1 and web2 gives web2, web1.
            if (std::find(selected.begin(), selected.end(), ilo) == selected.end()) {
                selected.push_back(ilo);
            }
        }
    }
    return selected;
}

std::vector<std::string> groups_of(const IloTables& tables, const std::string& name) {
    std::vector<std::string> groups;
    for (const IloGroup& group : tables.groups) {
        if (std::any_of(group.members.begin(), group.members.end(), [&](const std::string& member) {
                // Must agree with named_by: a pattern counts only where no table bears the member
                // itself as its name.
                return member == name || (is_pattern(member) && !table_named(tables, member) && matches(member, name));
            })) {
            groups.push_back(group.name);
        }
    }
    return groups;
}

}  // namespace torvane::fleet
