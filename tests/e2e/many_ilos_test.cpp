// An operator's many iLOs: a table of the settings file per iLO (chosen by
// --ilo NAME or by ILO_URL=NAME), its password from a command or a file that
// never shows it, and --forget-key for a key changed on purpose. The
// fixture looks for the password in every output of every run.

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "torvane_fixture.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// XDG_CONFIG_HOME of its own: torvane/config and torvane/known_ilos.
class ManyIlos : public Torvane {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        home_ = fs::path(testing::TempDir()) /
                ("many-ilos-" + std::string(test->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_ / "torvane");
        ::chmod(home_.c_str(), 0700);
        ::chmod((home_ / "torvane").c_str(), 0700);
    }
    void TearDown() override {
        Torvane::TearDown();
        fs::remove_all(home_);
    }

    fs::path file(const std::string& name) const { return home_ / "torvane" / name; }

    // The settings file: `tables` after a [defaults] and the table web01 of
    // the simulator, whose password a command prints.
    void write_config(const std::string& web01_extra = "", const std::string& tables = "") const {
        const fs::path script = file("get-password");
        std::ofstream(script) << "#!/bin/sh\necho \"asked for $TORVANE_ILO at $TORVANE_URL\" >&2\nprintf '%s\\n' '"
                              << password << "'\n";
        ::chmod(script.c_str(), 0700);
        std::ofstream(file("config")) << "[defaults]\nca_file = \"" << CERT_DIR << "/ca.pem\"\n\n[ilo.web01]\nurl = \""
                                      << url() << "\"\npassword_command = [\"./get-password\"]\n"
                                      << web01_extra << "\n"
                                      << tables;
        ::chmod(file("config").c_str(), 0600);
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(sim_->port()); }

    // A run that takes the settings from the file: no ILO_URL, ILO_PASSWORD
    // or ILO_CA_FILE of its own.
    PtyProcess::Setup from_file(std::vector<std::string> args) const {
        PtyProcess::Setup setup = setup_without_ilo_url(std::move(args));
        setup.env.erase("ILO_PASSWORD");
        setup.env.erase("ILO_CA_FILE");
        setup.env["XDG_CONFIG_HOME"] = home_.string();
        setup.terminal = false;
        return setup;
    }

    fs::path home_;
};

TEST_F(ManyIlos, ATableNamesTheIloAndItsPasswordCommand) {
    start_sim();
    write_config();
    const std::string asked = "asked for web01 at " + url() + "\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> ilo_url;
    } cases[] = {
        {"--ilo", {"--ilo", "web01", "--json", "-a", "get_boot_order"}, std::nullopt},
        {"ILO_URL=NAME", {"--json", "-a", "get_boot_order"}, "web01"},
    };
    for (const auto& c : cases) {
        auto settings = from_file(c.args);
        if (c.ilo_url) settings.env["ILO_URL"] = *c.ilo_url;
        PtyProcess& torvane = run_with(settings);
        EXPECT_EQ(torvane.wait().status, 0) << c.name << ": " << torvane.err();
        // The command's standard error is the operator's to read.
        EXPECT_EQ(torvane.err(), asked) << c.name;
        EXPECT_EQ(torvane.out().rfind(R"({"action":"get_boot_order","boot_devices":[)", 0), 0u)
            << c.name << ": " << torvane.out();
        EXPECT_TRUE(torvane.out().ends_with(R"(],"ilo":"web01"})"
                                            "\n"))
            << c.name << ": " << torvane.out();
    }
    EXPECT_EQ(count("login"), 2);
    EXPECT_EQ(count("logout"), 2);

    // By its address, the file's [defaults] still apply, and the documents
    // are as they always were.
    auto by_address = from_file({"--json", "-a", "get_boot_order"});
    by_address.env["ILO_URL"] = url();
    by_address.env["ILO_PASSWORD"] = password;
    PtyProcess& plain = run_with(by_address);
    EXPECT_EQ(plain.wait().status, 0) << plain.err();
    EXPECT_EQ(plain.out().rfind(R"({"action":"get_boot_order",)", 0), 0u) << plain.out();
    EXPECT_FALSE(json::parse(plain.out()).contains("ilo")) << plain.out();
}

// A password manager may ask for its own passphrase on the terminal: the
// command has the terminal's foreground while it runs (stty and read from
// the background would stop it), and the modes come back after.
TEST_F(ManyIlos, APasswordCommandCanAskOnTheTerminal) {
    start_sim();
    const fs::path script = file("ask");
    std::ofstream(script) << "#!/bin/sh\nstty -echo\nprintf 'passphrase: ' >&2\nread -r answer\nstty echo\n"
                             "printf '%s\\n' \"$answer\"\n";
    ::chmod(script.c_str(), 0700);
    write_config();
    std::ofstream(file("config"), std::ios::app)
        << "[ilo.asks]\nurl = \"" << url() << "\"\npassword_command = [\"" << script.string() << "\"]\n";
    auto settings = from_file({"--ilo", "asks", "-a", "get_boot_order"});
    settings.terminal = true;
    PtyProcess& torvane = run_with(settings);
    ASSERT_TRUE(torvane.expect_stderr("passphrase: ")) << torvane.err();
    torvane.type(password + enter);
    ASSERT_TRUE(confirm(torvane)) << torvane.err();
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    EXPECT_EQ(torvane.screen().find("password: "), std::string::npos) << "a password from the file is never asked";
    EXPECT_EQ(count("login"), 1);
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

// As before a typed password, the iLO is checked and the first-use
// question asked before the password command runs: a no never reaches the
// password manager.
TEST_F(ManyIlos, APasswordCommandRunsOnlyOnceTheIloIsTrusted) {
    start_sim({}, "rsa-self-signed");
    write_config();
    for (const char* answer : {"n", "y"}) {
        auto settings = from_file({"--ilo", "web01", "-a", "get_boot_order"});
        settings.terminal = true;
        PtyProcess& torvane = run_with(settings);
        ASSERT_TRUE(torvane.expect_screen(trust_question)) << torvane.err();
        EXPECT_EQ(torvane.err().find("asked for"), std::string::npos) << answer << ": the command ran first";
        torvane.type(answer + enter);
        if (answer == std::string("y")) {
            ASSERT_TRUE(confirm(torvane)) << torvane.err();
        }
        EXPECT_EQ(torvane.wait().status, answer == std::string("y") ? 0 : 1) << torvane.err();
        EXPECT_EQ(torvane.err().find("asked for") != std::string::npos, answer == std::string("y"))
            << answer << ": " << torvane.err();
    }
    EXPECT_EQ(count("login"), 1);
}

// What cannot give a password ends the run before anything is sent, its
// document naming the iLO.
TEST_F(ManyIlos, PasswordSourcesThatFailSendNothing) {
    start_sim();
    const fs::path open_file = file("open-password");
    std::ofstream(open_file) << password << "\n";
    ::chmod(open_file.c_str(), 0644);
    write_config("", "[ilo.fails]\nurl = \"" + url() + "\"\npassword_command = [\"sh\", \"-c\", \"echo " + password +
                         "; exit 5\"]\n[ilo.open]\nurl = \"" + url() + "\"\npassword_file = \"open-password\"\n");
    const struct {
        std::string ilo;
        std::string message_start;
    } cases[] = {
        {"fails", "password_command (" + file("config").string() + " line 10): sh ended with status 5"},
        {"open", "password_file (" + file("config").string() + " line 13): " + open_file.string() +
                     " is open to group or others (mode 0644)"},
        {"web03",
         "--ilo web03: " + file("config").string() + " has no [ilo.web03] table (its iLOs are fails, open, web01)"},
    };
    for (const auto& c : cases) {
        PtyProcess& torvane = run_with(from_file({"--ilo", c.ilo, "--json", "-a", "get_boot_order"}));
        EXPECT_EQ(torvane.wait().status, 1) << c.ilo;
        const json document = json::parse(torvane.out());
        EXPECT_EQ(document["ilo"], c.ilo);
        EXPECT_EQ(document["error"]["kind"], "settings") << c.ilo;
        EXPECT_EQ(document["error"]["message"].get<std::string>().rfind(c.message_start, 0), 0u) << torvane.out();
        EXPECT_EQ(torvane.err(), "torvane: error: " + document["error"]["message"].get<std::string>() + "\n");
    }
    EXPECT_EQ(sim_->connections(), 0) << "nothing was sent";
}

// After a firmware update the iLO's key changes: the refusal names
// --forget-key, which removes its line without logging in; the next run
// asks the first-use question again.
TEST_F(ManyIlos, ForgetKeyThenFirstUseAgain) {
    start_sim({}, "rsa-self-signed");
    write_config();
    const std::string key = "127.0.0.1:" + std::to_string(sim_->port());
    const std::string other = "other.example:443 " + pin_of("self-signed") + "\n";
    std::ofstream(file("known_ilos")) << other << key << " " << pin_of("rsa-self-signed") << "\n";
    ::chmod(file("known_ilos").c_str(), 0600);
    sim_->use_certificate(std::string(CERT_DIR) + "/self-signed.pem", std::string(CERT_DIR) + "/self-signed.key");

    PtyProcess& refused = run_with(from_file({"--ilo", "web01", "-a", "get_boot_order"}));
    EXPECT_EQ(refused.wait().status, 1);
    EXPECT_NE(refused.err().find("no longer has the key pinned for it in " + file("known_ilos").string() + " line 2"),
              std::string::npos)
        << refused.err();
    EXPECT_NE(refused.err().find("remove that line (torvane --forget-key does)"), std::string::npos);

    sim_->reset_counters();
    PtyProcess& json_forget = run_with(from_file({"--ilo", "web01", "--forget-key", "--json"}));
    EXPECT_EQ(json_forget.wait().status, 0) << json_forget.err();
    EXPECT_EQ(json_forget.out(), R"({"action":"forget_key","host":")" + key + R"(","removed":[{"file":")" +
                                     file("known_ilos").string() + R"(","line":2}],"ilo":"web01"})" + "\n");
    EXPECT_EQ(json_forget.err(), "");
    EXPECT_EQ(file_text(file("known_ilos")), other);
    PtyProcess& again = run_with(from_file({"--ilo", "web01", "--forget-key"}));
    EXPECT_EQ(again.wait().status, 0) << again.err();
    EXPECT_EQ(again.out(), "No line of " + file("known_ilos").string() + " names " + key + "; nothing was removed\n");
    EXPECT_EQ(sim_->connections(), 0) << "--forget-key neither logs in nor connects";
    EXPECT_EQ(again.err().find("asked for"), std::string::npos) << "nor runs the password command";

    auto first_use = from_file({"--ilo", "web01", "-a", "get_boot_order"});
    first_use.terminal = true;
    PtyProcess& asked = run_with(first_use);
    ASSERT_TRUE(asked.expect_screen(trust_question)) << asked.err();
    asked.type("y\r");
    ASSERT_TRUE(confirm(asked)) << asked.err();
    EXPECT_EQ(asked.wait().status, 0) << asked.err();
    EXPECT_EQ(file_text(file("known_ilos")), other + key + " " + pin_of("self-signed") + "\n");

    // Removed lines are told one a line; other options are refused, as it
    // logs in for nothing.
    PtyProcess& human = run_with(from_file({"--forget-key", "--ilo", "web01"}));
    EXPECT_EQ(human.wait().status, 0);
    EXPECT_EQ(human.out(), "Removed line 2 of " + file("known_ilos").string() + " (" + key + ")\n");
    PtyProcess& with_action = run_with(from_file({"--forget-key", "--ilo", "web01", "-a", "get_boot_order"}));
    EXPECT_EQ(with_action.wait().status, 2);
    EXPECT_EQ(with_action.err().rfind("torvane: error: --forget-key ends the run without logging in", 0), 0u)
        << with_action.err();
    EXPECT_EQ(file_text(file("known_ilos")), other);
}

}  // namespace
}  // namespace e2e
