// The settings file: which table a run uses, what wins over what, and its
// refusals, each naming the file, the line and the key.

#include "settings_file.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "support/error_of.hpp"

using namespace torvane;
using testing_support::error_of;
namespace fs = std::filesystem;

namespace {

const std::string pin_a = "sha256//el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO89b4=";
const std::string pin_b = "sha256//aHUWbrF/wva22ZWGh9sqzFaWQXKpwmasTgoYI/VONpM=";

const std::string two_ilos = R"(# the lab
[defaults]
user = "ops"
tls_legacy = true

[ilo.web01]
url = "ilo-web01.example"
user = "web-admin"
tls_legacy = false

[ilo.web02]
url = "https://ilo-web02.example:8443/"
pinned_key = [")" + pin_a + R"(", ")" +
                             pin_b + R"("]
api = "redfish"
system = "2"
)";

const std::string paths = R"([ilo.a]
url = "a.example"
ca_file = "ca.pem"
password_file = "~/pw/a"
[ilo.b]
url = "b.example"
password_command = ["./get-password", "~/b"]
password_file = "ignored"
[ilo.c]
url = "c.example"
password_command = ["~/bin/pw"]
[ilo.d]
url = "d.example"
password_command = ["pass", "show", "ilo/d"]
)";

// `part` repeated `count` times, joined by dots.
std::string dotted(const std::string& part, int count) {
    std::string key = part;
    for (int i = 1; i < count; ++i) key += "." + part;
    return key;
}

const std::string dots = std::string(40, '.');

struct Row {
    std::string name;
    std::optional<std::string> file;  // the settings file's text; nullopt for none
    std::map<std::string, std::string> env{};
    std::optional<std::string> ilo{};  // --ilo
    std::string error{};               // the start of the message ("{file}" for the file's path); "" for none
    std::function<void(const Settings&)> check{};
    mode_t file_mode = 0600, directory_mode = 0700;
    bool home = true;  // HOME set
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string replaced(std::string text, const std::string& name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
    return text;
}

// Each row in a directory of its own: XDG_CONFIG_HOME/torvane/config, and
// HOME beside it.
class SettingsFileTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        top_ = fs::path(testing::TempDir()) / ("settings-file-" + std::to_string(::getpid()));
        fs::remove_all(top_);
        fs::create_directories(top_ / "config" / "torvane");
        fs::create_directories(top_ / "home");
        ::chmod(top_.c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(top_); }
    fs::path top_;
};

TEST_P(SettingsFileTest, TakesWhatWinsOrSaysWhereItIsWrong) {
    const Row& row = GetParam();
    const fs::path directory = top_ / "config" / "torvane";
    const std::string path = (directory / "config").string();
    if (row.file) {
        std::ofstream(path) << *row.file;
        ::chmod(path.c_str(), row.file_mode);
    }
    fs::copy_file(std::string(CERT_DIR) + "/ca.pem", directory / "ca.pem");
    ::chmod(directory.c_str(), row.directory_mode);
    std::map<std::string, std::string> env = row.env;
    env["XDG_CONFIG_HOME"] = (top_ / "config").string();
    if (row.home) {
        env["HOME"] = (top_ / "home").string();
    }
    const Lookup lookup = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional(found->second);
    };
    ASSERT_EQ(settings_file_path(lookup), path);

    std::optional<Settings> settings;
    const std::string message = error_of([&] { settings = take_settings(lookup, row.ilo, path); });
    if (!row.error.empty()) {
        EXPECT_EQ(message.rfind(replaced(replaced(row.error, "{file}", path), "{dir}", directory.string()), 0), 0u)
            << message;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << "a value of the file is never shown";
        return;
    }
    ASSERT_TRUE(settings) << message;
    row.check(*settings);
}

const auto address = [](const std::string& url, const std::string& ilo = "") {
    return [url, ilo](const Settings& settings) {
        EXPECT_EQ(settings.url, url);
        EXPECT_EQ(settings.ilo, ilo);
    };
};

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsFileTest,
    ::testing::Values(
        // Without a file, every run is as it always was.
        Row{.name = "no_file",
            .file = std::nullopt,
            .env = {{"ILO_URL", "ilo.example"}},
            .check = address("https://ilo.example")},
        Row{.name = "no_file_with_ilo",
            .file = std::nullopt,
            .ilo = "web01",
            .error = "--ilo web01: there is no settings file {file}; nothing was sent"},
        // Choosing a table.
        Row{.name = "ilo_option",
            .file = two_ilos,
            .ilo = "web01",
            .check = address("https://ilo-web01.example", "web01")},
        Row{.name = "ilo_url_names_a_table",
            .file = two_ilos,
            .env = {{"ILO_URL", "web02"}},
            .check = address("https://ilo-web02.example:8443", "web02")},
        Row{.name = "ilo_url_names_no_table",
            .file = two_ilos,
            .env = {{"ILO_URL", "web03"}},
            .check = address("https://web03")},
        Row{.name = "ilo_option_and_ilo_url_agree",
            .file = two_ilos,
            .env = {{"ILO_URL", "https://ilo-web01.example:443"}},
            .ilo = "web01",
            .check = address("https://ilo-web01.example", "web01")},
        Row{.name = "ilo_option_and_another_ilo_url",
            .file = two_ilos,
            .env = {{"ILO_URL", "ilo-web02.example"}},
            .ilo = "web01",
            .error = "--ilo web01 and ILO_URL (set in the environment) name different iLOs"},
        Row{.name = "unknown_name",
            .file = two_ilos,
            .ilo = "web03",
            .error = "--ilo web03: {file} has no [ilo.web03] table (its iLOs are web01, web02); nothing was sent"},
        Row{.name = "no_ilo_url_nor_name",
            .file = two_ilos,
            .error = "ILO_URL is not set; set it to the iLO's address, e.g. https://ilo.example, or name one of "
                     "{file}'s iLOs with --ilo NAME (its iLOs are web01, web02)"},
        // What wins: the environment, the iLO's table, [defaults], the default.
        Row{.name = "table_over_defaults",
            .file = two_ilos,
            .ilo = "web01",
            .check =
                [](const Settings& s) {
                    EXPECT_EQ(s.user, "web-admin");
                    EXPECT_EQ(s.user_source.rfind("user (", 0), 0u) << s.user_source;
                    EXPECT_TRUE(s.user_source.ends_with("/config line 8)")) << s.user_source;
                    EXPECT_FALSE(s.tls_legacy) << "the table's false over [defaults]' true";
                    EXPECT_EQ(s.api, Api::json);
                    EXPECT_TRUE(s.pinned_keys.empty());
                }},
        Row{.name = "defaults_over_built_in",
            .file = two_ilos,
            .ilo = "web02",
            .check =
                [](const Settings& s) {
                    EXPECT_EQ(s.user, "ops");
                    EXPECT_EQ(s.user_source.rfind("user of [defaults] (", 0), 0u) << s.user_source;
                    EXPECT_TRUE(s.user_source.ends_with("/config line 3)")) << s.user_source;
                    EXPECT_TRUE(s.tls_legacy);
                    EXPECT_EQ(s.pinned_keys, (std::vector<std::string>{pin_a, pin_b}));
                    EXPECT_EQ(s.api, Api::redfish);
                    EXPECT_EQ(s.system, "2");
                }},
        Row{.name = "environment_over_table",
            .file = two_ilos,
            .env = {{"ILO_USER", "me"}, {"ILO_PINNED_KEY", pin_b}, {"ILO_API", "json"}, {"ILO_TLS_LEGACY", ""}},
            .ilo = "web02",
            .check =
                [](const Settings& s) {
                    EXPECT_EQ(s.user, "me");
                    EXPECT_EQ(s.user_source, "ILO_USER");
                    EXPECT_EQ(s.pinned_keys, std::vector<std::string>{pin_b});
                    EXPECT_EQ(s.pinned_keys_source, "ILO_PINNED_KEY");
                    EXPECT_EQ(s.api, Api::json);
                    EXPECT_TRUE(s.tls_legacy) << "an empty variable counts as unset";
                }},
        Row{.name = "defaults_for_a_run_by_address",
            .file = two_ilos,
            .env = {{"ILO_URL", "https://other.example"}},
            .check = [](const Settings& s) { EXPECT_EQ(s.user, "ops"); }},
        // Paths: ~ is HOME, a relative one is in the file's directory; a
        // program without a slash is left to PATH.
        Row{.name = "paths",
            .file = paths,
            .env = {{"ILO_URL", "a"}},
            .check =
                [](const Settings& s) {
                    EXPECT_NE(s.ca_certificates.find("BEGIN CERTIFICATE"), std::string::npos) << "read beside it";
                    EXPECT_EQ(s.password_file.substr(s.password_file.size() - 10), "/home/pw/a");
                    EXPECT_TRUE(s.password_command.empty());
                    EXPECT_TRUE(s.password_to_ask) << "described, not read: the run reads it once the iLO is checked";
                    EXPECT_EQ(s.password_source.rfind("password_file (", 0), 0u) << s.password_source;
                }},
        Row{.name = "paths_of_programs",
            .file = paths,
            .env = {{"ILO_URL", "b"}},
            .check =
                [](const Settings& s) {
                    ASSERT_EQ(s.password_command.size(), 2u);
                    EXPECT_TRUE(s.password_command[0].ends_with("/config/torvane/./get-password"))
                        << s.password_command[0];
                    EXPECT_EQ(s.password_command[1], "~/b") << "arguments are the program's";
                    EXPECT_TRUE(s.password_file.empty()) << "the command first";
                }},
        Row{.name = "paths_of_programs_at_home",
            .file = paths,
            .env = {{"ILO_URL", "c"}},
            .check =
                [](const Settings& s) {
                    EXPECT_TRUE(s.password_command.at(0).ends_with("/home/bin/pw")) << s.password_command[0];
                }},
        Row{.name = "programs_from_path",
            .file = paths,
            .env = {{"ILO_URL", "d"}},
            .check =
                [](const Settings& s) {
                    EXPECT_EQ(s.password_command, (std::vector<std::string>{"pass", "show", "ilo/d"}));
                }},
        // The iLO's own password source over [defaults]' whatever its kind;
        // ILO_PASSWORD over both.
        Row{.name = "password_source_of_the_table",
            .file = "[defaults]\npassword_command = [\"pass\"]\n[ilo.a]\nurl = \"a\"\npassword_file = \"/pw\"\n",
            .ilo = "a",
            .check =
                [](const Settings& s) {
                    EXPECT_EQ(s.password_file, "/pw");
                    EXPECT_TRUE(s.password_command.empty());
                }},
        Row{.name = "password_source_of_defaults",
            .file = "[defaults]\npassword_command = [\"pass\"]\n[ilo.a]\nurl = \"a\"\n",
            .ilo = "a",
            .check =
                [](const Settings& s) {
                    EXPECT_EQ(s.password_command, std::vector<std::string>{"pass"});
                    EXPECT_EQ(s.password_source.rfind("password_command of [defaults] (", 0), 0u) << s.password_source;
                    EXPECT_TRUE(s.password_source.ends_with("/config line 2)")) << s.password_source;
                    EXPECT_EQ(s.user_source, "the default");
                }},
        Row{.name = "password_from_the_environment",
            .file = "[defaults]\npassword_command = [\"pass\"]\n[ilo.a]\nurl = \"a\"\n",
            .env = {{"ILO_PASSWORD", ""}},
            .ilo = "a",
            .check =
                [](const Settings& s) {
                    EXPECT_TRUE(s.password_command.empty());
                    EXPECT_EQ(s.password, "") << "set, even empty, it wins";
                    EXPECT_FALSE(s.password_to_ask);
                }},
        // An ILO_PASSWORD left from another iLO never goes to one whose
        // table names its own source; ILO_URL=NAME sets both in one place.
        Row{.name = "ilo_option_with_its_own_password_command_and_ilo_password",
            .file = "[ilo.a]\nurl = \"a\"\n[ilo.b]\nurl = \"b\"\npassword_command = [\"pass\", \"b\"]\n",
            .env = {{"ILO_PASSWORD", "hunter2"}},
            .ilo = "b",
            .error = "--ilo b names its own password source, password_command ({file} line 5), and ILO_PASSWORD is "
                     "set in the environment (left from another iLO?); unset ILO_PASSWORD, or leave out --ilo; "
                     "nothing was sent"},
        Row{.name = "ilo_option_with_its_own_password_file_and_an_empty_ilo_password",
            .file = "[defaults]\npassword_command = [\"pass\"]\n[ilo.b]\nurl = \"b\"\npassword_file = \"pw\"\n",
            .env = {{"ILO_PASSWORD", ""}},
            .ilo = "b",
            .error = "--ilo b names its own password source, password_file ({file} line 5), and ILO_PASSWORD"},
        Row{.name = "ilo_url_names_a_table_with_a_password_source_and_ilo_password",
            .file = "[ilo.b]\nurl = \"b\"\npassword_file = \"pw\"\n",
            .env = {{"ILO_URL", "b"}, {"ILO_PASSWORD", "typed"}},
            .check =
                [](const Settings& s) {
                    EXPECT_EQ(s.password, "typed");
                    EXPECT_FALSE(s.password_to_ask);
                }},
        // Refusals: the file, the line, the key.
        Row{.name = "unknown_key",
            .file = "[ilo.web01]\nurl = \"a\"\npasword_file = \"hunter2\"\n",
            .ilo = "web01",
            .error = "{file} line 3: unknown key \"pasword_file\" in [ilo.web01] (the keys are url, user, api, "
                     "system, ca_file, pinned_key, tls_legacy, password_command, password_file); nothing was sent"},
        Row{.name = "unknown_key_in_a_table_not_used",
            .file = "[ilo.a]\nurl = \"a\"\n\n[ilo.b]\nurl = \"b\"\nusr = \"x\"\n",
            .ilo = "a",
            .error = "{file} line 6: unknown key \"usr\" in [ilo.b]"},
        Row{.name = "unknown_table",
            .file = "[default]\nuser = \"x\"\n",
            .env = {{"ILO_URL", "a"}},
            .error = "{file} line 1: \"default\" is not one of the file's tables, [defaults], [groups] and [ilo.NAME]"},
        Row{.name = "groups_beside_the_tables",
            .file = "[groups]\nweb = [\"web*\", \"a\"]\n\n[ilo.a]\nurl = \"a.example\"\n",
            .ilo = "a",
            .check = [](const Settings& s) { EXPECT_EQ(s.url, "https://a.example"); }},
        Row{.name = "group_not_a_list",
            .file = "[groups]\nweb = \"web*\"\n[ilo.a]\nurl = \"a\"\n",
            .ilo = "a",
            .error = "{file} line 2: the group web in [groups] must be an array of NAMEs or patterns of [ilo.NAME] "
                     "tables (it is a string)"},
        Row{.name = "group_of_groups",
            .file = "[groups]\nall = [\"a\", \"@web\"]\n[ilo.a]\nurl = \"a\"\n",
            .ilo = "a",
            .error = "{file} line 2: the group all in [groups] names iLOs, not other groups (@web)"},
        Row{.name = "wrong_type",
            .file = "[ilo.a]\nurl = \"a\"\n\ntls_legacy = \"yes\"\n",
            .ilo = "a",
            .error = "{file} line 4: tls_legacy in [ilo.a] must be true or false (it is a string)"},
        Row{.name = "password_command_as_one_string",
            .file = "[defaults]\npassword_command = \"pass show hunter2\"\n",
            .env = {{"ILO_URL", "a"}},
            .error = "{file} line 2: password_command in [defaults] must be an array of strings, the program first "
                     "(it is a string)"},
        Row{.name = "password_command_empty",
            .file = "[ilo.a]\nurl = \"a\"\npassword_command = []\n",
            .ilo = "a",
            .error = "{file} line 3: password_command in [ilo.a] must be an array of strings, the program first (it "
                     "is an empty array)"},
        Row{.name = "pins_of_another_type",
            .file = "[ilo.a]\nurl = \"a\"\npinned_key = [\"x\", 2]\n",
            .ilo = "a",
            .error = "{file} line 3: pinned_key in [ilo.a] must be a string or an array of strings (it is an array)"},
        Row{.name = "a_bad_pin_by_its_key",
            .file = "[ilo.a]\nurl = \"a\"\npinned_key = [\"" + pin_a + "\", \"hunter2\"]\n",
            .ilo = "a",
            .error = "pinned_key ({file} line 3): pin 2 is not sha256//"},
        Row{.name = "a_bad_url_by_its_key",
            .file = "[ilo.a]\nurl = \"https://admin:hunter2@a.example\"\n",
            .ilo = "a",
            .error = "url ({file} line 2) must not hold a user name or password"},
        Row{.name = "url_in_defaults",
            .file = "[defaults]\nurl = \"a\"\n",
            .env = {{"ILO_URL", "b"}},
            .error = "{file} line 2: url belongs in an [ilo.NAME] table, not in [defaults]"},
        Row{.name = "table_without_url",
            .file = "[defaults]\nuser = \"x\"\n\n[ilo.a]\nuser = \"y\"\n",
            .ilo = "a",
            .error = "{file} line 4: [ilo.a] has no url"},
        Row{.name = "syntax",
            .file = "[ilo.a]\nurl = \"a\"\nuser = \"hunter2\n",
            .ilo = "a",
            .error = "{file} line 3: not valid TOML (column "},
        // toml++ would nest a table per part and walk them by recursion.
        Row{.name = "a_key_of_200001_parts",
            .file = "[ilo.a]\nurl = \"a\"\n" + dotted("k", 200001) + " = 1\n",
            .ilo = "a",
            .error = "{file} line 3: more than 16 dots outside strings, keys nested far deeper than this file's "
                     "(ilo.NAME.key); nothing was sent"},
        Row{.name = "a_deep_table_after_strings_and_comments_of_dots",
            .file = "[ilo.a]\nurl = \"a\"  # " + dots + "\nuser = \"\"\"\n" + dots + "\\\"\"\"\n" + dots +
                    "\"\"\"\nsystem = '" + dots + "'\n[" + dotted("t", 18) + "]\n",
            .ilo = "a",
            .error = "{file} line 7: more than 16 dots"},
        Row{.name = "dots_in_strings_and_comments",
            .file = "# " + dots + "\n[ilo.\"" + dots + "\"]\nurl = \"a" + dots + "b\"\nuser = '''\n" + dots +
                    "'''\nsystem = \"\\\"" + dots + "\"\n",
            .ilo = dots,
            .check =
                [](const Settings& s) {
                    EXPECT_EQ(s.url, "https://a" + dots + "b");
                    EXPECT_EQ(s.user, dots);
                }},
        Row{.name = "key_given_twice",
            .file = "[ilo.a]\nurl = \"a\"\n\nurl = \"hunter2\"\n",
            .ilo = "a",
            .error = "{file} line 4: not valid TOML"},
        Row{.name = "tilde_without_home",
            .file = "[ilo.a]\nurl = \"a\"\npassword_file = \"~/pw\"\n",
            .ilo = "a",
            .error = "password_file ({file} line 3) starts with ~, but HOME names no directory",
            .home = false},
        // Only what nobody else could have written.
        Row{.name = "file_others_can_write",
            .file = "[ilo.a]\nurl = \"a\"\n",
            .ilo = "a",
            .error = "{file} is writable by group or others (mode 0664), so another user could change the settings; "
                     "refused, nothing was sent (chmod go-w {file}, after checking its contents)",
            .file_mode = 0664},
        // No file: its directories say nothing, as without the file at all.
        Row{.name = "no_file_in_a_folder_others_can_write",
            .file = std::nullopt,
            .env = {{"ILO_URL", "https://a.example"}},
            .check = address("https://a.example"),
            .directory_mode = 0777},
        Row{.name = "folder_others_can_write",
            .file = "[ilo.a]\nurl = \"a\"\n",
            .env = {{"ILO_URL", "https://a.example"}},
            .error = "{dir} is writable by group or others (mode 0777), so another user could change the settings in "
                     "{file}; refused, nothing was sent",
            .directory_mode = 0777}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// The example of examples/config is a settings file torvane takes.
TEST(SettingsFileExample, IsAccepted) {
    const fs::path top = fs::path(testing::TempDir()) / ("settings-example-" + std::to_string(::getpid()));
    fs::remove_all(top);
    fs::create_directories(top / "home" / ".config" / "torvane");
    ::chmod(top.c_str(), 0700);
    const fs::path directory = top / "home" / ".config" / "torvane";
    fs::copy_file(std::string(EXAMPLES_DIR) + "/config", directory / "config");
    fs::copy_file(std::string(CERT_DIR) + "/ca.pem", directory / "lab-ca.pem");
    // Only this user could have written them, whatever the umask, and
    // whatever modes the tree was unpacked with (a tarball's 0664).
    for (const fs::path& mine : {top / "home", top / "home" / ".config", directory}) {
        fs::permissions(mine, fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::permissions(directory / "config", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const Lookup lookup = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return (top / "home").string();
        return std::nullopt;
    };
    for (const char* name : {"web01", "web02", "db01", "lab-old"}) {
        const Settings settings = take_settings(lookup, name, settings_file_path(lookup));
        EXPECT_EQ(settings.ilo, name);
        EXPECT_EQ(settings.user, std::string(name) == "db01" ? "Administrator" : "ops");
        EXPECT_TRUE(settings.user_source.starts_with(std::string(name) == "db01" ? "user (" : "user of [defaults] ("))
            << name << ": " << settings.user_source;
        EXPECT_FALSE(settings.password_command.empty() && settings.password_file.empty()) << name;
    }
    fs::remove_all(top);
}

}  // namespace
