#include "display.hpp"

#include <gtest/gtest.h>

using torvane::display::device_label;
using torvane::display::listing_line;
using torvane::display::safe_dump;
using torvane::display::safe_text;
using json = nlohmann::ordered_json;

namespace {

bool has_raw_control(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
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
        EXPECT_EQ(safe_text(c.in), c.out) << c.in;
        EXPECT_FALSE(has_raw_control(safe_text(c.in)));
    }
}

TEST(SafeDump, IsOneLineOfValidJsonWithoutRawControls) {
    const json document = {{"boot_devices", json::array({{{"device", "\x1b[2Jx\x7fy\xc2\x85z é\u202e"}, {"id", 7}}})},
                           {"note", "line\nbreak"}};
    const std::string dumped = safe_dump(document);
    EXPECT_FALSE(has_raw_control(dumped));
    EXPECT_EQ(dumped.find('\n'), std::string::npos);
    EXPECT_NE(dumped.find("é"), std::string::npos);
    EXPECT_NE(dumped.find("\\u202e"), std::string::npos);
    EXPECT_EQ(json::parse(dumped), document);
    EXPECT_EQ(dumped.rfind("{\"boot_devices\":[{\"device\":", 0), 0u) << "member order kept";
}

TEST(ListingLine, NumberThreeSpacesName) {
    EXPECT_EQ(listing_line(1, "Generic USB Boot"), "1   Generic USB Boot");
    EXPECT_EQ(listing_line(10, "PXE"), "10   PXE");
    EXPECT_EQ(listing_line(2, "\x1b[31mred"), "2   \\x1b[31mred");
    EXPECT_EQ(listing_line(3, 42), "3   42");
    EXPECT_EQ(device_label(json{{"slot", 1}}), "{\"slot\":1}");
    EXPECT_EQ(device_label(nullptr), "null");
}

}  // namespace
