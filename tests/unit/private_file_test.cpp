// One rule for a file only this user could have written, kept by all three
// of them: the known iLOs' file, the settings file and a password file. Each
// refusal names the place at fault, what it is on the way to, and the fix.

#include "private_file.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "password_source.hpp"
#include "settings_file.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"
#include "trust/known_ilos.hpp"

using namespace torvane;
using testing_support::error_of;
namespace fs = std::filesystem;

namespace {

// An account that is neither this one nor root.
constexpr uid_t nobody = 65534;

// One of the three files: what it holds, a text it takes, and its reading,
// whose message is "(no error)" when it takes the file.
struct Reader {
    const char* name;
    std::string holds;
    std::string text;
    std::function<std::string(const std::string& path)> read;
    std::string prefix = "";  // what its refusals begin with
};

const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        {"known_ilos", "the trusted keys", "ilo.example:443 sha256//el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO89b4=\n",
         [](const std::string& path) { return error_of([&] { trust::look_up(path, "ilo.example:443"); }); }},
        {"settings file", "the settings", "[ilo.a]\nurl = \"a.example\"\n",
         [](const std::string& path) {
             return error_of([&] { take_settings([](const std::string&) { return std::nullopt; }, "a", path); });
         }},
        {"password_file", "the password", "pw\n",
         [](const std::string& path) {
             return error_of([&] { password_source::from_file(path, "password_file (config line 3)"); });
         },
         "password_file (config line 3): "},
    };
    return all;
}

// Where a file is put, and what is wrong on the way to it. `file` is the
// path the reader is given, from `home`; `fault` makes the fault.
struct Row {
    const char* name;
    std::string file;
    std::function<void(const fs::path& home)> fault;
    // The refusal's start: "{file}" the path given, "{home}" the home,
    // "{holds}" the reader's; "" for none.
    std::string message;
    std::optional<std::string> of_a_secret = std::nullopt;  // the password file's, where it differs
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string replaced(std::string text, const std::string& name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
    return text;
}

class PrivateFile : public ::testing::TestWithParam<Row> {};

// The file is written at home/dir/file (each directory 0700, home two levels
// below the shared temporary directory) before the row's fault.
TEST_P(PrivateFile, EveryFileKeepsTheRule) {
    const Row& row = GetParam();
    for (const Reader& reader : readers()) {
        const testing_support::ScratchDir top;
        ::chmod(top.path().c_str(), 0755);
        const fs::path home = top.path() / "home";
        fs::create_directories(home / "dir");
        ::chmod(home.c_str(), 0700);
        ::chmod((home / "dir").c_str(), 0700);
        std::ofstream(home / "dir" / "file") << reader.text;
        ::chmod((home / "dir" / "file").c_str(), 0600);
        row.fault(home);

        const std::string file = (home / row.file).string();
        const std::string message = reader.read(file);
        const bool secret = reader.holds == "the password";
        const std::string start = secret && row.of_a_secret ? *row.of_a_secret : row.message;
        const std::string wanted = start.empty() ? "(no error)"
                                                 : reader.prefix + replaced(replaced(replaced(start, "{file}", file),
                                                                                     "{home}", home.string()),
                                                                            "{holds}", reader.holds);
        EXPECT_EQ(message.substr(0, wanted.size()), wanted) << reader.name;
        if (!start.empty()) {
            EXPECT_NE(message.find(", so another user could " +
                                   std::string(secret && row.of_a_secret ? "read " : "change ") + reader.holds),
                      std::string::npos)
                << reader.name << ": " << message;
        }
    }
}

const auto mode = [](const char* path, mode_t mode) {
    return [=](const fs::path& home) { ::chmod((home / path).c_str(), mode); };
};

INSTANTIATE_TEST_SUITE_P(
    Rows, PrivateFile,
    ::testing::Values(
        Row{"private", "dir/file", [](const fs::path&) {}, ""},
        Row{"read_only", "dir/file", mode("dir/file", 0400), ""},
        // A password is for nobody else to read either.
        Row{"readable_by_group", "dir/file", mode("dir/file", 0640), "",
            "{file} is open to group or others (mode 0640), so another user could read the password; refused, "
            "nothing was sent (chmod go-rwx {file})"},
        Row{"file_writable_by_group", "dir/file", mode("dir/file", 0620),
            "{file} is writable by group or others (mode 0620), so another user could change {holds}; refused, "
            "nothing was sent (chmod go-w {file}, after checking its contents)",
            "{file} is open to group or others (mode 0620)"},
        Row{"file_of_another_user", "dir/file",
            [](const fs::path& home) { ASSERT_EQ(::chown((home / "dir/file").c_str(), nobody, nobody), 0); },
            "{file} is owned by uid 65534, not by you or root"},
        // A directory on the way names the file too.
        Row{"directory_writable_by_others", "dir/file", mode("dir", 0777),
            "{home}/dir is writable by group or others (mode 0777), so another user could change {holds} in {file}; "
            "refused, nothing was sent (chmod go-w {home}/dir, after checking its contents)"},
        Row{"parent_writable_by_group", "dir/file", mode("", 0770),
            "{home} is writable by group or others (mode 0770)"},
        // Others may add to a sticky directory, never rename or remove
        // this user's entries: a private directory in it is as safe.
        Row{"parent_sticky_as_tmp", "dir/file", mode("", 01777), ""},
        Row{"directory_sticky_as_tmp", "dir/file", mode("dir", 01777), ""},
        // Reached through a link: the link's owner, and where the link lies.
        Row{"link_of_another_user", "link",
            [](const fs::path& home) {
                fs::create_symlink(home / "dir/file", home / "link");
                ASSERT_EQ(::lchown((home / "link").c_str(), nobody, nobody), 0);
            },
            "{file} is owned by uid 65534, not by you or root, so another user could change {holds}; refused, "
            "nothing was sent (chown -h "},
        Row{"link_in_an_open_directory", "dir/link",
            [](const fs::path& home) {
                fs::create_directories(home / "open");
                fs::create_symlink(home / "dir/file", home / "open/hop");
                ::chmod((home / "open").c_str(), 0777);
                fs::create_symlink(home / "open/hop", home / "dir/link");
            },
            "{home}/open is writable by group or others (mode 0777), so another user could change {holds} in "
            "{file}"}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
