/*
 * Checks how device names and JSON are made printable on a terminal. safe_text and safe_json_text
 * replace control and bidirectional characters with visible escapes, depending on whether the
 * locale is UTF-8. safe_dump must do so while its output still parses to the same document, and
 * listing_line and device_label build menu text from JSON values. The helper has_raw_control
 * searches the results independently of the expected strings.
 */
#include "display.hpp"

#include <gtest/gtest.h>

using torvane::display::device_label;
using torvane::display::listing_line;
using torvane::display::safe_dump;
using torvane::display::safe_text;
using json = nlohmann::ordered_json;

namespace {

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

TEST(SafeText, EscapesControlsAndKeepsEverythingPrintable) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Generic USB Boot", "Generic USB Boot"},
        {"Clé USB – ünïcödé 日本 \\ back", "Clé USB – ünïcödé 日本 \\ back"},
        {"\x1b]0;pwned\x07USB\x1b[2J", "\\x1b]0;pwned\\x07USB\\x1b[2J"},
        {std::string("a\0b\tc\r\n", 7), "a\\x00b\\x09c\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"next\xc2\x85line\xc2\x9b"
         "31m",
         "next\\u0085line\\u009b31m"},
        {"\xc2\xa0nbsp \xc2\xbf", "\xc2\xa0nbsp \xc2\xbf"},  // printable Latin-1 range stays
        {"USB\u202egpj.exe", "USB\\u202egpj.exe"},
        {"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f\u061c",
         "\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c"},
        {"\u2029\u2065\u206a\u202f\u200d", "\u2029\u2065\u206a\u202f\u200d"},  // neighbours stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_text(c.in, true), c.out) << c.in;
        EXPECT_FALSE(has_raw_control(safe_text(c.in, true)));
    }
}

// A byte of C1's range that is no part of a UTF-8 character is a control
// to a terminal in any locale; outside a UTF-8 locale every such byte is,
// the second byte of a UTF-8 "É" (0xC3 0x89) included.
TEST(SafeText, EscapesC1BytesAsTheLocaleReadsThem) {
    const struct {
        std::string in;
        bool utf8;
        std::string out;
    } cases[] = {
        {"raw\x9b"
         "31m csi",
         true, "raw\\x9b31m csi"},
        {"raw\x9b"
         "31m csi",
         false, "raw\\x9b31m csi"},
        {"lone\x80 \xff\xfe", true, "lone\\x80 \xff\xfe"},  // no C1, left alone
        {"\xc3\x89"
         "clair caf\xc3\xa9",
         true,
         "\xc3\x89"
         "clair caf\xc3\xa9"},
        {"\xc3\x89"
         "clair caf\xc3\xa9",
         false,
         "\xc3\\x89"
         "clair caf\xc3\xa9"},
        {"next\xc2\x85line", false, "next\\u0085line"},
        {"\xe2\x80\x8e \xe2\x82\xac", false, "\\u200e \xe2\\x82\xac"},  // U+20AC holds 0x82
    };
    for (const auto& c : cases) {
        EXPECT_EQ(torvane::display::safe_text(c.in, c.utf8), c.out) << c.in << (c.utf8 ? " (UTF-8)" : "");
    }
    // JSON keeps its text: outside a UTF-8 locale such a character is its escape.
    const std::string document =
        "{\"device\":\"\xc3\x89"
        "clair \xe2\x82\xac \xc3\xa9\"}";
    const std::string shown = torvane::display::safe_json_text(document, false);
    EXPECT_EQ(shown, "{\"device\":\"\\u00c9clair \\u20ac \xc3\xa9\"}");
    // The escapes must decode to the same characters, so a reader of the JSON sees no difference.
    EXPECT_EQ(json::parse(shown), json::parse(document));
    EXPECT_EQ(torvane::display::safe_json_text(document, true), document);
}

TEST(SafeDump, IsOneLineOfValidJsonWithoutRawControls) {
    // JSON permits 0x7f, C1 and bidirectional characters unescaped inside strings, so valid output
    // alone would not keep them off the terminal.
    const json document = {{"boot_devices", json::array({{{"device", "\x1b[2Jx\x7fy\xc2\x85z é\u202e"}, {"id", 7}}})},
                           {"note", "line\nbreak"}};
    const std::string dumped = safe_dump(document);
    EXPECT_FALSE(has_raw_control(dumped));
    EXPECT_EQ(dumped.find('\n'), std::string::npos);
    EXPECT_NE(dumped.find("é"), std::string::npos);
    EXPECT_NE(dumped.find("\\u202e"), std::string::npos);
    EXPECT_EQ(json::parse(dumped), document);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(dumped.rfind("{\"boot_devices\":[{\"device\":", 0), 0u) << "member order kept";
}

// The gap stays three spaces however many digits the number has, so names are not aligned. A value
// that is not a string is shown as compact JSON, and null as the word null rather than an empty
// name.
TEST(ListingLine, NumberThreeSpacesName) {
    EXPECT_EQ(listing_line(1, "Generic USB Boot"), "1   Generic USB Boot");
    EXPECT_EQ(listing_line(10, "PXE"), "10   PXE");
    EXPECT_EQ(listing_line(2, "\x1b[31mred"), "2   \\x1b[31mred");
    EXPECT_EQ(listing_line(3, 42), "3   42");
    EXPECT_EQ(device_label(json{{"slot", 1}}), "{\"slot\":1}");
    EXPECT_EQ(device_label(nullptr), "null");
}

}  // namespace
