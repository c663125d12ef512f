#include "display.hpp"

#include <algorithm>
#include <clocale>
#include <gtest/gtest.h>
#include <unistd.h>

using torvane::display::device_label;
using torvane::display::listing_line;
using torvane::display::safe_json_text;
using torvane::display::safe_text;
using torvane::display::Target;
using json = nlohmann::ordered_json;

namespace {

// Where UTF-8 passes whole (a UTF-8 terminal, a pipe or a file in any
// locale), and the one place where it cannot: a terminal in another locale.
constexpr Target utf8_terminal{.terminal = true, .utf8 = true};
constexpr Target utf8_pipe{.terminal = false, .utf8 = true};
constexpr Target c_pipe{.terminal = false, .utf8 = false};
constexpr Target c_terminal{.terminal = true, .utf8 = false};

// Reports control characters as they appear in UTF-8 text, newline and tab included. A lone C1
// byte such as 0x9b is not reported.
bool has_raw_control(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for being
        // below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls are encoded as C2 80 to C2 9F. Masking with 0xe0 keeps the top three bits,
        // so 0x85 matches but 0xa0, the no-break space, does not.
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if (byte < 0x20 || byte == 0x7f || c1) return true;
    }
    for (const char* bidi : {"\u061c", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066",
                             "\u2067", "\u2068", "\u2069"}) {
        if (text.find(bidi) != std::string::npos) return true;
    }
    return false;
}

bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Each escape stands for a whole character, or for one byte that is no part
// of one: never for a part of a character.
TEST(SafeText, EscapesByCharacterForWhereTheTextGoes) {
    const struct {
        std::string in;
        std::string kept;     // UTF-8 passes: a UTF-8 locale, or not a terminal
        std::string escaped;  // a terminal whose locale is not UTF-8
    } cases[] = {
        {"Generic USB Boot", "Generic USB Boot", "Generic USB Boot"},
        {"Zürich ✓", "Zürich ✓", "Z\\u00fcrich \\u2713"},
        {"\xc3\x89"
         "clair caf\xc3\xa9",
         "\xc3\x89"
         "clair caf\xc3\xa9",
         "\\u00c9clair caf\\u00e9"},
        {"Clé – 日本 \\ back", "Clé – 日本 \\ back", "Cl\\u00e9 \\u2013 \\u65e5\\u672c \\ back"},
        {"disk 😀", "disk 😀", "disk \\U0001f600"},
        {"\xc2\xa0nbsp \xc2\xbf", "\xc2\xa0nbsp \xc2\xbf", "\\u00a0nbsp \\u00bf"},
        {"\u2029\u2065\u206a\u202f\u200d", "\u2029\u2065\u206a\u202f\u200d",
         "\\u2029\\u2065\\u206a\\u202f\\u200d"},  // the bidirectional controls' neighbours
        // Controls, wherever the text goes.
        {"\x1b]0;pwned\x07USB\x1b[2J", "\\x1b]0;pwned\\x07USB\\x1b[2J", "\\x1b]0;pwned\\x07USB\\x1b[2J"},
        {std::string("a\0b\tc\r\n", 7), "a\\x00b\\x09c\\x0d\\x0a", "a\\x00b\\x09c\\x0d\\x0a"},
        {"del\x7f", "del\\x7f", "del\\x7f"},
        {"next\xc2\x85line\xc2\x9b"
         "31m",
         "next\\u0085line\\u009b31m", "next\\u0085line\\u009b31m"},
        {"USB\u202egpj.exe", "USB\\u202egpj.exe", "USB\\u202egpj.exe"},
        {"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f\u061c",
         "\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c",
         "\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c"},
        // Bytes that are no UTF-8: each its own escape, wherever it goes.
        {"raw\x9b"
         "31m csi",
         "raw\\x9b31m csi", "raw\\x9b31m csi"},
        {"lone\x80 \xff\xfe", "lone\\x80 \\xff\\xfe", "lone\\x80 \\xff\\xfe"},
        {"cut \xe2\x9c"
         "ok caf\xc3",
         "cut \\xe2\\x9cok caf\\xc3", "cut \\xe2\\x9cok caf\\xc3"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80",
         "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80"},
        {"Latin-1 caf\xe9", "Latin-1 caf\\xe9", "Latin-1 caf\\xe9"},
    };
    for (const auto& c : cases) {
        for (const Target target : {utf8_terminal, utf8_pipe, c_pipe}) {
            EXPECT_EQ(safe_text(c.in, target), c.kept) << c.in << " terminal " << target.terminal;
        }
        EXPECT_EQ(safe_text(c.in, c_terminal), c.escaped) << c.in;
        EXPECT_FALSE(has_raw_control(c.kept)) << c.in;
        EXPECT_TRUE(is_ascii(c.escaped)) << c.in;
    }
}

// JSON keeps its text: to a JSON reader the escapes are the same characters.
TEST(SafeJsonText, EscapesWithJsonsOwnEscapes) {
    const std::string document = R"({"device":"Zürich ✓ 😀","bad":"x)"
                                 "\xc2\x85\u202e"
                                 R"("})";
    const struct {
        Target target;
        std::string shown;
    } cases[] = {
        {utf8_terminal, R"({"device":"Zürich ✓ 😀","bad":"x\u0085\u202e"})"},
        {c_pipe, R"({"device":"Zürich ✓ 😀","bad":"x\u0085\u202e"})"},
        {c_terminal, R"({"device":"Z\u00fcrich \u2713 \ud83d\ude00","bad":"x\u0085\u202e"})"},
    };
    for (const auto& c : cases) {
        const std::string shown = safe_json_text(document, c.target);
        EXPECT_EQ(shown, c.shown) << c.target.terminal << c.target.utf8;
        EXPECT_EQ(json::parse(shown), json::parse(document));
        EXPECT_FALSE(has_raw_control(shown));
    }
}

TEST(TargetOf, TellsATerminalAndTheLocale) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_FALSE(torvane::display::target_of(fds[1]).terminal);
    EXPECT_FALSE(torvane::display::target_of(fds[1]).utf8);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_TRUE(torvane::display::target_of(fds[1]).utf8);
    std::setlocale(LC_CTYPE, before.c_str());
    ::close(fds[0]);
    ::close(fds[1]);
}

// The lines as composed; their writer makes them safe.
TEST(ListingLine, NumberThreeSpacesName) {
    EXPECT_EQ(listing_line(1, "Generic USB Boot"), "1   Generic USB Boot");
    EXPECT_EQ(listing_line(10, "PXE"), "10   PXE");
    EXPECT_EQ(listing_line(2, "\x1b[31mred"), "2   \x1b[31mred");
    EXPECT_EQ(listing_line(3, 42), "3   42");
    EXPECT_EQ(device_label(json{{"slot", 1}}), "{\"slot\":1}");
    EXPECT_EQ(device_label(nullptr), "null");
}

}  // namespace
