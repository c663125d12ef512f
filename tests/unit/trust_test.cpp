// The key pins, the certificate's description and the known iLOs' file.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"
#include "settings.hpp"
#include "trust/first_use.hpp"
#include "trust/known_ilos.hpp"
#include "trust/pins.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"

using namespace torvane;
using namespace torvane::trust;
namespace fs = std::filesystem;

namespace {

const std::string cert_dir = CERT_DIR;
// Two different well-formed pins: the prefix and 44 base64 characters, which is the length of a
// 32-byte SHA-256 digest with its padding.
const std::string pin_a = "sha256//el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO89b4=";
const std::string pin_b = "sha256//aHUWbrF/wva22ZWGh9sqzFaWQXKpwmasTgoYI/VONpM=";

// A file that cannot be opened gives an empty string, not an error.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using testing_support::error_of;

// Uses lstat so that a link is reported as itself and not as its target. The mask drops the file
// type and keeps the permission bits with setuid, setgid and sticky.
mode_t mode_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A fresh directory per test, gone afterwards. It is two levels below the
// shared temporary directory, which anyone may write, as a file's directory
// and that directory's parent are checked.
class KnownIlos : public ::testing::Test {
protected:
    // The modes are set explicitly because the umask decides what new directories get. For a file
    // directly in root_, these two are the directory and the parent that are checked, so a
    // group-writable one would have every file refused.
    void SetUp() override {
        root_ = top_.path() / "home";
        fs::create_directories(root_);
        ::chmod(top_.path().c_str(), 0755);
        ::chmod(root_.c_str(), 0700);
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    // The stream is a temporary, closed at the end of its statement, so the text is on file before
    // the mode changes. Setting the mode last lets a case ask for 0400, and chmod, unlike
    // creation, is not cut down by the umask, so 0620 really is group-writable.
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
        std::ofstream(path(name)) << text;
        ::chmod(path(name).c_str(), mode);
        return path(name);
    }
    testing_support::ScratchDir top_;
    fs::path root_;
};

// An account that is neither this one nor root, for files that another
// user could have written.
constexpr uid_t nobody = 65534;

TEST(Pins, WellFormedOnly) {
    EXPECT_EQ(parse_pins(pin_a, "ILO_PINNED_KEY"), std::vector<std::string>{pin_a});
    // Pins are separated by semicolons, blanks around them are dropped and their order is kept.
    EXPECT_EQ(parse_pins(" " + pin_a + " ; " + pin_b, "ILO_PINNED_KEY"), (std::vector<std::string>{pin_a, pin_b}));
    // Each text breaks one rule, and a single bad pin refuses the whole value even beside good
    // ones. On canonical form: 32 bytes fill 42 characters and four bits of the 43rd, whose last
    // two bits must be zero. They are in "4" (111000) but not in "5" (111001).
    const std::string refused[] = {
        "el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO89b4=",          // no prefix
        "sha1//el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO89b4=",    // another hash
        "sha256//el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO89b=",   // too short
        "sha256//el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO89b5=",  // not canonical base64
        "sha256//el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO89b4",   // no padding
        "sha256//el3iVQQ24OqaqFhWUiIyAZcNZfD//zi1uMH5SZO8.b4=",  // not base64
        pin_a + ";",                                             // an empty pin
        pin_a + ";;" + pin_b,
        "/etc/ssl/key.pem",  // libcurl would read a file: never that
        "hunter2",
    };
    for (const std::string& text : refused) {
        const std::string message = error_of([&] { parse_pins(text, "ILO_PINNED_KEY"); });
        // Searching backwards from position 0 can match only at the start, so this checks a
        // prefix: the message opens with the variable's name as it was passed in.
        EXPECT_EQ(message.rfind("ILO_PINNED_KEY: pin ", 0), 0u) << text << ": " << message;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << "the value is never quoted";
    }
}

TEST(Pins, DescribeAgreesWithTheOpensslCommandLine) {
    for (const char* name : {"server", "rsa-self-signed", "expired", "self-signed"}) {
        const Certificate certificate = describe(file_text(cert_dir + "/" + name + ".pem"));
        // The pin file ends in a newline, which the described pin lacks, so one is added for the
        // comparison.
        const std::string pin = file_text(cert_dir + "/" + name + ".pin");
        EXPECT_EQ(certificate.pin + "\n", pin) << name;
        // 32 bytes of two hex digits with one separator between neighbours: 32 * 3 - 1 = 95
        // characters.
        EXPECT_EQ(certificate.fingerprint.size(), 32u * 3 - 1) << name;
    }
    const Certificate rsa = describe(file_text(cert_dir + "/rsa-self-signed.pem"));
    EXPECT_EQ(rsa.subject, "CN=ilo-sim.localdomain,O=ilo-sim");
    EXPECT_EQ(rsa.issuer, rsa.subject);
    // The subject has a host name as its CN, yet the list of names stays empty: a common name is
    // not counted among them.
    EXPECT_TRUE(rsa.names.empty());
    const Certificate expired = describe(file_text(cert_dir + "/expired.pem"));
    EXPECT_EQ(expired.not_before, "2020-01-01 00:00:00 UTC");
    EXPECT_EQ(expired.not_after, "2021-01-01 00:00:00 UTC");
    EXPECT_EQ(describe(file_text(cert_dir + "/server.pem")).names,
              (std::vector<std::string>{"IP:127.0.0.1", "DNS:localhost"}));
    // "(no error)" is what error_of returns when nothing was thrown, so this asks only that
    // describe() throws, whatever the message.
    EXPECT_NE(error_of([] { describe("not a certificate"); }), "(no error)");
}

TEST(HostPort, IsTheLookupKey) {
    // Different spellings of one address must give one key, or a pin stored under one would be
    // missed under another. Letter case, a final dot and the long form of an IPv6 address are
    // evened out, %25 becomes %, and a missing port becomes 443. IPv6 keeps its brackets, which
    // separate the address from the port.
    const std::pair<std::string, std::string> cases[] = {
        {"https://ilo.example", "ilo.example:443"},
        {"https://ILO.Example:8443", "ilo.example:8443"},
        {"https://10.0.0.5", "10.0.0.5:443"},
        {"https://[fe80::1]", "[fe80::1]:443"},
        {"https://[fe80::1]:8443", "[fe80::1]:8443"},
        {"https://ILO.example.", "ilo.example:443"},
        {"https://[2001:0DB8:0::1]", "[2001:db8::1]:443"},
        {"https://[fe80::1%25eth0]", "[fe80::1%eth0]:443"},
    };
    for (const auto& [url, key] : cases) {
        EXPECT_EQ(host_port(ilo_address(url)), key) << url;
    }
}

// What first use says without asking: the detail and the lines come from
// the refusal and the pinning, never from searching a message.
TEST(FirstUse, RefusalsSayWhatHappenedAndWhatToDo) {
    using Reason = PeerNotTrusted::Reason;
    const std::string certificate = file_text(cert_dir + "/server.pem");
    // No pins and no file to remember a key in. With this the refusal must come without a
    // question, even for an untrusted certificate.
    const Pinning none;
    // The list of line numbers decides the advice: one line gives "remove that line", two give
    // "remove those lines". The pinning from the environment has no lines, and its message names
    // ILO_PINNED_KEY instead.
    const Pinning one_line{{pin_b}, "known_ilos line 3", {3}, "known_ilos"};
    const Pinning two_lines{{pin_a, pin_b}, "known_ilos lines 3, 7", {3, 7}, "known_ilos"};
    const Pinning from_environment{{pin_b}, "ILO_PINNED_KEY", {}, "known_ilos"};
    // The URLs are written as a user might type them, while the expected text shows the normalised
    // form: "ILO.example.:8443" is reported as ilo.example:8443. Each part is a fragment, cut off
    // before the fingerprint or pin so that a new certificate does not break it.
    const struct {
        std::string url;
        Pinning pinning;
        Reason reason;
        PeerTls peer;
        std::string message_part;
    } cases[] = {
        {"ilo.example",
         none,
         Reason::certificate,
         {certificate, "TLSv1.3", 0},
         "the iLO at ilo.example:443 is not trusted: unable to get local issuer certificate (SHA-256 fingerprint "},
        {"ILO.example.:8443",
         none,
         Reason::old_tls,
         {"", "TLSv1.2", 0},
         "the iLO at ilo.example:8443 cannot be reached with this system's TLS settings: unable to get local "
         "issuer certificate; nothing was sent. Update"},
        {"[FE80::0:1%25eth0]",
         none,
         Reason::host_name,
         {certificate, "TLSv1.3", 0},
         "the iLO at [fe80::1%eth0]:443 is not trusted: its certificate is for IP:127.0.0.1, DNS:localhost, not "
         "fe80::1%eth0 (SHA-256"},
        {"ilo.example",
         one_line,
         Reason::pin,
         {certificate, "", 0},
         "no longer has the key pinned for it in known_ilos line 3 (it now shows "},
        {"ilo.example",
         one_line,
         Reason::pin,
         {certificate, "", 0},
         "remove that line (torvane --forget-key does) and run torvane again; a known_ilos pin decides before any "
         "CA, ILO_CA_FILE's included"},
        {"ilo.example",
         two_lines,
         Reason::pin,
         {certificate, "", 0},
         "remove those lines (torvane --forget-key does) and run torvane again"},
        {"ilo.example",
         from_environment,
         Reason::pin,
         {certificate, "", 0},
         "has a key that matches no pin in ILO_PINNED_KEY (it shows "},
    };
    // Asking is itself the failure here. The pinned cases do have a file, so they show that a
    // changed key is refused and not offered for acceptance.
    const Question never = [](const std::string&, const std::string&) -> std::optional<bool> {
        ADD_FAILURE() << "asked";
        return std::nullopt;
    };
    for (const auto& c : cases) {
        // A message without ": " in it: the detail is not looked for there.
        const PeerNotTrusted refused("refused", c.reason, "unable to get local issuer certificate", c.peer);
        const std::string message = error_of(
            [&] { trust_on_first_use(ilo_address(c.url), c.pinning, refused, never); });
        EXPECT_NE(message.find(c.message_part), std::string::npos) << c.url << ": " << message;
    }
}

// The cause named is the true one. An old protocol is a cause only where
// the system's settings refused the handshake (old_tls); under the legacy
// settings a weak key or signature was accepted, so it is not why either,
// nor is ILO_TLS_LEGACY=1 the remedy. A key other than the one checked
// before the password is refused as it was raised, never asked about.
TEST(FirstUse, NamesTheTrueCause) {
    using Reason = PeerNotTrusted::Reason;
    const std::string weak_key = file_text(cert_dir + "/rsa-1024.pem");
    const std::string sound = file_text(cert_dir + "/server.pem");
    // No pins, but a file to write to: this is what lets the question be asked, so its text can be
    // checked as well as the refusal's.
    const Pinning with_file{{}, "", {}, "known_ilos"};
    // The cause must appear and none of the absent texts may. Pairs of cases differ in the legacy
    // flag: the same weak key is the cause under the system's settings, but under the legacy ones
    // the cause is the CA or the name.
    const struct {
        const char* name;
        Reason reason;
        PeerTls peer;
        bool legacy;
        std::string cause;  // in the question and in the refusal
        std::vector<std::string> absent;
    } cases[] = {
        {"weak key, system settings",
         Reason::certificate,
         {weak_key, "TLSv1.2", 0},
         false,
         "is not trusted: its certificate's key is too small (RSA, 1024 bits)",
         {}},
        {"weak key and TLS 1.1 under legacy settings: the CA",
         Reason::certificate,
         {weak_key, "TLSv1.1", 1024},
         true,
         "is not trusted: unable to get local issuer certificate",
         {"TLS 1.1", "too small", "ILO_TLS_LEGACY"}},
        {"weak key under legacy settings: the name",
         Reason::host_name,
         {weak_key, "TLSv1", 0},
         true,
         "is not trusted: its certificate is for IP:127.0.0.1, DNS:localhost, not ilo.example",
         {"TLS 1.0", "too small", "ILO_TLS_LEGACY"}},
        {"TLS 1.0 that the system's settings accepted: the CA",
         Reason::certificate,
         {sound, "TLSv1", 0},
         false,
         "is not trusted: unable to get local issuer certificate",
         {"TLS 1.0", "ILO_TLS_LEGACY"}},
        {"TLS 1.1 that the system's settings refused",
         Reason::old_tls,
         {sound, "TLSv1.1", 0},
         false,
         "cannot be reached with this system's TLS settings: it offers only TLS 1.1, older than TLS 1.2; nothing was "
         "sent",
         {"unable to get"}},
        {"another key than the one checked", Reason::key_changed, {}, false, "refused (as raised)", {"unable to get"}},
    };
    for (const auto& c : cases) {
        const PeerNotTrusted refused("refused (as raised)", c.reason, "unable to get local issuer certificate", c.peer,
                                     c.legacy);
        // Used for both the question and the final refusal, so the two cannot give different
        // causes.
        const auto says = [&](const std::string& text) {
            EXPECT_NE(text.find(c.cause), std::string::npos) << c.name << ": " << text;
            for (const std::string& wrong : c.absent) {
                EXPECT_EQ(text.find(wrong), std::string::npos) << c.name << ": " << wrong << " in " << text;
            }
        };
        // Returns no answer, as when there is nobody to ask, so trust_on_first_use must still end
        // in a refusal. For old_tls and key_changed it must not be called at all, because
        // accepting a key would not cure either.
        const Question no_terminal = [&](const std::string& shown, const std::string&) -> std::optional<bool> {
            EXPECT_NE(c.reason, Reason::old_tls) << c.name << ": asked";
            EXPECT_NE(c.reason, Reason::key_changed) << c.name << ": asked";
            says(shown);
            return std::nullopt;
        };
        // If no refusal were thrown, error_of would return "(no error)", which contains none of
        // the causes, and the check would fail.
        says(error_of([&] { trust_on_first_use(ilo_address("ilo.example"), with_file, refused, no_terminal); }));
    }
}

// The question's lines are its own: a line feed or an escape sequence from
// the network is shown escaped, never as a line that looks like one of them.
TEST(FirstUse, TheQuestionShowsTheNetworksControlsEscaped) {
    const PeerNotTrusted refused("refused", PeerNotTrusted::Reason::certificate,
                                 "unknown CA\n  Key pin:      sha256//forged\x1b[2J",
                                 {file_text(cert_dir + "/server.pem"), "TLSv1.3", 0});
    std::string asked;
    const Question ask = [&asked](const std::string& shown, const std::string&) -> std::optional<bool> {
        asked = shown;
        return false;
    };
    error_of([&] { trust_on_first_use(ilo_address("ilo.example"), {{}, "", {}, "known_ilos"}, refused, ask); });
    EXPECT_NE(asked.find("is not trusted: unknown CA\\x0a  Key pin:      sha256//forged\\x1b[2J\n"), std::string::npos)
        << asked;
    EXPECT_EQ(asked.find('\x1b'), std::string::npos);
}

TEST(KnownIlosPath, FollowsTheXdgRules) {
    using Env = std::map<std::string, std::string>;
    const std::pair<Env, std::string> cases[] = {
        {{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/c/torvane/known_ilos"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config/torvane/known_ilos"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/torvane/known_ilos"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        const auto& env = c.first;
        EXPECT_EQ(known_ilos_path([&env](const std::string& name) -> std::optional<std::string> {
                      const auto found = env.find(name);
                      return found == env.end() ? std::nullopt : std::optional(found->second);
                  }),
                  c.second);
    }
}

TEST_F(KnownIlos, LooksUpByHostAndPort) {
    const std::string file = write("known_ilos",
                                   "\xef\xbb\xbf# known iLOs, after an editor's byte-order mark\n"
                                   "\n"
                                   "ilo.example:443 " +
                                       pin_a +
                                       "\n"
                                       "ilo.example:8443 " +
                                       pin_b +
                                       "   # moved\n"
                                       "  [fe80::1]:443\t" +
                                       pin_b +
                                       "\n"
                                       "other.example:443 " +
                                       pin_a +
                                       "\n"
                                       "ILO.EXAMPLE:443 " +
                                       pin_b +
                                       "\n"
                                       "ilo.example.net:443 " +
                                       pin_b +
                                       "\n"
                                       "[2001:0DB8:0::1]:443 " +
                                       pin_a +
                                       "\n"
                                       "Other.Example.:443 " +
                                       pin_b);  // no final newline
    const struct {
        std::string key;
        std::vector<std::pair<std::string, int>> found;
    } cases[] = {
        {"ilo.example:443", {{pin_a, 3}, {pin_b, 7}}},
        {"ilo.example:8443", {{pin_b, 4}}},
        {"[fe80::1]:443", {{pin_b, 5}}},
        {"fe80::1:443", {}},
        {"ilo.example.net:443", {{pin_b, 8}}},
        {"[2001:db8::1]:443", {{pin_a, 9}}},
        {"other.example:443", {{pin_a, 6}, {pin_b, 10}}},
        {"ilo.example:80", {}},
        {"example:443", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, int>> found;
        for (const KnownPin& known : look_up(file, c.key)) found.emplace_back(known.pin, known.line);
        EXPECT_EQ(found, c.found) << c.key;
    }
    // A missing file means no pins yet and is not an error, as it is the normal state before the
    // first use.
    EXPECT_TRUE(look_up(path("missing"), "ilo.example:443").empty());
}

TEST_F(KnownIlos, RefusesWhatOthersCouldHaveWritten) {
    fs::create_directory(path("a-directory"));
    ::mkfifo(path("a-fifo").c_str(), 0600);
    const std::pair<std::string, std::string> cases[] = {
        {write("group", "", 0620), "writable by group or others"},
        {write("others", "", 0602), "writable by group or others"},
        {path("a-directory"), "not a regular file"},
        {path("a-fifo"), "not a regular file"},
        {write("bad-line", "ilo.example:443 " + pin_a + "\nilo.example " + pin_b + "\n"), "line 2 is not"},
        {write("bad-pin", "ilo.example:443 sha256//short\n"), "line 1 is not"},
        {write("extra-field", "ilo.example:443 " + pin_a + " x\n"), "line 1 is not"},
        {write("bare-ipv6", "# a comment\nfe80::1:443 " + pin_a + "\n"), "line 2 is not"},
    };
    for (const auto& c : cases) {
        const std::string& file = c.first;
        const std::string& message_part = c.second;
        const std::string message = error_of([&] { look_up(file, "ilo.example:443"); });
        EXPECT_NE(message.find(message_part), std::string::npos) << file << ": " << message;
        EXPECT_NE(error_of([&] { remember(file, "new.example:443", pin_a); }), "(no error)") << file;
    }
    EXPECT_EQ(file_text(path("group")), "") << "a refused file is left alone";
}

// As ssh's StrictModes: the file (a link's target), its directory and the
// directory's parent must each be this user's or root's, and nobody else's
// to write. Each refusal names the path, what is wrong and the fix.
TEST_F(KnownIlos, TrustsOnlyWhatNoOtherUserCouldHaveWritten) {
    const std::string line = "ilo.example:443 " + pin_a + "\n";
    fs::create_directories(path("theirs"));
    // Mode 0644 gives no write permission to others, so the owner alone is at fault.
    const std::string their_file = write("theirs/known_ilos", line, 0644);
    // Giving a file away needs root's privileges. Without them the test stops here, since the
    // cases below would have nothing to refuse.
    ASSERT_EQ(::chown(their_file.c_str(), nobody, nobody), 0);
    fs::create_symlink(their_file, path("link-to-theirs"));
    fs::create_directories(path("open/torvane"));
    const std::string in_open = write("open/torvane/known_ilos", line);
    ::chmod(path("open/torvane").c_str(), 0777);
    // Here the file and its own directory pass and only the parent is at fault. Whoever can write
    // the parent could put another directory in place of this one.
    fs::create_directories(path("group-parent/torvane"));
    const std::string under_group = write("group-parent/torvane/known_ilos", line);
    ::chmod(path("group-parent").c_str(), 0770);
    fs::create_directories(path("their-dir/torvane"));
    ASSERT_EQ(::chown(path("their-dir/torvane").c_str(), nobody, nobody), 0);
    // The file does not exist, but its directory is still checked: the other user could create it
    // at any moment. So this is a refusal, unlike the missing file in a good directory, which has
    // no pins.
    const std::string missing_in_theirs = path("their-dir/torvane/known_ilos");

    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {their_file, their_file + " is owned by uid 65534, not by you or root"},
        {path("link-to-theirs"), their_file + " is owned by uid 65534, not by you or root"},
        {in_open, path("open/torvane") + " is writable by group or others (mode 0777)"},
        {under_group, path("group-parent") + " is writable by group or others (mode 0770)"},
        {missing_in_theirs, path("their-dir/torvane") + " is owned by uid 65534"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of([&] { look_up(c.file, "ilo.example:443"); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_NE(message.find("; refused, nothing was sent ("), std::string::npos) << message;
        // Only a refusal for being writable mentions a mode, so that word tells which remedy to
        // expect: chmod go-w for a mode, chown for an owner.
        EXPECT_NE(message.find(message.find("mode") == std::string::npos ? "(chown " : "(chmod go-w "),
                  std::string::npos)
            << message;
        EXPECT_EQ(error_of([&] { remember(c.file, "new.example:443", pin_b); }), message) << "first use refuses alike";
    }
    EXPECT_EQ(file_text(their_file), line) << "a refused file is left alone";
    // The refused remember() must not have created the file either.
    EXPECT_FALSE(fs::exists(missing_in_theirs));
    EXPECT_TRUE(fs::is_symlink(path("link-to-theirs")));
}

// A chain of symbolic links is checked link by link: each link is this
// user's or root's, and its directory and that directory's parent are
// checked as the file's are. A first use writes through a chain only where
// all of it passes.
TEST_F(KnownIlos, ChecksEveryLinkOfAChain) {
    const std::string line = "ilo.example:443 " + pin_a + "\n";
    fs::create_directories(path("dotfiles"));
    const std::string file = write("dotfiles/known_ilos", line);
    // One directory per link, so that each case has a single fault and the directories on both
    // sides of it pass.
    for (const char* directory : {"a", "b", "c", "d", "e", "f", "open", "their-dir"}) {
        fs::create_directories(path(directory));
    }
    // A link in a directory that anyone may write, between two that pass.
    ::chmod(path("open").c_str(), 0777);
    // The chain is a/known_ilos, then open/hop, then the file. Checking only the first link and
    // the final target would miss the writable directory in the middle.
    fs::create_symlink(file, path("open/hop"));
    fs::create_symlink(path("open/hop"), path("a/known_ilos"));
    // A link that another user owns, reached by a relative link.
    fs::create_symlink(file, path("b/theirs"));
    // lchown changes the link itself. chown would follow it and give away the file, and the case
    // would then be about the target's owner.
    ASSERT_EQ(::lchown(path("b/theirs").c_str(), nobody, nobody), 0);
    // A relative target is resolved from the directory that holds the link, so this one leads from
    // c to b/theirs.
    fs::create_symlink("../b/theirs", path("c/known_ilos"));
    // A link in a directory that another user owns.
    fs::create_symlink(file, path("their-dir/hop"));
    ASSERT_EQ(::chown(path("their-dir").c_str(), nobody, nobody), 0);
    fs::create_symlink(path("their-dir/hop"), path("d/known_ilos"));
    // A loop.
    fs::create_symlink("second", path("e/known_ilos"));
    // The two links point at each other, so following them must end in an error. "Too many levels"
    // begins the system's own text for that, and the message names the link that was asked for.
    fs::create_symlink("known_ilos", path("e/second"));

    const struct {
        std::string link;
        std::string message;
    } cases[] = {
        {path("a/known_ilos"), path("open") + " is writable by group or others (mode 0777)"},
        {path("c/known_ilos"), path("b/theirs") + " is owned by uid 65534, not by you or root"},
        {path("d/known_ilos"), path("their-dir") + " is owned by uid 65534, not by you or root"},
        {path("e/known_ilos"), "cannot follow the link " + path("e/known_ilos") + ": Too many levels"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of([&] { look_up(c.link, "ilo.example:443"); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_EQ(error_of([&] { remember(c.link, "new.example:443", pin_b); }), message) << "first use refuses alike";
    }
    EXPECT_EQ(file_text(file), line) << "nothing is written through a refused chain";

    // A chain that passes, of relative links: read and written through, and
    // every link stays a link.
    fs::create_symlink("../dotfiles/known_ilos", path("f/hop"));
    // The chain is f/known_ilos, hop beside it, and then dotfiles/known_ilos one directory up.
    // Each step is resolved from f, not from the test's working directory.
    fs::create_symlink("hop", path("f/known_ilos"));
    EXPECT_EQ(look_up(path("f/known_ilos"), "ilo.example:443").at(0).line, 1);
    remember(path("f/known_ilos"), "new.example:443", pin_b);
    EXPECT_EQ(file_text(file), line + "new.example:443 " + pin_b + "\n");
    EXPECT_TRUE(fs::is_symlink(path("f/known_ilos")));
    EXPECT_TRUE(fs::is_symlink(path("f/hop")));
}

TEST_F(KnownIlos, RememberCreatesPrivatelyAndAppendsWholeLines) {
    const std::string file = path("config/torvane/known_ilos");
    // Neither config nor config/torvane exists yet, so remember() has to create both as well as
    // the file.
    remember(file, "ilo.example:443", pin_a);
    EXPECT_EQ(mode_of(path("config")), 0700u);
    EXPECT_EQ(mode_of(path("config/torvane")), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(file_text(file), "ilo.example:443 " + pin_a + "\n");

    // What was there stays as it was, a missing last newline is supplied.
    const std::string kept = write("kept", "# mine\nother.example:443 " + pin_b, 0400);
    remember(kept, "[fe80::1]:8443", pin_a);
    // Without the supplied newline the new entry would run on from pin_b, and the joined line
    // would make the whole file refused at the next look-up.
    EXPECT_EQ(file_text(kept), "# mine\nother.example:443 " + pin_b + "\n[fe80::1]:8443 " + pin_a + "\n");
    EXPECT_EQ(look_up(kept, "[fe80::1]:8443").at(0).line, 3);
    // The working copy beside the file must be gone once the line is in place.
    EXPECT_FALSE(fs::exists(kept + ".new"));

    // Through a link of this user's, the line goes to the target and the
    // link stays a link.
    fs::create_directories(path("dotfiles"));
    const std::string target = write("dotfiles/known_ilos", "# kept in a dotfiles repository\n");
    fs::create_directories(path("linked/torvane"));
    fs::create_symlink(target, path("linked/torvane/known_ilos"));
    remember(path("linked/torvane/known_ilos"), "ilo.example:443", pin_b);
    EXPECT_TRUE(fs::is_symlink(path("linked/torvane/known_ilos")));
    EXPECT_EQ(file_text(target), "# kept in a dotfiles repository\nilo.example:443 " + pin_b + "\n");
    EXPECT_EQ(look_up(path("linked/torvane/known_ilos"), "ilo.example:443").at(0).line, 2);
}

// Runs that asked at the same moment take turns and read the file again:
// the pin is written once, and another key for the same iLO is refused,
// the file left as it was.
TEST_F(KnownIlos, SimultaneousFirstUsesWriteOneLine) {
    const std::string file = path("config/torvane/known_ilos");
    const std::string line = "ilo.example:443 " + pin_a + "\n";
    std::atomic<bool> go = false;
    std::vector<std::string> messages(10);
    std::vector<std::thread> runs;
    for (std::string& message : messages) {
        runs.emplace_back([&] {
            while (!go) std::this_thread::yield();
            message = error_of([&] { remember(file, "ilo.example:443", pin_a); });
        });
    }
    go = true;
    for (std::thread& run : runs) run.join();
    EXPECT_EQ(messages, std::vector<std::string>(10, "(no error)"));
    EXPECT_EQ(file_text(file), line);

    EXPECT_EQ(error_of([&] { remember(file, "ilo.example:443", pin_b); }),
              "the iLO at ilo.example:443 was pinned meanwhile, by another run, to another key (" + file +
                  " line 1); someone may be intercepting one of the connections, so nothing was sent and nothing "
                  "added: run torvane again");
    EXPECT_EQ(file_text(file), line);
}

// --forget-key: the iLO's lines go, by a whole new copy; every other byte
// stays, and a file with none of its lines is not written.
TEST_F(KnownIlos, ForgetRemovesTheIlosLinesOnly) {
    const std::string text = "# lab\nilo.example:443 " + pin_a + "  # web01\nother.example:443 " + pin_b +
                             "\n\nILO.example.:443 " + pin_b + "\nilo.example:8443 " + pin_a;
    const struct {
        const char* name;
        std::string key;
        std::vector<int> lines;
        std::string after;
    } cases[] = {
        {"two lines of one host",
         "ilo.example:443",
         {2, 5},
         "# lab\nother.example:443 " + pin_b + "\n\nilo.example:8443 " + pin_a},
        {"the last line, unended",
         "ilo.example:8443",
         {6},
         "# lab\nilo.example:443 " + pin_a + "  # web01\nother.example:443 " + pin_b + "\n\nILO.example.:443 " + pin_b +
             "\n"},
        {"none of its lines", "new.example:443", {}, text},
    };
    for (const auto& c : cases) {
        // Written afresh for each case, with a mode that passes the checks, as the group may only
        // read, but differs from the 0600 of a new copy.
        const std::string file = write("known_ilos", text, 0640);
        std::vector<int> lines;
        for (const KnownPin& removed : forget(file, c.key)) lines.push_back(removed.line);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(file_text(file), c.after) << c.name;
        // The mode shows whether the file was replaced: 0600 after a removal, still 0640 when the
        // key had no lines.
        EXPECT_EQ(mode_of(file), c.lines.empty() ? 0640u : 0600u) << c.name << ": written only with a line to remove";
        EXPECT_FALSE(fs::exists(file + ".new")) << c.name;
    }

    // Through a link, the target is written and the link stays.
    fs::create_directories(path("dotfiles"));
    const std::string target = write("dotfiles/known_ilos", "ilo.example:443 " + pin_a + "\n");
    fs::create_symlink(target, path("link"));
    EXPECT_EQ(forget(path("link"), "ilo.example:443").size(), 1u);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    // Removing the only line leaves the target empty.
    EXPECT_EQ(file_text(target), "");

    // Nothing to forget is not an error, whether the file or its whole directory is missing. A
    // file that others could have written is another matter: it is refused, even though the aim is
    // only to remove a line.
    EXPECT_TRUE(forget(path("missing"), "ilo.example:443").empty());
    EXPECT_TRUE(forget(path("no-such-directory/known_ilos"), "ilo.example:443").empty());
    EXPECT_NE(error_of([&] {
                  forget(write("group", "ilo.example:443 " + pin_a + "\n", 0620), "ilo.example:443");
              }).find("writable by group or others"),
              std::string::npos);
    EXPECT_EQ(file_text(path("group")), "ilo.example:443 " + pin_a + "\n") << "a refused file is left alone";
}

}  // namespace
