#include "settings.hpp"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "password_source.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"

using testing_support::error_of;
using torvane::normalise_url;
using PasswordPrompt = torvane::password_source::Prompt;

namespace {

TEST(NormaliseUrl, CompletesAndTrims) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"ilo.example", "https://ilo.example"},
        {"ilo.example:8443/", "https://ilo.example:8443"},
        {"https://10.0.0.5///", "https://10.0.0.5"},
        {"HTTPS://ilo.example", "https://ilo.example"},
        {"https://[::1]:443", "https://[::1]:443"},
        {"127.0.0.1:4443", "https://127.0.0.1:4443"},
        {"https://[fe80::1%25lo]", "https://[fe80::1%25lo]"},  // the zone says which interface
        {"[fe80::1%25eth0]:8443/", "https://[fe80::1%25eth0]:8443"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_url(c.in), c.out) << c.in;
    }
}

TEST(NormaliseUrl, SaysWhatIsWrong) {
    const struct {
        std::string in, message;
    } cases[] = {
        {" https://ilo.example", "ILO_URL begins with a blank character; remove it"},
        {"\tilo.example", "ILO_URL begins with a blank character; remove it"},
        {"https://ilo.example ", "ILO_URL ends with a blank character (a space, tab or line break); remove it"},
        {"ilo.example\n", "ILO_URL ends with a blank character (a space, tab or line break); remove it"},
        {"https://ilo.example:0", "ILO_URL: the port must be a number from 1 to 65535 (or left out for 443)"},
        {"ilo.example:000", "ILO_URL: the port must be a number from 1 to 65535 (or left out for 443)"},
        {"ilo.example:65536", "ILO_URL: the port must be a number from 1 to 65535 (or left out for 443)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { normalise_url(c.in); }), c.message) << c.in;
    }
}

TEST(NormaliseUrl, RefusesWhatIsNotAnHttpsHost) {
    const std::string refused[] = {"",
                                   "/",
                                   "http://ilo.example",
                                   "ftp://ilo.example",
                                   "https://",
                                   "https://ilo.example/json",
                                   "ilo.example?x=1",
                                   "https://ilo.example#top",
                                   "two words",
                                   "https://Admin:hunter2@ilo.example"};
    for (const auto& text : refused) {
        const std::string message = error_of([&] { normalise_url(text); });
        EXPECT_NE(message, "(no error)") << "accepted " << text;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << "message repeats a password";
    }
}

struct Environment {
    std::map<std::string, std::string> values;
    std::optional<std::string> operator()(const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
};

const auto no_terminal = [](const std::string&) { return std::optional<std::string>(); };

// The settings as a run takes them, with the password where ILO_PASSWORD
// leaves it to `prompt`.
torvane::Settings take_settings(const Environment& env, const PasswordPrompt& prompt) {
    torvane::Settings settings = torvane::take_settings(env);
    torvane::password_source::take(settings, prompt);
    return settings;
}

TEST(TakeSettings, DefaultsAndPrompt) {
    const auto settings = take_settings(Environment{{{"ILO_URL", "ilo.example/"}, {"ILO_PASSWORD", "pw"}}},
                                        no_terminal);
    EXPECT_EQ(settings.url, "https://ilo.example");
    EXPECT_EQ(settings.user, "Administrator");
    EXPECT_EQ(settings.user_source, "the default");
    EXPECT_EQ(settings.password, "pw");
    EXPECT_EQ(settings.ca_certificates, "");
    EXPECT_EQ(settings.api, torvane::Api::json);
    EXPECT_EQ(settings.system, "");
    const auto redfish = take_settings(
        Environment{{{"ILO_URL", "bmc.example"}, {"ILO_PASSWORD", "pw"}, {"ILO_API", "redfish"}, {"ILO_SYSTEM", "2"}}},
        no_terminal);
    EXPECT_EQ(redfish.api, torvane::Api::redfish);
    EXPECT_EQ(redfish.system, "2");

    std::string asked;
    const auto prompted = take_settings(Environment{{{"ILO_URL", "ilo.example"}, {"ILO_USER", "ops"}}},
                                        [&](const std::string& prompt) {
                                            asked = prompt;
                                            return std::optional<std::string>("typed");
                                        });
    EXPECT_EQ(prompted.password, "typed");
    EXPECT_EQ(prompted.user, "ops");
    EXPECT_EQ(prompted.user_source, "ILO_USER");
    EXPECT_NE(asked.find("ops@ilo.example"), std::string::npos);

    const auto empty_password = take_settings(Environment{{{"ILO_URL", "ilo.example"}, {"ILO_PASSWORD", ""}}},
                                              no_terminal);
    EXPECT_EQ(empty_password.password, "");
}

TEST(TakeSettings, FailsClearly) {
    const testing_support::ScratchDir scratch;
    const std::string not_pem = scratch / "not-pem.txt";
    std::ofstream(not_pem) << "hello\n";
    // A CA file that never ends, blocks or is no file at all ends at once.
    const std::string fifo = scratch / "ca-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = scratch / "huge.pem";
    std::ofstream(huge) << "-----BEGIN CERTIFICATE-----\n" << std::string(1 << 20, 'A');
    const auto with_ca_file = [](const std::string& path) {
        return Environment{{{"ILO_URL", "ilo.example"}, {"ILO_PASSWORD", "pw"}, {"ILO_CA_FILE", path}}};
    };
    const struct {
        Environment env;
        std::string message_part;
    } cases[] = {
        {Environment{{{"ILO_PASSWORD", "pw"}}}, "ILO_URL is not set"},
        {Environment{{{"ILO_URL", "ilo.example"}}}, "no terminal"},
        {Environment{{{"ILO_URL", "ilo.example"}, {"ILO_PASSWORD", "pw"}, {"ILO_CA_FILE", "/nonexistent.pem"}}},
         "cannot read"},
        {Environment{{{"ILO_URL", "ilo.example"}, {"ILO_PASSWORD", "pw"}, {"ILO_CA_FILE", not_pem}}},
         "no PEM certificate"},
        {with_ca_file(fifo), "ILO_CA_FILE: " + fifo + " holds no PEM certificate"},  // nobody writes it
        {with_ca_file("/dev/urandom"), "ILO_CA_FILE: /dev/urandom is not a file or a pipe"},
        {with_ca_file("/dev/zero"), "is not a file or a pipe"},
        {with_ca_file(scratch.path().string()), "is not a file or a pipe"},
        {with_ca_file(huge), "is larger than 1 MiB"},
        {Environment{{{"ILO_URL", "ilo.example"}, {"ILO_PASSWORD", "pw"}, {"ILO_PINNED_KEY", "sha256//x"}}},
         "ILO_PINNED_KEY: pin 1 is not"},
        {Environment{{{"ILO_URL", "ilo.example"}, {"ILO_PASSWORD", "pw"}, {"ILO_API", "Redfish"}}},
         "ILO_API must be json (the iLO's own JSON interface, the default) or redfish"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of([&] { take_settings(c.env, no_terminal); });
        EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    }
    std::remove(not_pem.c_str());
    std::remove(fifo.c_str());
    std::remove(huge.c_str());
}

TEST(TakeSettings, CaFileIsReadOnceAndPinsAreTaken) {
    // As a process substitution hands it over: a pipe that can be read once.
    std::ifstream ca(std::string(CERT_DIR) + "/ca.pem");
    const std::string pem(std::istreambuf_iterator<char>(ca), {});
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
    ::close(ends[1]);
    const std::string pin = "sha256//el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO89b4=";
    const auto settings = take_settings(Environment{{{"ILO_URL", "ilo.example"},
                                                     {"ILO_PASSWORD", "pw"},
                                                     {"ILO_CA_FILE", "/dev/fd/" + std::to_string(ends[0])},
                                                     {"ILO_PINNED_KEY", pin + ";" + pin}}},
                                        no_terminal);
    ::close(ends[0]);
    EXPECT_EQ(settings.ca_certificates, pem);
    EXPECT_EQ(settings.pinned_keys, (std::vector<std::string>{pin, pin}));

    // A byte-order mark that an editor put first is no part of the bundle.
    const std::string with_bom = testing::TempDir() + "/ca-with-bom.pem";
    std::ofstream(with_bom) << "\xef\xbb\xbf" << pem;
    EXPECT_EQ(take_settings(Environment{{{"ILO_URL", "x"}, {"ILO_PASSWORD", ""}, {"ILO_CA_FILE", with_bom}}},
                            no_terminal)
                  .ca_certificates,
              pem);
    std::remove(with_bom.c_str());
    EXPECT_TRUE(
        take_settings(Environment{{{"ILO_URL", "x"}, {"ILO_PASSWORD", ""}, {"ILO_PINNED_KEY", ""}}}, no_terminal)
            .pinned_keys.empty());
}

// The JSON writer's own message would quote the byte and its position.
TEST(TakeSettings, RefusesTextThatIsNotUtf8WithoutQuotingIt) {
    const std::string bad =
        "se\xff"
        "cret\xc3";
    const auto typed_bad = [&](const std::string&) { return std::optional<std::string>(bad); };
    const struct {
        Environment env;
        PasswordPrompt prompt;
        std::string message;
    } cases[] = {
        {Environment{{{"ILO_URL", "ilo.example"}, {"ILO_PASSWORD", bad}}}, no_terminal,
         "ILO_PASSWORD is not valid UTF-8, which the login needs; nothing was sent"},
        {Environment{{{"ILO_URL", "ilo.example"}}}, typed_bad,
         "the password typed is not valid UTF-8, which the login needs; nothing was sent"},
        {Environment{{{"ILO_URL", "ilo.example"}, {"ILO_USER", bad}, {"ILO_PASSWORD", "pw"}}}, typed_bad,
         "ILO_USER is not valid UTF-8, which the login needs; nothing was sent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { take_settings(c.env, c.prompt); }), c.message);
    }
    const auto fine = take_settings(
        Environment{{{"ILO_URL", "ilo.example"}, {"ILO_USER", "opérateur"}, {"ILO_PASSWORD", "pässwörd 日本"}}},
        no_terminal);
    EXPECT_EQ(fine.password, "pässwörd 日本");
}

}  // namespace
