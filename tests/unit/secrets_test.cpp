#include "secrets.hpp"

#include <gtest/gtest.h>
#include <map>

#include "display.hpp"
#include "https_session.hpp"

using torvane::without_user_info;
using torvane::display::safe_text;
using torvane::secrets::hide;

namespace {

// Every spelling of a secret that a message can carry is hidden, and
// nothing else is touched.
TEST(HideSecrets, EveryFormOfTheSecretAndNothingElse) {
    const struct {
        std::string secret, text, shown;
    } cases[] = {
        {"pa\"ss\\wo/rd", "as sent: pa\"ss\\wo/rd.", "as sent: (secret)."},
        {"pa\"ss\\wo/rd", R"j({"password":"pa\"ss\\wo\/rd"})j", R"j({"password":"(secret)"})j"},
        {"pa\"ss\\wo/rd", R"j(pa\u0022ss\u005Cwo\u002frd)j", "(secret)"},
        {"Pässwört", R"j({"p":"P\u00e4ssw\u00F6rt"})j", R"j({"p":"(secret)"})j"},
        {"Pässwört", R"j(P\u00e4sswört)j", "(secret)"},
        {"key😀key", R"j(key\ud83d\ude00key)j", "(secret)"},
        {"key😀key", R"j(key\ud83dkey)j", R"j(key\ud83dkey)j"},
        {"tab\there", "tab\there", "(secret)"},
        {"tab\there", R"j(tab\there)j", "(secret)"},
        {"tab\there", safe_text("[tab\there]", torvane::display::not_a_terminal), "[(secret)]"},
        {"rtl\u202eltr", safe_text("rtl\u202eltr", torvane::display::not_a_terminal), "(secret)"},
        // As a terminal outside a UTF-8 locale shows it: one escape a character.
        {"Pässwört😀", safe_text("[Pässwört😀]", {.terminal = true, .utf8 = false}), "[(secret)]"},
        {"rtl\u202eltr", R"j(rtl\u202Eltr)j", "(secret)"},
        {"line\nbreak", R"j(line\nbreak)j", "(secret)"},
        {"true", R"j({"enabled":true,"password":"true"})j", R"j({"enabled":(secret),"password":"(secret)"})j"},
        {"0009", "Boot0009 and 0009 twice: 00090009", "Boot(secret) and (secret) twice: (secret)(secret)"},
        {"back\\slash", R"j(back\\\\slash)j", R"j(back\\\\slash)j"},
        {"back\\slash", R"j(back\\slash)j", "(secret)"},
        {"\\\\\\\\", R"j(\\\\\\\\)j", "(secret)"},
        {"secret-pw", "secret-p", "secret-p"},
        {"secret-pw", R"j(secret-p\w)j", R"j(secret-p\w)j"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hide(c.text, {c.secret}), c.shown) << c.text;
    }
    EXPECT_EQ(hide("key and pw-1234", {"pw-1234", "key-is-longer"}), "key and (secret)");
    EXPECT_EQ(hide("no secrets kept", {}), "no secrets kept");
}

// Only what a message quotes (an iLO's answer, a library's words) is
// searched: the operator's own text stays as typed, since hiding there
// would show which part of it the password is. A short secret hides the
// whole quote: the gaps it left in ordinary words would spell it.
TEST(HiddenMessage, OnlyQuotesAreSearched) {
    using torvane::secrets::hidden;
    using torvane::secrets::quoted;
    const struct {
        std::string message;
        std::vector<std::string> secrets;
        std::string shown;
    } cases[] = {
        {"no boot device matches --device \"Generic USB Boot\"",
         {"USB"},
         "no boot device matches --device \"Generic USB Boot\""},
        {"Failed to logout " + quoted(R"({"error":"no session f00dfeed"})"),
         {"f00dfeed"},
         R"j(Failed to logout {"error":"no session (secret)"})j"},
        {"--device-id 0009: " + quoted("Boot0009"), {"0009"}, "--device-id 0009: Boot(secret)"},
        {"Failed to get token " + quoted(R"({"error":"wrong password ab1"})"), {"ab1"}, "Failed to get token (secret)"},
        {"Failed to get token " + quoted(R"({"error":"wrong password"})"),
         {"ab1", "x"},
         R"(Failed to get token {"error":"wrong password"})"},
        {"a " + quoted("b") + " c " + quoted("d f00dfeed"), {"f00dfeed"}, "a b c d (secret)"},
        // The marks within a quoted text are its own bytes: they end nothing.
        {quoted("\x1e"
                "f00dfeed\x1f"
                "f00dfeed"),
         {"f00dfeed"},
         "\\x1e(secret)\\x1f(secret)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hidden(c.message, c.secrets), c.shown) << c.shown;
    }
}

// (Not the name alone: a std::string argument would find std::quoted.)
std::string quote(std::string_view text) { return torvane::secrets::quoted(text); }

struct MessageRow {
    std::string message;
    std::vector<std::string> given, issued;
    std::string shown;
};

const std::string token = "9f8e7d6c5b4a";
const std::string session = "/redfish/v1/SessionService/Sessions/";

// The token the iLO issued is hidden wherever a message holds it, a URL's
// path most of all, marked or not; a token too short to hide in ordinary
// words hides its word.
TEST(HiddenMessage, TheIlosTokenEverywhere) {
    using torvane::secrets::url;
    const MessageRow cases[] = {
        {"the logout (" + url("https://bmc.example" + session + token) +
             ") failed: " + quote("Connection reset by peer"),
         {},
         {token},
         "the logout (https://bmc.example" + session + "(secret)) failed: Connection reset by peer"},
        {"the BMC refused the read of " + session + token + ": status 404",
         {},
         {token},
         "the BMC refused the read of " + session + "(secret): status 404"},
        {"the logout of https:\\/\\/bmc" + session + "9f8e7d\\u0036c5b4a",
         {},
         {token},
         "the logout of https:\\/\\/bmc" + session + "(secret)"},
        {"Failed to logout: " + quote("session " + token + " unknown"),
         {},
         {token},
         "Failed to logout: session (secret) unknown"},
        {"the logout (" + url("https://bmc.example" + session + "a1") + ") failed",
         {},
         {"a1"},
         "the logout (https://bmc.example(secret)) failed"},
        {"the BMC refused the read of " + session + "a1 (status 404)",
         {},
         {"a1"},
         "the BMC refused the read of (secret) (status 404)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(torvane::secrets::hidden(c.message, c.given, c.issued), c.shown) << c.shown;
    }
}

// The password only where a message quotes the iLO, a library or a path:
// never in the program's own words or in the address the operator gave,
// where hiding it would tell what it is.
TEST(HiddenMessage, ThePasswordInQuotesAndPathsOnly) {
    using torvane::secrets::url;
    const MessageRow cases[] = {
        {"the login (" + url("https://bmc.example/redfish/v1/S3cr3t-pw/x") + ") failed",
         {"S3cr3t-pw"},
         {},
         "the login (https://bmc.example/redfish/v1/(secret)/x) failed"},
        {"the login (" + url("https://web01.example/json/login_session") + ") failed",
         {"web01"},
         {},
         "the login (https://web01.example/json/login_session) failed"},
        {"the login was refused: a wrong user or password",
         {"password"},
         {},
         "the login was refused: a wrong user or password"},
        {"no boot device matches --device \"Generic USB Boot\"",
         {"USB Boot"},
         {token},
         "no boot device matches --device \"Generic USB Boot\""},
        {"the service read (" + url("https://bmc.example") + ") failed",
         {"bmc"},
         {},
         "the service read (https://bmc.example) failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(torvane::secrets::hidden(c.message, c.given, c.issued), c.shown) << c.shown;
    }
}

// A transport failure names the URL it failed on: where the BMC named the
// session by its token, that URL holds it.
TEST(HiddenMessage, ATransportFailureNeverShowsTheTokenInItsUrl) {
    using torvane::secrets::hidden;
    const std::string live_token = "f00dfeedcafe1234";
    torvane::HttpsSession session(torvane::PeerTrust{});
    torvane::Request request;
    request.method = torvane::Method::delete_;
    request.url = "https://127.0.0.1:1/redfish/v1/SessionService/Sessions/" + live_token;
    std::string message = "(no error)";
    try {
        session.send(request, torvane::Exchange::logout, 2'000);
    } catch (const torvane::Error& error) {
        message = error.what();
    }
    ASSERT_NE(message.find("the logout ("), std::string::npos) << message;
    for (const std::string& shown : {hidden(message, {}, {live_token}), hidden(message, {live_token})}) {
        EXPECT_EQ(shown.find(live_token), std::string::npos) << shown;
        EXPECT_NE(shown.find("/Sessions/(secret)) failed"), std::string::npos) << shown;
    }
}

TEST(WithoutUserInfo, NoUrlKeepsItsUserOrPassword) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Unsupported proxy syntax in 'http://bob:S3cr@127.0.0.1:99999'",
         "Unsupported proxy syntax in 'http://127.0.0.1:99999'"},
        {"Unsupported proxy syntax in 'bob:S3 cr@127.0.0.1:99999'", "Unsupported proxy syntax in '127.0.0.1:99999'"},
        {"Unsupported proxy scheme for 'foo://bob:S3cr@proxy:3128'", "Unsupported proxy scheme for 'foo://proxy:3128'"},
        {"syntax in 'http://bob:p@ss@[::1'", "syntax in 'http://[::1'"},
        {"proxy http://bob:pw@proxy:3128/ refused", "proxy http://proxy:3128/ refused"},
        {"Could not resolve host: ilo.example", "Could not resolve host: ilo.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_user_info(c.in), c.out) << c.in;
    }
}

// A proxy setting's user and password are secrets from the moment they are
// read: as written (up to the last '@', whatever quotes they hold) and as
// sent, percent-decoded; from each variable that libcurl reads.
TEST(ProxySecrets, UserAndPasswordAsWrittenAndAsSent) {
    using Env = std::map<std::string, std::string>;
    const struct {
        Env env;
        std::vector<std::string> secrets;
    } cases[] = {
        {{{"https_proxy", "http://alice:S3c'r et@proxy:3128"}}, {"alice", "S3c'r et"}},
        {{{"HTTPS_PROXY", "alice:p@ss\"w@proxy"}}, {"alice", "p@ss\"w"}},
        {{{"all_proxy", "socks5://al%69ce:pa%27ss@proxy"}}, {"al%69ce", "alice", "pa%27ss", "pa'ss"}},
        {{{"ALL_PROXY", "http://token@proxy"}}, {"token"}},
        {{{"https_proxy", "http://a:b@p"}, {"ALL_PROXY", "http://c:d@q"}}, {"a", "b", "c", "d"}},
        {{{"https_proxy", "http://proxy:3128"}, {"no_proxy", "x@y"}, {"http_proxy", "http://u:p@proxy"}}, {}},
        {{{"https_proxy", "http://:@proxy"}}, {}},
    };
    for (const auto& c : cases) {
        const auto lookup = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(torvane::proxy_secrets(lookup), c.secrets) << c.env.begin()->second;
    }
}

}  // namespace
