// Hiding a secret (the access token) in a text that goes into the log. A server may write the
// token in a JSON reply with escapes ("\/", "\u002b", any character as \uXXXX in either case),
// and a TOML file holds it with escapes of its own ("\"", "\\", \UXXXXXXXX), so looking only
// for the token as it is stored would leave those spellings readable.
#pragma once

#include <string>
#include <string_view>

namespace secret_mask {

inline constexpr std::string_view MARK = "<token>";

// `text` with every occurrence of `secret`, from left to right, replaced by MARK: the secret
// as it is, and the secret written with JSON or TOML string escapes (\" \\ \/ \b \f \n \r \t,
// \uXXXX with surrogate pairs, \UXXXXXXXX, hexadecimal digits in either case), wherever in
// the text they stand. Escapes are read from left to right, so "\\u0041" is a backslash and
// "u0041", not "A". Occurrences that overlap become one MARK. An empty secret masks nothing.
std::string mask(std::string_view text, std::string_view secret);

}  // namespace secret_mask
