#include "secrets.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace torvane::secrets {
namespace {

std::vector<std::string> kept_given;
std::vector<std::string> kept_issued;

constexpr std::string_view shown_instead = "(secret)";

// The marks around a quote: the information separators, which no message of
// this program's own holds.
constexpr char quote_open = '\x1e';
constexpr char quote_close = '\x1f';

// One character of the text as written: the bytes it stands for and how
// many bytes of the text it takes.
struct Spelled {
    std::string bytes;
    std::size_t length = 0;
};

std::optional<unsigned> hex(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

// The escape that starts at `at` (a backslash), if it is one.
std::optional<Spelled> escape_at(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size() || text[at] != '\\') {
        return std::nullopt;
    }
    switch (text[at + 1]) {
    case '"': return Spelled{"\"", 2};
    case '\\': return Spelled{"\\", 2};
    case '/': return Spelled{"/", 2};
    case 'b': return Spelled{"\b", 2};
    case 'f': return Spelled{"\f", 2};
    case 'n': return Spelled{"\n", 2};
    case 'r': return Spelled{"\r", 2};
    case 't': return Spelled{"\t", 2};
    case 'x':
        if (const auto byte = hex(text, at + 2, 2)) {
            return Spelled{std::string(1, static_cast<char>(*byte)), 4};
        }
        return std::nullopt;
    case 'U':
        if (const auto code = hex(text, at + 2, 8); code && *code <= 0x10ffff) {
            return Spelled{utf8(*code), 10};
        }
        return std::nullopt;
    case 'u': break;
    default: return std::nullopt;
    }
    const auto unit = hex(text, at + 2, 4);
    if (!unit || (*unit >= 0xdc00 && *unit <= 0xdfff)) {
        return std::nullopt;
    }
    if (*unit < 0xd800 || *unit > 0xdbff) {
        return Spelled{utf8(*unit), 6};
    }
    const auto low = text.substr(at + 6, 2) == "\\u" ? hex(text, at + 8, 4) : std::nullopt;
    if (!low || *low < 0xdc00 || *low > 0xdfff) {
        return std::nullopt;
    }
    return Spelled{utf8(0x10000 + ((*unit - 0xd800) << 10) + (*low - 0xdc00)), 12};
}

// How many bytes of `text` from `start` spell `secret`; 0 when they do not.
// A backslash may stand for itself or begin an escape, so every text
// position that has spelled the same part of the secret is followed.
std::size_t spelled_at(std::string_view text, std::size_t start, std::string_view secret) {
    if (text[start] != secret[0] && text[start] != '\\') {
        return 0;  // the common case, without a single allocation
    }
    std::vector<std::set<std::size_t>> reached(secret.size() + 1);
    reached[0].insert(start);
    for (std::size_t done = 0; done < secret.size(); ++done) {
        for (const std::size_t at : reached[done]) {
            if (at >= text.size()) {
                continue;
            }
            if (text[at] == secret[done]) {
                reached[done + 1].insert(at + 1);
            }
            if (const auto escaped = escape_at(text, at); escaped && secret.substr(done).starts_with(escaped->bytes)) {
                reached[done + escaped->bytes.size()].insert(at + escaped->length);
            }
        }
    }
    return reached[secret.size()].empty() ? 0 : *reached[secret.size()].rbegin() - start;
}

// What ends a word of a message, for a short secret of the iLO's.
bool between_words(char c) { return std::string_view(" \t\n\"'()[]{}<>,;:").find(c) != std::string_view::npos; }

// Text outside the quotes of a message: the secrets the iLO issued hidden;
// a word that holds one of fewer than four bytes hidden whole.
std::string hidden_outside_quotes(std::string_view text, const std::vector<std::string>& issued) {
    std::vector<std::string> longer;
    std::vector<std::string> shorter;
    for (const std::string& secret : issued) {
        (secret.size() < 4 ? shorter : longer).push_back(secret);
    }
    std::string long_ones_hidden = hide(text, longer);
    if (shorter.empty()) {
        return long_ones_hidden;
    }
    std::string out;
    const std::string_view rest = long_ones_hidden;
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t end = at;
        while (end < rest.size() && !between_words(rest[end])) {
            ++end;
        }
        const std::string_view word = rest.substr(at, end - at);
        out += hide(word, shorter) == word ? std::string(word) : std::string(shown_instead);
        out += end < rest.size() ? std::string(1, rest[end]) : "";
        at = end + 1;
    }
    return out;
}

}  // namespace

void keep(std::string_view secret, Scope scope) {
    if (!secret.empty()) {
        (scope == Scope::everywhere ? kept_issued : kept_given).emplace_back(secret);
    }
}

std::string quoted(std::string_view text) {
    std::string marked(1, quote_open);
    for (const char c : text) {
        // A mark in the text itself is written as the terminal escape that
        // display::safe_text would show it as, so that no quote ends early.
        if (c == quote_open || c == quote_close) {
            marked += c == quote_open ? "\\x1e" : "\\x1f";
        } else {
            marked += c;
        }
    }
    return marked + quote_close;
}

std::string url(std::string_view url) {
    const auto scheme = url.find("://");
    const auto path = url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
    if (path == std::string_view::npos) {
        return std::string(url);
    }
    return std::string(url.substr(0, path)) + quoted(url.substr(path));
}

std::string hidden(std::string_view message) { return hidden(message, kept_given, kept_issued); }

std::string hidden(std::string_view message, const std::vector<std::string>& given,
                   const std::vector<std::string>& issued) {
    std::vector<std::string> all = given;
    all.insert(all.end(), issued.begin(), issued.end());
    std::string out;
    for (std::size_t at = 0; at < message.size();) {
        const std::size_t open = std::min(message.find(quote_open, at), message.size());
        out += hidden_outside_quotes(message.substr(at, open - at), issued);
        if (open == message.size()) {
            break;
        }
        const std::size_t close = std::min(message.find(quote_close, open + 1), message.size());
        const std::string_view quote = message.substr(open + 1, close - open - 1);
        const bool short_one_quoted = std::ranges::any_of(all, [&quote](const std::string& secret) {
            return secret.size() < 4 && hide(quote, {secret}) != quote;
        });
        out += short_one_quoted ? std::string(shown_instead) : hide(quote, all);
        at = close + 1;
    }
    return out;
}

std::string hide(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t longest = 0;
        for (const std::string& secret : secrets) {
            if (!secret.empty()) {
                longest = std::max(longest, spelled_at(text, at, secret));
            }
        }
        if (longest > 0) {
            out += shown_instead;
            at += longest;
        } else {
            out += text[at++];
        }
    }
    return out;
}

}  // namespace torvane::secrets
