#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvane::secrets {

// The password and the session key of this run. A message built from an
// iLO's answer (an error body that echoes the request, a library's detail)
// may quote one; every message passes through hidden() before it is shown.
// Data (the listing, the dump, --json, the dialog's labels) never does: it
// is shown as the iLO sent it.

// Keeps `secret` for hidden(). Shorter ones than four bytes would blank out
// ordinary words and so give themselves away; they are left alone.
void keep(std::string_view secret);

// `text` with every occurrence of a kept secret shown as "(secret)".
std::string hidden(std::string_view text);

// The same for any list of secrets. An occurrence is found as sent, in any
// mix of JSON string escapes (\" \\ \/ \b \f \n \r \t \uXXXX, a surrogate
// pair for a character beyond U+FFFF, hex digits in either case) and in the
// terminal escapes of display::safe_text (\xNN, \uNNNN).
std::string hide(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace torvane::secrets
