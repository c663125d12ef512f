#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvane::secrets {

// The password and the session key of this run. A message built from an
// iLO's answer (an error body that echoes the request) or a library's words
// may quote one; every message passes through hidden() before it is shown.
// Only the parts of a message marked by quoted() are searched: the rest is
// this program's own words and the operator's own text (a --device name
// that happens to hold the password is no secret of the iLO's, and hiding
// it there would show the password by where it sits). Data (the listing,
// the dump, --json, the dialog's labels) never passes through it: it is
// shown as the iLO sent it.

// Keeps `secret` for hidden().
void keep(std::string_view secret);

// `text`, an iLO's answer or a library's message, marked as the part of a
// message that may quote a secret.
std::string quoted(std::string_view text);

// `message` with the marks of quoted() gone, and within what they marked
// every occurrence of a kept secret shown as "(secret)"; a quote that holds
// a secret of fewer than four bytes is shown as "(secret)" whole, since the
// gaps such a secret leaves in ordinary words would spell it.
std::string hidden(std::string_view message);

// The same with any list of secrets.
std::string hidden(std::string_view message, const std::vector<std::string>& secrets);

// `text` with every occurrence of one of `secrets` shown as "(secret)". An
// occurrence is found as sent, in any mix of JSON string escapes (\" \\ \/
// \b \f \n \r \t \uXXXX, a surrogate pair for a character beyond U+FFFF, hex
// digits in either case) and in the terminal escapes of display::safe_text
// (\xNN, \uNNNN, \UNNNNNNNN).
std::string hide(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace torvane::secrets
