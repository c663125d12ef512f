#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvane::secrets {

// The secrets of this run: the password, the session key or token, a
// proxy's user and password. A message built from an iLO's answer (an error
// body that echoes the request), a library's words or a URL may hold one;
// every message passes through hidden() before it is shown. Data (the
// listing, the dump, --json, the dialog's labels) never passes through it:
// it is shown as the iLO sent it.
//
// Where a secret is looked for depends on who made it. One the iLO issued
// (the session key, the token) is hidden wherever it stands: nobody typed
// it, so it stands in a message only where the iLO or the run put it (a
// session path the BMC named by its token, in a URL of a message). One the
// operator gave (the password, a proxy's) is looked for only in the parts of
// a message marked by quoted(): an iLO's answer, a library's words, the path
// of a request's URL (url()). The rest is this program's own words and the
// operator's own text, and hiding a password there would give it away by
// where it sits: a --device name that happens to hold it, or the word
// "password" of a message when that is the password.

// Who made a secret, and so where hidden() looks for it.
enum class Scope {
    everywhere,  // the iLO issued it: the whole message
    quotes,      // the operator gave it: only what quoted() marks
};

// Keeps `secret` for hidden().
void keep(std::string_view secret, Scope scope = Scope::everywhere);

// `text`, an iLO's answer or a library's message, marked as the part of a
// message that may quote a secret.
std::string quoted(std::string_view text);

// A request's URL for a message: its scheme and host as the settings wrote
// them, and from its path on marked as quoted(), since the path may be one
// the BMC named.
std::string url(std::string_view url);

// `message` with the marks of quoted() gone: within what they marked every
// occurrence of a kept secret shown as "(secret)", elsewhere every
// occurrence of one kept for Scope::everywhere. A quote that holds a secret
// of fewer than four bytes is shown as "(secret)" whole, and so is a word of
// the rest that holds such a secret of the iLO's, since the gaps such a
// secret leaves in ordinary words would spell it.
std::string hidden(std::string_view message);

// The same with any lists of secrets: `given`, looked for in quotes only,
// and `issued`, looked for everywhere.
std::string hidden(std::string_view message, const std::vector<std::string>& given,
                   const std::vector<std::string>& issued = {});

// `text` with every occurrence of one of `secrets` shown as "(secret)". An
// occurrence is found as sent, in any mix of JSON string escapes (\" \\ \/
// \b \f \n \r \t \uXXXX, a surrogate pair for a character beyond U+FFFF, hex
// digits in either case) and in the terminal escapes of display::safe_text
// (\xNN, \uNNNN, \UNNNNNNNN).
std::string hide(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace torvane::secrets
