#include "settings_file.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

// toml++ as the header-only library its headers make (the shared library
// Debian also ships is not linked), without the formatters it can add.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "config_directory.hpp"
#include "error.hpp"
#include "private_file.hpp"
#include "trust/known_ilos.hpp"

namespace torvane {
namespace {

enum class Type {
    text,     // a string
    path,     // a string, a path: ~ and relative ones resolved
    pins,     // a string, or an array of strings
    flag,     // a boolean
    command,  // an array of strings, the first a program
};

// The keys of a table, and the variable each one stands for ("" for the
// password sources, which have none).
struct Key {
    std::string_view name;
    Type type;
    std::string_view variable;
};

constexpr Key keys[] = {
    {"url", Type::text, "ILO_URL"},
    {"user", Type::text, "ILO_USER"},
    {"api", Type::text, "ILO_API"},
    {"system", Type::text, "ILO_SYSTEM"},
    {"ca_file", Type::path, "ILO_CA_FILE"},
    {"pinned_key", Type::pins, "ILO_PINNED_KEY"},
    {"tls_legacy", Type::flag, "ILO_TLS_LEGACY"},
    {"password_command", Type::command, ""},
    {"password_file", Type::path, ""},
};

const Key* key_named(std::string_view name) {
    for (const Key& key : keys) {
        if (key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

std::string key_names() {
    std::string names;
    for (const Key& key : keys) {
        names += (names.empty() ? "" : ", ") + std::string(key.name);
    }
    return names;
}

std::string type_name(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "a date or time";
    case toml::node_type::array: return node.as_array()->empty() ? "an empty array" : "an array";
    case toml::node_type::table: return "a table";
    case toml::node_type::none: break;
    }
    return "nothing";
}

bool is_strings(const toml::node& node) {
    const toml::array* array = node.as_array();
    return array != nullptr && array->is_homogeneous(toml::node_type::string);
}

// The dots a line may hold outside strings and comments. The file's keys
// go three deep (ilo.NAME.key); toml++ makes a table of each part of a
// dotted key and walks them by recursion, so that a key of many thousand
// parts would exhaust the stack before any check of ours.
constexpr int most_dots = 16;

// Where the string that opens at `start` ends: just past its closing
// quotes, or at the line feed of a one-line string left open. Its line
// feeds are counted in `line`.
std::size_t string_end(std::string_view text, std::size_t start, std::size_t& line) {
    const char quote = text[start];
    const std::size_t quotes = text.substr(start, 3) == std::string(3, quote) ? 3 : 1;
    const std::string_view close = text.substr(start, quotes);
    for (std::size_t i = start + quotes; i < text.size(); ++i) {
        if (text.substr(i, quotes) == close) {
            return i + quotes;
        }
        if (text[i] == '\n') {
            if (quotes == 1) {
                return i;
            }
            ++line;
        } else if (quote == '"' && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
            ++i;  // an escaped character, a quote maybe
        }
    }
    return text.size();
}

// The first line of `text` (from 1) with more than most_dots dots outside
// strings and comments; 0 when there is none. Only strings and comments are
// told apart: whatever else is wrong is the parser's to say.
std::size_t line_nested_too_deep(std::string_view text) {
    std::size_t line = 1;
    int dots = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = string_end(text, i, line) - 1;
        } else if (c == '#') {
            i = std::min(text.find('\n', i), text.size()) - 1;
        } else if (c == '\n') {
            ++line;
            dots = 0;
        } else if (c == '.' && ++dots > most_dots) {
            return line;
        }
    }
    return 0;
}

// The settings file, parsed and checked whole: every table, not only the
// one a run uses, so that a mistake shows at once.
class File {
public:
    File(std::string path, const std::string& text, std::optional<std::string> home)
        : path_(std::move(path)), home_(std::move(home)) {
        if (const std::size_t line = line_nested_too_deep(text)) {
            throw Error(at(line) + ": more than " + std::to_string(most_dots) +
                            " dots outside strings, keys nested far deeper than this file's (ilo.NAME.key); "
                            "nothing was sent",
                        ErrorKind::settings);
        }
        try {
            root_ = toml::parse(text, path_);
        } catch (const toml::parse_error& error) {
            // Its description can quote the text: the place is enough.
            throw Error(at(error.source().begin.line) + ": not valid TOML (column " +
                            std::to_string(error.source().begin.column) + "); nothing was sent",
                        ErrorKind::settings);
        }
        for (const auto& [name, node] : root_) {
            if (name == "defaults" && node.is_table()) {
                defaults_ = node.as_table();
                check(*defaults_, "[defaults]");
            } else if (name == "groups" && node.is_table()) {
                groups_ = node.as_table();
                check_groups(*groups_);
            } else if (name == "ilo" && node.is_table()) {
                for (const auto& [ilo, table] : *node.as_table()) {
                    if (!table.is_table()) {
                        throw Error(at(ilo) + ": ilo." + std::string(ilo.str()) + " must be a table, [ilo." +
                                        std::string(ilo.str()) + "]; nothing was sent",
                                    ErrorKind::settings);
                    }
                    ilos_.emplace_back(ilo.str(), table.as_table());
                    check(*table.as_table(), "[ilo." + std::string(ilo.str()) + "]");
                }
            } else {
                throw Error(
                    at(name) + ": \"" + std::string(name.str()) +
                        "\" is not one of the file's tables, [defaults], [groups] and [ilo.NAME]; nothing was sent",
                    ErrorKind::settings);
            }
        }
    }

    const std::string& path() const { return path_; }
    const toml::table* defaults() const { return defaults_; }
    const toml::table* groups() const { return groups_; }
    const std::vector<std::pair<std::string, const toml::table*>>& ilos() const { return ilos_; }

    // The table of the iLO `name`; nullptr when there is none.
    const toml::table* ilo(const std::string& name) const {
        for (const auto& [ilo, table] : ilos_) {
            if (ilo == name) {
                return table;
            }
        }
        return nullptr;
    }

    // Its NAMEs, as a message lists them.
    std::string names() const {
        std::string names;
        for (const auto& [ilo, table] : ilos_) {
            names += (names.empty() ? "" : ", ") + ilo;
        }
        return names.empty() ? "it has no [ilo.NAME] table" : "its iLOs are " + names;
    }

    // "PATH line N", as every message of the file begins.
    std::string at(std::size_t line) const { return path_ + " line " + std::to_string(line); }
    std::string at(const toml::key& key) const { return at(key.source().begin.line); }
    std::string at(const toml::node& node) const { return at(node.source().begin.line); }

    // How messages name a key's value: "user (PATH line N)", or "user of
    // [defaults] (PATH line N)" for one that applies to every iLO.
    std::string source(std::string_view key, const toml::node& node) const {
        const bool of_defaults = defaults_ != nullptr && defaults_->get(key) == &node;
        return std::string(key) + (of_defaults ? " of [defaults]" : "") + " (" + at(node) + ")";
    }

    // A path of the file as it means it: ~ at the start is the home
    // directory, a relative one is in the file's own directory.
    std::string resolved(const std::string& path, std::string_view key, const toml::node& node) const {
        if (path == "~" || path.starts_with("~/")) {
            if (!home_ || !home_->starts_with('/')) {
                throw Error(source(key, node) + " starts with ~, but HOME names no directory; nothing was sent",
                            ErrorKind::settings);
            }
            return *home_ + path.substr(1);
        }
        if (path.starts_with('/') || path.empty()) {
            return path;
        }
        return path_.substr(0, path_.rfind('/') + 1) + path;
    }

private:
    // Each group a list of NAMEs or patterns of iLOs (not of groups).
    void check_groups(const toml::table& groups) const {
        for (const auto& [group, node] : groups) {
            const toml::array* members = node.as_array();
            if (members == nullptr || members->empty() || !members->is_homogeneous(toml::node_type::string)) {
                throw Error(at(node) + ": the group " + std::string(group.str()) +
                                " in [groups] must be an array of NAMEs or patterns of [ilo.NAME] tables (it is " +
                                type_name(node) + "); nothing was sent",
                            ErrorKind::settings);
            }
            for (const toml::node& member : *members) {
                if (member.value_or(std::string()).starts_with('@')) {
                    throw Error(at(member) + ": the group " + std::string(group.str()) +
                                    " in [groups] names iLOs, not other groups (" + member.value_or(std::string()) +
                                    "); nothing was sent",
                                ErrorKind::settings);
                }
            }
        }
    }

    // Every key known and of its type.
    void check(const toml::table& table, const std::string& name) const {
        for (const auto& [key_name, node] : table) {
            const Key* key = key_named(key_name.str());
            if (key == nullptr) {
                throw Error(at(key_name) + ": unknown key \"" + std::string(key_name.str()) + "\" in " + name +
                                " (the keys are " + key_names() + "); nothing was sent",
                            ErrorKind::settings);
            }
            if (key->name == "url" && &table == defaults_) {
                throw Error(at(key_name) + ": url belongs in an [ilo.NAME] table, not in [defaults]; nothing was sent",
                            ErrorKind::settings);
            }
            const bool fits = key->type == Type::flag      ? node.is_boolean()
                              : key->type == Type::pins    ? node.is_string() || is_strings(node)
                              : key->type == Type::command ? is_strings(node) && !node.as_array()->empty()
                                                           : node.is_string();
            if (!fits) {
                const std::string wanted = key->type == Type::flag      ? "true or false"
                                           : key->type == Type::pins    ? "a string or an array of strings"
                                           : key->type == Type::command ? "an array of strings, the program first"
                                                                        : "a string";
                throw Error(at(node) + ": " + std::string(key->name) + " in " + name + " must be " + wanted +
                                " (it is " + type_name(node) + "); nothing was sent",
                            ErrorKind::settings);
            }
        }
    }

    std::string path_;
    std::optional<std::string> home_;
    toml::table root_;
    const toml::table* defaults_ = nullptr;
    const toml::table* groups_ = nullptr;
    std::vector<std::pair<std::string, const toml::table*>> ilos_;
};

// The settings file beneath the environment: the iLO's table, then
// [defaults].
class Layers {
public:
    Layers(const Lookup& environment, const File& file, const toml::table* ilo)
        : environment_(environment), file_(file), tables_{ilo, file.defaults()} {}

    // A setting by its variable's name: the environment's where it is set
    // and not empty (ILO_PASSWORD even empty), else the first table's that
    // has it.
    std::optional<Given> operator()(const std::string& variable) const {
        const auto set = environment_(variable);
        if (set && (!set->empty() || variable == "ILO_PASSWORD")) {
            return Given{*set, variable};
        }
        for (const Key& key : keys) {
            if (key.variable != variable) {
                continue;
            }
            for (const toml::table* table : tables_) {
                if (const toml::node* node = table != nullptr ? table->get(key.name) : nullptr) {
                    return given(key, *node);
                }
            }
        }
        return set ? std::optional(Given{*set, variable}) : std::nullopt;
    }

    // The table that decides the password's source: the iLO's own when it
    // names one, else [defaults]; nullptr when neither does.
    const toml::table* password_table() const {
        for (const toml::table* table : tables_) {
            if (table != nullptr && (table->contains("password_command") || table->contains("password_file"))) {
                return table;
            }
        }
        return nullptr;
    }

private:
    std::optional<Given> given(const Key& key, const toml::node& node) const {
        const std::string source = file_.source(key.name, node);
        switch (key.type) {
        case Type::flag:
            // false is the built-in default: nothing to set.
            return node.value_or(false) ? std::optional(Given{"1", source}) : std::nullopt;
        case Type::pins:
            if (const toml::array* pins = node.as_array()) {
                std::string joined;
                for (const toml::node& pin : *pins) {
                    joined += joined.empty() ? "" : ";";
                    joined += pin.value_or(std::string());
                }
                return Given{joined, source};
            }
            return Given{node.value_or(std::string()), source};
        case Type::path: return Given{file_.resolved(node.value_or(std::string()), key.name, node), source};
        case Type::text:
        case Type::command: break;
        }
        return Given{node.value_or(std::string()), source};
    }

    const Lookup& environment_;
    const File& file_;
    const toml::table* tables_[2];
};

// The password's source from the file, when ILO_PASSWORD leaves it one:
// described, not yet run or read.
void take_password_source(Settings& settings, const File& file, const toml::table* table) {
    if (table == nullptr) {
        return;
    }
    if (const toml::node* command = table->get("password_command")) {
        for (const toml::node& word : *command->as_array()) {
            settings.password_command.push_back(word.value_or(std::string()));
        }
        std::string& program = settings.password_command.front();
        if (program.find('/') != std::string::npos) {
            program = file.resolved(program, "password_command", *command);
        }
        settings.password_source = file.source("password_command", *command);
    } else {
        const toml::node& path = *table->get("password_file");
        settings.password_file = file.resolved(path.value_or(std::string()), "password_file", path);
        settings.password_source = file.source("password_file", path);
    }
}

// --ilo NAME and an ILO_URL that names another iLO: refused, rather than
// reaching one of them while the operator meant the other.
void refuse_two_ilos(const Lookup& environment, const std::string& name, const toml::table& table) {
    const auto url = environment("ILO_URL");
    if (!url || url->empty() || *url == name) {
        return;
    }
    try {
        if (trust::host_port(ilo_address(*url)) ==
            trust::host_port(ilo_address(table["url"].value_or(std::string())))) {
            return;
        }
    } catch (const Error&) {
        // Not an address that matches.
    }
    throw Error("--ilo " + name +
                    " and ILO_URL (set in the environment) name different iLOs; unset ILO_URL, or "
                    "leave out --ilo; nothing was sent",
                ErrorKind::settings);
}

// --ilo NAME whose table names its own password source, and an
// ILO_PASSWORD in the environment (left from another iLO, perhaps):
// refused, rather than send one iLO's password to another. A source of
// [defaults] yields to ILO_PASSWORD, as every setting of the file does.
void refuse_two_passwords(const Lookup& environment, const std::string& name, const File& file,
                          const toml::table& table) {
    if (!environment("ILO_PASSWORD")) {
        return;
    }
    for (const char* key : {"password_command", "password_file"}) {
        if (const toml::node* node = table.get(key)) {
            throw Error("--ilo " + name + " names its own password source, " + file.source(key, *node) +
                            ", and ILO_PASSWORD is set in the environment (left from another iLO?); unset "
                            "ILO_PASSWORD, or leave out --ilo; nothing was sent",
                        ErrorKind::settings);
        }
    }
}

}  // namespace

std::string settings_file_path(const Lookup& lookup) {
    const std::string directory = config_directory(lookup);
    return directory.empty() ? "" : directory + "/config";
}

Settings take_settings(const Lookup& environment, const std::optional<std::string>& ilo, const std::string& path) {
    const auto text = path.empty() ? std::nullopt : private_file::read(path, {"the settings", ErrorKind::settings});
    if (!text) {
        if (ilo) {
            throw Error("--ilo " + *ilo + ": there is no settings file" +
                            (path.empty() ? " (neither XDG_CONFIG_HOME nor HOME names a directory)" : " " + path) +
                            "; nothing was sent",
                        ErrorKind::settings);
        }
        return take_settings(environment);
    }
    const File file(path, *text, environment("HOME"));

    // --ilo NAME, or ILO_URL where it names a table (as ssh takes a Host
    // alias where a host name goes).
    const auto url = environment("ILO_URL");
    const std::optional<std::string> name = ilo ? ilo : url && file.ilo(*url) ? url : std::nullopt;
    const toml::table* table = name ? file.ilo(*name) : nullptr;
    if (name && table == nullptr) {
        throw Error("--ilo " + *name + ": " + file.path() + " has no [ilo." + *name + "] table (" + file.names() +
                        "); nothing was sent",
                    ErrorKind::settings);
    }
    if (table != nullptr && ilo) {
        refuse_two_ilos(environment, *name, *table);
        refuse_two_passwords(environment, *name, file, *table);
    }
    if (table != nullptr && !table->contains("url")) {
        throw Error(file.at(*table) + ": [ilo." + *name + "] has no url; nothing was sent", ErrorKind::settings);
    }
    if (table == nullptr && !url) {
        throw Error("ILO_URL is not set; set it to the iLO's address, e.g. https://ilo.example, or name one of " +
                        file.path() + "'s iLOs with --ilo NAME (" + file.names() + ")",
                    ErrorKind::settings);
    }

    const Layers layers(environment, file, table);
    // The table's url, where a table names the iLO: ILO_URL is its NAME.
    Settings settings = take_settings_from([&](const std::string& variable) -> std::optional<Given> {
        if (variable == "ILO_URL" && table != nullptr) {
            return Given{table->get("url")->value_or(std::string()), file.source("url", *table->get("url"))};
        }
        return layers(variable);
    });
    settings.ilo = name.value_or("");
    if (settings.password_to_ask) {
        take_password_source(settings, file, layers.password_table());
    }
    return settings;
}

std::optional<IloTables> ilo_tables(const Lookup& environment, const std::string& path) {
    const auto text = path.empty() ? std::nullopt : private_file::read(path, {"the settings", ErrorKind::settings});
    if (!text) {
        return std::nullopt;
    }
    const File file(path, *text, environment("HOME"));
    const toml::table* defaults = file.defaults();
    const bool default_source = defaults != nullptr &&
                                (defaults->contains("password_command") || defaults->contains("password_file"));
    IloTables tables{.path = path, .ilos = {}, .groups = {}};
    for (const auto& [name, table] : file.ilos()) {
        const bool own_source = table->contains("password_command") || table->contains("password_file");
        const toml::node* api = table->contains("api") ? table->get("api") : defaults ? defaults->get("api") : nullptr;
        tables.ilos.push_back({.name = name,
                               .url = (*table)["url"].value_or(std::string()),
                               .api = api != nullptr ? api->value_or(std::string()) : "",
                               .own_password_source = own_source,
                               .password_source = own_source || default_source});
    }
    if (const toml::table* groups = file.groups()) {
        for (const auto& [name, members] : *groups) {
            IloGroup& group = tables.groups.emplace_back(IloGroup{std::string(name.str()), {}});
            for (const toml::node& member : *members.as_array()) {
                group.members.push_back(member.value_or(std::string()));
            }
        }
    }
    return tables;
}

}  // namespace torvane
