// What the run needs before it sends the password: settings and a URL that
// make sense, the password (from the environment or asked on the terminal),
// and a peer it can trust (a CA, a pinned key, a known iLO or the operator's
// yes). Nothing is sent until all hold; a refused login prints nothing, and
// no secret shows in the process arguments.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_dir.hpp"
#include "torvane_fixture.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Settings and URLs that cannot work are refused before anything is sent:
// status 1, nothing on standard output, one error naming the setting, and
// no byte of a bad value shown.
TEST_F(Torvane, SettingsAreCheckedBeforeAnythingIsSent) {
    start_sim();
    const std::string port = std::to_string(sim_->port());
    const struct {
        std::string variable;
        std::optional<std::string> value;  // nullopt removes the variable
        std::string err_part;
        std::string err_start = "torvane: error: ";
        std::vector<std::string> args = {"-a", "get_boot_order"};
    } cases[] = {
        {"ILO_URL", "", "ILO_URL is empty", "torvane: error: ILO_URL"},
        {"ILO_URL", std::nullopt, "ILO_URL is not set", "torvane: error: ", {}},
        {"ILO_URL", "/", "", "torvane: error: ILO_URL"},
        {"ILO_URL", "http://127.0.0.1", "", "torvane: error: ILO_URL"},
        {"ILO_URL", "http://127.0.0.1:" + port, "https"},
        {"ILO_URL", "https://127.0.0.1/ilo", "", "torvane: error: ILO_URL"},
        {"ILO_URL", "https://127.0.0.1:" + port + "/json", "no path"},
        {"ILO_URL", "not a url", "", "torvane: error: ILO_URL"},
        {"ILO_URL", "ftp://x", "", "torvane: error: ILO_URL"},
        {"ILO_URL", "127.0.0.1:" + port + " ", "ILO_URL ends with a blank character"},
        {"ILO_CA_FILE", "/nonexistent/ca.pem", "ILO_CA_FILE"},
        {"ILO_TLS_LEGACY", "yes", "ILO_TLS_LEGACY must be 1 (or unset)", "torvane: error: ILO_TLS_LEGACY"},
        {"ILO_TLS_LEGACY", "0", "ILO_TLS_LEGACY must be 1 (or unset)", "torvane: error: ILO_TLS_LEGACY"},
        // Not UTF-8: refused before the login, and no byte of it is shown
        // (the fixture looks for the password in every output).
        {"ILO_PASSWORD", password + "\xff", "ILO_PASSWORD is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto changed = setup(c.args);
        if (c.value) {
            changed.env[c.variable] = *c.value;
        } else {
            changed.env.erase(c.variable);
        }
        const std::string row = c.variable + (c.variable == "ILO_PASSWORD" ? "" : "=" + c.value.value_or("(unset)"));
        PtyProcess& torvane = run_with(changed);
        EXPECT_EQ(torvane.wait().status, 1) << row;
        EXPECT_EQ(torvane.out(), "") << row;
        EXPECT_EQ(torvane.err().rfind(c.err_start, 0), 0u) << row << ": " << torvane.err();
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << torvane.err();
        EXPECT_EQ(torvane.err().find('\xff'), std::string::npos);

        // Under --json the same line is the message of the error document.
        changed.args.push_back("--json");
        PtyProcess& json_run = run_with(changed);
        EXPECT_EQ(json_run.wait().status, 1) << row;
        EXPECT_EQ(json_run.err(), torvane.err()) << row;
        const std::string message = torvane.err().substr(16, torvane.err().size() - 17);
        EXPECT_EQ(json_run.out(), error_document("settings", "settings", message, false)) << row;
        EXPECT_EQ(count("login"), 0) << row;  // none so far: the first row that sent one shows
    }
}

TEST_F(Torvane, PasswordIsAskedOnTheTerminalWithoutEcho) {
    start_sim();
    auto asking = setup({"-a", "press_power_button"});
    asking.env.erase("ILO_PASSWORD");
    PtyProcess& torvane = run_with(asking);
    ASSERT_TRUE(torvane.expect_screen("password: "));
    torvane.type(password + enter);
    ASSERT_TRUE(confirm(torvane));
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    EXPECT_EQ(torvane.out(), header);
    EXPECT_FALSE(sim_->power_on());

    asking.terminal = false;
    PtyProcess& detached = run_with(asking);
    EXPECT_EQ(detached.wait().status, 1);
    EXPECT_NE(detached.err().find("ILO_PASSWORD is not set"), std::string::npos);
}

// Where the password is to be typed, the iLO's certificate is settled
// first, as ssh does with a host key: a refused iLO never costs the
// password, and a trusted one costs one handshake that sends nothing.
TEST_F(Torvane, TrustIsSettledBeforeThePasswordIsAsked) {
    const testing_support::ScratchDir scratch;
    const fs::path config_home = scratch.path() / "config";
    struct Case {
        std::string cert, keys;  // keys for the trust question, "" when none is asked
        int status;
        int connections;
    };
    // Refused: no prompt, nothing sent. Trusted on first use: the refused
    // check, the certificate's fetch, the pinned login. CA-verified: the
    // check and the login.
    for (const Case& c :
         {Case{"self-signed", "n\r", 1, 2}, Case{"self-signed", "y\r", 0, 3}, Case{"server", "", 0, 2}}) {
        start_sim({}, c.cert);
        auto asking = setup({"-a", "get_boot_order"});
        asking.env.erase("ILO_PASSWORD");
        asking.env["XDG_CONFIG_HOME"] = config_home.string();
        PtyProcess& torvane = run_with(asking);
        const std::string row = c.cert + " " + c.keys;
        if (!c.keys.empty()) {
            ASSERT_TRUE(torvane.expect_screen(trust_question)) << row << torvane.err();
            EXPECT_EQ(torvane.screen().find("password: "), std::string::npos) << row << ": asked before the question";
            torvane.type(c.keys);
        }
        if (c.status == 0) {
            ASSERT_TRUE(torvane.expect_screen("password: ")) << row << torvane.err();
            torvane.type(password + enter);
            ASSERT_TRUE(confirm(torvane)) << row << torvane.err();
        }
        EXPECT_EQ(torvane.wait().status, c.status) << row << torvane.err();
        if (c.status != 0) {
            EXPECT_EQ(torvane.screen().find("password: "), std::string::npos) << row << ": asked for a refused iLO";
        }
        EXPECT_EQ(count("login"), c.status == 0 ? 1 : 0) << row;
        EXPECT_EQ(sim_->connections(), c.connections) << row;
        fs::remove_all(config_home);
    }
}

TEST_F(Torvane, FailedLoginPrintsNothingOnStandardOutput) {
    start_sim();
    auto wrong = setup({"-a", "get_boot_order"});
    wrong.env["ILO_PASSWORD"] = "not-the-password";
    PtyProcess& torvane = run_with(wrong);
    EXPECT_EQ(torvane.wait().status, 1);
    EXPECT_EQ(torvane.out(), "");
    EXPECT_EQ(torvane.err().rfind("torvane: error: Failed to get token {", 0), 0u) << torvane.err();
    EXPECT_EQ(count("logout"), 0);
    // It says whom it tried, and where that name came from.
    wrong.env["ILO_USER"] = "ops";
    PtyProcess& named = run_with(wrong);
    EXPECT_EQ(named.wait().status, 1);
    EXPECT_TRUE(named.err().ends_with(R"( (tried as user "ops", from ILO_USER))"
                                      "\n"))
        << named.err();
}

TEST_F(Torvane, SecretsAreNotInTheProcessArguments) {
    start_sim();
    PtyProcess& torvane = run();
    ASSERT_TRUE(torvane.expect_screen(menu));
    std::ifstream file("/proc/" + std::to_string(torvane.pid()) + "/cmdline");
    std::stringstream cmdline;
    cmdline << file.rdbuf();
    EXPECT_FALSE(cmdline.str().empty());
    EXPECT_EQ(cmdline.str().find(password), std::string::npos);
    EXPECT_EQ(cmdline.str().find(sim_->session_key()), std::string::npos);
    torvane.type(escape);
    EXPECT_EQ(torvane.wait().status, 1);
}

// Without a terminal no one can be asked: a certificate that cannot be
// verified, or a CA file that cannot be used, ends the run before the login.
TEST_F(Torvane, TlsAndCertificateSettingsAreChecked) {
    const std::string certs = CERT_DIR;
    const testing_support::ScratchDir scratch;
    const std::string not_pem = scratch / "not-a-certificate.pem";
    std::ofstream(not_pem) << "just text\n";
    const std::string cut_short = scratch / "cut-short.pem";
    std::ifstream ca(certs + "/ca.pem");
    std::string ca_text(std::istreambuf_iterator<char>(ca), {});
    std::ofstream(cut_short) << ca_text.substr(0, ca_text.size() / 2) << "\n-----END CERTIFICATE-----\n";
    const struct {
        const char* name;
        std::string server_cert;  // what the simulator presents
        std::string ca_file;      // ILO_CA_FILE
        std::string err_part;
    } cases[] = {
        {"untrusted CA", "untrusted", certs + "/ca.pem",
         "set ILO_CA_FILE to the PEM file of the CA that signed it, run torvane once on a terminal to trust it on "
         "first "
         "use, or trust its key with ILO_PINNED_KEY="},
        {"signed by another CA", "server", certs + "/other-ca.pem", "certificate"},
        {"wrong host name", "wronghost", certs + "/ca.pem", "is for DNS:wrong.example, not 127.0.0.1"},
        {"expired", "expired", certs + "/ca.pem",
         "its certificate expired on 2021-01-01 00:00:00 UTC (SHA-256 fingerprint"},
        {"expired, what to do", "expired", certs + "/ca.pem",
         "; update the iLO's firmware or certificate; until then run torvane once on a terminal to trust it on first "
         "use, or trust its key with ILO_PINNED_KEY="},
        {"no host named", "no-name", certs + "/ca.pem", "is not trusted: its certificate names no host at all ("},
        {"CA file missing", "server", certs + "/missing.pem", "ILO_CA_FILE: cannot read"},
        {"CA file not PEM", "server", not_pem, "ILO_CA_FILE"},
        {"CA file cut short", "server", cut_short,
         "ILO_CA_FILE: " + cut_short + " holds a PEM certificate that cannot"},
    };
    for (const auto& c : cases) {
        start_sim({}, c.server_cert);
        // With a terminal the operator would be asked first (TrustTest).
        auto settings = no_terminal({"-a", "get_boot_order"});
        settings.env["ILO_CA_FILE"] = c.ca_file;
        PtyProcess& torvane = run_with(settings);
        EXPECT_EQ(torvane.wait().status, 1) << c.name;
        EXPECT_EQ(torvane.out(), "") << c.name;
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << c.name << ": " << torvane.err();
        EXPECT_EQ(count("login"), 0) << c.name << ": the password is never sent to an unverified peer";
    }
}

// A minimal system without the ca-certificates package has no CA bundle
// where libcurl looks: the refusal names the bundle and the package, before
// the password prompt or at the login; a pinned iLO needs no bundle.
TEST_F(Torvane, AMissingCaBundleIsNamedWithItsPackage) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    const char* bundle = curl_version_info(CURLVERSION_NOW)->cainfo;
    if (bundle == nullptr) GTEST_SKIP() << "this libcurl names no CA bundle of its own";
    // The bundle's directory hidden under an empty tmpfs, for the run only.
    const std::string directory = fs::path(bundle).parent_path().string();
    const std::string hide = "mount -t tmpfs none \"$0\" && exec \"$@\"";
    const std::string probe = "/usr/bin/unshare -m -- /bin/sh -c '" + hide + "' '" + directory +
                              "' true >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) {
        GTEST_SKIP() << "no private mount namespace here (unshare -m and a tmpfs mount failed)";
    }
    start_sim();
    const std::string missing = "torvane: error: the system's CA bundle " + std::string(bundle) +
                                " is missing: install the ca-certificates package, or set ILO_CA_FILE to the PEM "
                                "file of the CA that signed the iLO's certificate; nothing was sent\n";
    const struct {
        const char* name;
        bool terminal;  // and no ILO_PASSWORD: the iLO is checked before the prompt
        std::string pins;
        std::string err;
        int status;
    } cases[] = {
        {"before the prompt", true, "", missing, 1},
        {"at the login", false, "", missing, 1},
        {"pinned", false, pin_of("server"), "", 0},
    };
    for (const auto& c : cases) {
        auto settings = setup({"-a", "get_boot_order"});
        settings.terminal = c.terminal;
        settings.env.erase("ILO_CA_FILE");
        if (c.terminal) settings.env.erase("ILO_PASSWORD");
        if (!c.pins.empty()) settings.env["ILO_PINNED_KEY"] = c.pins;
        settings.wrapper = {"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c", hide, directory};
        PtyProcess& torvane = run_with(settings);
        EXPECT_EQ(torvane.wait().status, c.status) << c.name << ": " << torvane.err();
        EXPECT_EQ(torvane.err(), c.err) << c.name;
        EXPECT_EQ(torvane.screen().find("password: "), std::string::npos) << c.name;
    }
    EXPECT_EQ(count("login"), 1) << "the pinned run's only";
}

// Old iLOs: TLS 1.1 only, an RSA-1024 key, a SHA-1 signature. Each refusal
// names its cause and leads with the remedy; with ILO_TLS_LEGACY=1 the run
// completes with one warning line, the iLO still verified by its CA.
TEST_F(Torvane, OldIlosAreRefusedByCauseAndLegacyTlsLetsThemThrough) {
    const std::string warning =
        "torvane: warning: ILO_TLS_LEGACY=1: TLS 1.0/1.1 and weak keys and signatures are accepted for this run (the "
        "iLO is still verified)\n";
    const std::string by_certificate = "; update the iLO's firmware or certificate; until then set ILO_TLS_LEGACY=1";
    const struct {
        const char* name;
        std::string cert;
        bool tls_1_1_only;
        std::string cause;
        std::string remedy;
    } cases[] = {
        {"TLS 1.1 only", "server", true, "cannot be reached with this system's TLS settings: it offers only TLS 1.1",
         "; nothing was sent. Update the iLO's firmware"},
        {"RSA-1024 leaf", "rsa-1024", false, "its certificate's key is too small (RSA, 1024 bits)", by_certificate},
        {"SHA-1 leaf", "sha1", false, "its certificate is signed with SHA-1", by_certificate},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        config.old_tls = true;
        config.tls_1_1_only = c.tls_1_1_only;
        start_sim(config, c.cert);
        auto settings = no_terminal({"--json", "-a", "get_boot_order"});
        PtyProcess& refused = run_with(settings);
        EXPECT_EQ(refused.wait().status, 1) << c.name;
        EXPECT_NE(refused.err().find(c.cause), std::string::npos) << c.name << ": " << refused.err();
        EXPECT_NE(refused.err().find(c.remedy), std::string::npos) << c.name << ": " << refused.err();
        EXPECT_EQ(count("login"), 0) << c.name;

        settings.env["ILO_TLS_LEGACY"] = "1";
        PtyProcess& legacy = run_with(settings);
        EXPECT_EQ(legacy.wait().status, 0) << c.name << ": " << legacy.err();
        EXPECT_EQ(legacy.err(), warning) << c.name;
        EXPECT_EQ(count("login"), 1) << c.name;
        EXPECT_EQ(count("logout"), 1) << c.name;

        // Refused for its CA, and only for that: what the legacy settings
        // accepted is not named, nor are they the remedy.
        settings.env["ILO_CA_FILE"] = std::string(CERT_DIR) + "/other-ca.pem";
        PtyProcess& unverified = run_with(settings);
        EXPECT_EQ(unverified.wait().status, 1) << c.name << ": still verified";
        EXPECT_EQ(unverified.err().rfind(warning + "torvane: error: the iLO at 127.0.0.1:", 0), 0u)
            << c.name << ": " << unverified.err();
        const std::string refusal = unverified.err().substr(std::min(warning.size(), unverified.err().size()));
        EXPECT_NE(refusal.find(" is not trusted: SSL certificate problem: unable to get local issuer certificate ("),
                  std::string::npos)
            << c.name << ": " << refusal;
        for (const char* not_why : {"TLS 1.1", "too small", "SHA-1", "ILO_TLS_LEGACY"}) {
            EXPECT_EQ(refusal.find(not_why), std::string::npos) << c.name << ": " << not_why << " in " << refusal;
        }
        EXPECT_EQ(count("login"), 1) << c.name;
    }
}

// An iLO that offers only an old protocol is refused before any question,
// even where its self-signed certificate fails first: no question, no pin,
// no password prompt. Under ILO_TLS_LEGACY=1 the question comes, naming
// the certificate, and the run goes on.
TEST_F(Torvane, OldTlsIsFoundBeforeAnyQuestion) {
    const fs::path config_home = fs::path(testing::TempDir()) / ("torvane-old-" + std::to_string(::getpid()));
    fs::remove_all(config_home);
    ilosim::Config config;
    config.old_tls = true;
    config.tls_1_1_only = true;
    start_sim(config, "self-signed");
    auto typed = setup({"-a", "get_boot_order"});
    typed.env.erase("ILO_PASSWORD");
    typed.env.erase("ILO_CA_FILE");
    typed.env["XDG_CONFIG_HOME"] = config_home.string();
    PtyProcess& refused = run_with(typed);
    EXPECT_EQ(refused.wait().status, 1);
    EXPECT_EQ(refused.err().rfind("torvane: error: the iLO at 127.0.0.1:" + std::to_string(sim_->port()) +
                                      " cannot be reached with this system's TLS settings: it offers only TLS 1.1",
                                  0),
              0u)
        << refused.err();
    EXPECT_EQ(refused.screen().find(trust_question), std::string::npos) << "asked about an iLO it cannot reach";
    EXPECT_EQ(refused.screen().find("password: "), std::string::npos);
    EXPECT_FALSE(fs::exists(config_home)) << "nothing pinned";

    typed.env["ILO_TLS_LEGACY"] = "1";
    PtyProcess& legacy = run_with(typed);
    ASSERT_TRUE(legacy.expect_screen(trust_question)) << legacy.err();
    EXPECT_NE(legacy.screen().find("is not trusted: SSL certificate problem: self-signed certificate"),
              std::string::npos)
        << legacy.screen();
    EXPECT_EQ(legacy.screen().find("TLS 1.1"), std::string::npos) << legacy.screen();
    legacy.type("y\r");
    ASSERT_TRUE(legacy.expect_screen("password: ")) << legacy.err();
    legacy.type(password + enter);
    ASSERT_TRUE(confirm(legacy)) << legacy.err();
    EXPECT_EQ(legacy.wait().status, 0) << legacy.err();
    EXPECT_EQ(count("login"), 1);
    fs::remove_all(config_home);
}

// Trusting an iLO's own certificate: a pin in the environment, a pin in the
// known iLOs' file, or the operator's yes on first use. Whatever the way,
// the password goes only to a verified peer: every row checks from the
// simulator's log that no login was sent when trust was not given.

const std::string rsa = "rsa-self-signed";  // as an iLO serves out of the box

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Once the password is typed, no trust question may come: every connection
// of the run must show the key checked (or trusted on first use) before the
// prompt, besides its CA or pin. A peer that shows another one after the
// check (one that alternates keys, or an interceptor after a check that its
// CA passed) is refused as an interception: nothing sent on that
// connection, nothing pinned. The login's connection, and a later one of
// the session where each answer closes its connection, alike.
TEST_F(Torvane, OnlyTheKeyCheckedBeforeThePasswordIsAccepted) {
    const fs::path config_home = fs::path(testing::TempDir()) / ("torvane-key-" + std::to_string(::getpid()));
    const std::string certs = CERT_DIR;
    const fs::path both_cas = fs::path(testing::TempDir()) / ("both-cas-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(both_cas) << file_text(certs + "/ca.pem") << file_text(certs + "/other-ca.pem");
    const std::string at_login = "login (/json/login_session)", later = "boot-order read (/json/boot_order)";
    const struct {
        const char* name;
        std::string cert;     // what the check is shown
        std::string ca_file;  // ILO_CA_FILE; "" for none: the first use's question
        std::string swap_to;  // shown from the password prompt on, or from the menu on
        std::string refused;  // the exchange refused, and its path
        std::string shown;
    } cases[] = {
        {"first use, then another key at the login", rsa, "", "self-signed", at_login,
         "another key (" + pin_of("self-signed") + ", SHA-256 fingerprint "},
        {"CA, then a key that the CA does not vouch for", "server", certs + "/ca.pem", "self-signed", at_login,
         "a certificate that fails verification (SSL certificate problem: self-signed certificate)"},
        {"CA, then another key that the CA vouches for", "server", both_cas, "untrusted", at_login,
         "another key (" + pin_of("untrusted") + ", "},
        {"first use, then another key on a later connection", rsa, "", "self-signed", later,
         "another key (" + pin_of("self-signed") + ", "},
        {"CA, then another key on a later connection", "server", both_cas, "untrusted", later,
         "another key (" + pin_of("untrusted") + ", "},
    };
    for (const auto& c : cases) {
        fs::remove_all(config_home);
        ilosim::Config config;
        config.close_after_each_answer = true;
        start_sim(config, c.cert);
        auto typed = setup({"-a", "get_boot_order"});
        typed.env.erase("ILO_PASSWORD");
        typed.env["XDG_CONFIG_HOME"] = config_home.string();
        if (c.ca_file.empty()) {
            typed.env.erase("ILO_CA_FILE");
        } else {
            typed.env["ILO_CA_FILE"] = c.ca_file;
        }
        PtyProcess& torvane = run_with(typed);
        if (c.ca_file.empty()) {
            ASSERT_TRUE(torvane.expect_screen(trust_question)) << c.name << torvane.err();
            torvane.type("y\r");
        }
        ASSERT_TRUE(torvane.expect_screen("password: ")) << c.name << torvane.err();
        const auto swap = [&] {
            sim_->use_certificate(certs + "/" + c.swap_to + ".pem", certs + "/" + c.swap_to + ".key");
        };
        if (c.refused == at_login) swap();
        torvane.type(password + enter);
        if (c.refused == later) {
            ASSERT_TRUE(torvane.expect_screen(menu)) << c.name << torvane.err();
            swap();
            torvane.type(enter);
        }
        EXPECT_EQ(torvane.wait().status, 1) << c.name << torvane.err();
        const std::string origin = "https://127.0.0.1:" + std::to_string(sim_->port());
        const std::string exchange = std::string(c.refused).insert(c.refused.find('(') + 1, origin);
        EXPECT_EQ(torvane.err().rfind("torvane: error: the " + exchange + " was refused: the iLO showed " + c.shown, 0),
                  0u)
            << c.name << ": " << torvane.err();
        EXPECT_TRUE(torvane.err().ends_with(
            " where the key checked before the password was asked was expected; someone may be intercepting the "
            "connection, so nothing was sent on it and nothing was pinned\n"))
            << c.name << ": " << torvane.err();
        EXPECT_EQ(std::count(torvane.err().begin(), torvane.err().end(), '\n'), 1) << c.name << torvane.err();
        EXPECT_EQ(torvane.out(), c.refused == later ? header : "") << c.name;
        const std::string& screen = torvane.screen();
        EXPECT_EQ(screen.find(trust_question), screen.rfind(trust_question)) << c.name << ": asked again";
        EXPECT_EQ(count("login"), c.refused == later ? 1 : 0) << c.name << ": the password went to the other key";
        EXPECT_EQ(count("get_boot_order"), 0) << c.name;
        EXPECT_EQ(file_text(config_home / "torvane" / "known_ilos"),
                  c.ca_file.empty() ? "127.0.0.1:" + std::to_string(sim_->port()) + " " + pin_of(rsa) + "\n" : "")
            << c.name << ": only the key that the operator trusted is pinned";
    }
    fs::remove_all(config_home);
    fs::remove(both_cas);
}

struct TrustRow {
    std::string name{};
    std::string cert = rsa;  // what the simulator presents
    std::string known{};     // known_ilos before the run, "{key}" for 127.0.0.1:port; "" for none
    mode_t known_mode = 0600;
    uid_t known_owner = 0;       // of the file, when it is not this user (root, in the tests)
    bool known_by_link = false;  // known_ilos is a link to the file, kept elsewhere
    mode_t directory_mode = 0;   // of torvane/, when not the default
    bool config_home = true;     // XDG_CONFIG_HOME set; false: neither it nor HOME
    std::string swap_to{};       // the certificate the simulator presents from the run on, if any
    std::string pinned_key{};    // ILO_PINNED_KEY, if set
    bool terminal = true;
    std::string keys{};  // typed once the question shows; "" when none may show
    int status = 1;      // -1: killed by `signal`
    int signal = 0;
    std::string err_part{};       // "{pin}" for the presented key's pin, "{key}" as above
    std::string known_after{};    // known_ilos after the run, "{key}", "{pin}" as above; "-" unchanged
    bool one_connection = false;  // the normal case: one TCP connection, one TLS handshake
};

void PrintTo(const TrustRow& row, std::ostream* out) { *out << row.name; }

std::string filled(std::string text, const std::string& key, const std::string& pin) {
    for (const auto& [name, value] : {std::pair{std::string("{key}"), key}, {std::string("{pin}"), pin}}) {
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

std::vector<TrustRow> trust_rows() {
    const std::string yes_line = "{key} {pin}\n";
    const std::string rsa_line = "{key} " + pin_of(rsa) + "\n";
    std::vector<TrustRow> rows = {
        {.name = "first_use_y", .keys = "y\r", .status = 0, .known_after = yes_line},
        {.name = "first_use_yes", .keys = "Yes\r", .status = 0, .known_after = yes_line},
        {.name = "first_use_no", .keys = "n\r", .err_part = "was not trusted; nothing was sent", .known_after = ""},
        {.name = "first_use_enter", .keys = "\r", .err_part = "was not trusted", .known_after = ""},
        {.name = "first_use_yess", .keys = "yess\r", .err_part = "was not trusted", .known_after = ""},
        {.name = "first_use_escape", .keys = escape, .err_part = "was not trusted", .known_after = ""},
        {.name = "first_use_ctrl_d", .keys = "\x04", .err_part = "was not trusted", .known_after = ""},
        {.name = "first_use_ctrl_c", .keys = "\x03", .status = -1, .signal = SIGINT, .known_after = ""},
        {.name = "first_use_other_hosts_kept",
         .known = "# mine\nilo.example:443 " + pin_of("self-signed") + "\n",
         .keys = "y\r",
         .status = 0,
         .known_after = "# mine\nilo.example:443 " + pin_of("self-signed") + "\n" + yes_line},
        {.name = "no_terminal",
         .terminal = false,
         .err_part = "ILO_PINNED_KEY={pin} or the line \"{key} {pin}\" in ",
         .known_after = ""},
        {.name = "host_name_mismatch_asks",
         .cert = "wronghost",
         .keys = "n\r",
         .err_part = "was not trusted",
         .known_after = ""},
        {.name = "host_name_mismatch_no_terminal",
         .cert = "wronghost",
         .terminal = false,
         .err_part = "its certificate is for DNS:wrong.example, not 127.0.0.1",
         .known_after = ""},
        {.name = "known", .known = rsa_line, .status = 0, .known_after = "-", .one_connection = true},
        {.name = "known_key_changed",
         .known = rsa_line,
         .swap_to = "self-signed",
         .err_part = "no longer has the key pinned for it in {file} line 1 (it now shows {pin}",
         .known_after = "-"},
        {.name = "known_group_writable",
         .known = rsa_line,
         .known_mode = 0660,
         .err_part = "is writable by group or others",
         .known_after = "-"},
        {.name = "known_owned_by_another_user",
         .known = rsa_line,
         .known_owner = 65534,
         .err_part = "is owned by uid 65534, not by you or root",
         .known_after = "-"},
        {.name = "known_by_link_to_another_users_file",
         .known = rsa_line,
         .known_owner = 65534,
         .known_by_link = true,
         .err_part = "is owned by uid 65534, not by you or root",
         .known_after = "-"},
        {.name = "known_in_a_world_writable_directory",
         .known = rsa_line,
         .directory_mode = 0777,
         .err_part = "torvane is writable by group or others (mode 0777)",
         .known_after = "-"},
        {.name = "known_by_link", .known = rsa_line, .known_by_link = true, .status = 0, .known_after = "-"},
        {.name = "first_use_writes_through_a_link",
         .known = "# mine\n",
         .known_by_link = true,
         .keys = "y\r",
         .status = 0,
         .known_after = "# mine\n" + yes_line},
        {.name = "first_use_without_a_config_home",
         .config_home = false,
         .err_part = "ILO_PINNED_KEY={pin} (no known_ilos can be used",
         .known_after = ""},
        {.name = "pinned_right",
         .pinned_key = pin_of("server") + ";" + pin_of(rsa),
         .status = 0,
         .known_after = "",
         .one_connection = true},
        {.name = "pinned_wins_over_known",
         .known = "{key} " + pin_of("self-signed") + "\n",
         .pinned_key = pin_of(rsa),
         .status = 0,
         .known_after = "-",
         .one_connection = true},
        {.name = "pinned_wrong",
         .pinned_key = pin_of("self-signed"),
         .err_part = "matches no pin in ILO_PINNED_KEY (it shows {pin}",
         .known_after = ""},
        {.name = "pinned_malformed",
         .pinned_key = "sha256//not-a-pin",
         .err_part = "ILO_PINNED_KEY: pin 1 is not sha256//",
         .known_after = ""},
        {.name = "ca_verified", .cert = "server", .status = 0, .known_after = "", .one_connection = true},
    };
    return rows;
}

class TrustTest : public Torvane, public ::testing::WithParamInterface<TrustRow> {
protected:
    testing_support::ScratchDir scratch_;
    const fs::path config_home_ = scratch_.path();
};

TEST_P(TrustTest, PasswordGoesOnlyToATrustedIlo) {
    const TrustRow& row = GetParam();
    start_sim({}, row.cert);
    const std::string key = "127.0.0.1:" + std::to_string(sim_->port());
    const std::string presented = row.swap_to.empty() ? row.cert : row.swap_to;
    const fs::path known = config_home_ / "torvane" / "known_ilos";
    const fs::path kept = row.known_by_link ? config_home_ / "elsewhere" / "known_ilos" : known;
    if (!row.known.empty()) {
        fs::create_directories(known.parent_path());
        fs::create_directories(kept.parent_path());
        std::ofstream(kept) << filled(row.known, key, pin_of(presented));
        ::chmod(kept.c_str(), row.known_mode);
        if (row.known_owner != 0) {
            ASSERT_EQ(::chown(kept.c_str(), row.known_owner, row.known_owner), 0);
        }
        if (row.known_by_link) fs::create_symlink(kept, known);
        if (row.directory_mode != 0) ::chmod(known.parent_path().c_str(), row.directory_mode);
    }
    const std::string before = file_text(known);
    if (!row.swap_to.empty()) {
        sim_->use_certificate(std::string(CERT_DIR) + "/" + row.swap_to + ".pem",
                              std::string(CERT_DIR) + "/" + row.swap_to + ".key");
    }

    auto settings = setup({"-a", "get_boot_order"});
    if (row.config_home) {
        settings.env["XDG_CONFIG_HOME"] = config_home_.string();
    } else {
        settings.env.erase("HOME");
    }
    settings.terminal = row.terminal;
    if (!row.pinned_key.empty()) settings.env["ILO_PINNED_KEY"] = row.pinned_key;
    PtyProcess& torvane = run_with(settings);
    if (!row.keys.empty()) {
        ASSERT_TRUE(torvane.expect_screen(trust_question)) << torvane.err();
        for (const std::string& shown : {pin_of(presented), key, std::string("SHA-256:")}) {
            EXPECT_NE(torvane.screen().find(shown), std::string::npos) << shown;
        }
        torvane.type(row.keys);
    }
    if (row.status == 0 && row.terminal) {
        ASSERT_TRUE(confirm(torvane)) << torvane.err();
    }
    const Exit exit = torvane.wait();
    EXPECT_EQ(exit.status, row.status) << torvane.err();
    EXPECT_EQ(exit.signal, row.signal);
    if (row.keys.empty()) {
        EXPECT_EQ(torvane.screen().find(trust_question), std::string::npos) << "asked when it must not";
    }
    if (row.status == 0) {
        EXPECT_EQ(torvane.err(), "");
        EXPECT_EQ(count("login"), 1);
        EXPECT_EQ(count("logout"), 1);
    } else {
        EXPECT_EQ(count("login"), 0) << "the password went to an untrusted peer";
        EXPECT_EQ(torvane.out(), "");
        if (row.status == 1) {
            EXPECT_EQ(std::count(torvane.err().begin(), torvane.err().end(), '\n'), 1) << torvane.err();
            std::string part = filled(row.err_part, key, pin_of(presented));
            if (auto at = part.find("{file}"); at != std::string::npos) part.replace(at, 6, known.string());
            EXPECT_NE(torvane.err().find(part), std::string::npos) << part << "\n" << torvane.err();
        }
    }
    if (row.one_connection) {
        EXPECT_EQ(sim_->connections(), 1);
        EXPECT_EQ(sim_->handshakes(), 1);
    }
    EXPECT_EQ(file_text(known), row.known_after == "-" ? before : filled(row.known_after, key, pin_of(presented)));
    if (row.known_by_link) {
        EXPECT_TRUE(fs::is_symlink(known)) << "the link stays a link";
    }
    if (row.known.empty() && !row.known_after.empty() && row.known_after != "-") {
        EXPECT_EQ(mode_of(known.parent_path()), 0700u);
        EXPECT_EQ(mode_of(known), 0600u);
    }
    if (row.known_after.empty()) {
        EXPECT_FALSE(fs::exists(config_home_ / "torvane")) << "nothing is written";
    }
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");

    if (row.status == 0 && !row.keys.empty()) {
        // The first use cost a refused handshake, the probe and the trusted
        // connection; from now on the iLO is known: no question, one
        // connection.
        EXPECT_EQ(sim_->connections(), 3);
        sim_->reset_counters();
        PtyProcess& again = run_with(settings);
        ASSERT_TRUE(confirm(again)) << again.err();
        EXPECT_EQ(again.wait().status, 0) << again.err();
        EXPECT_EQ(again.screen().find(trust_question), std::string::npos);
        EXPECT_EQ(sim_->connections(), 1);
        EXPECT_EQ(sim_->handshakes(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Torvane, TrustTest, ::testing::ValuesIn(trust_rows()),
                         [](const ::testing::TestParamInfo<TrustRow>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
