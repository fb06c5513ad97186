// Who may edit the queue from the page: the holder of the token in the token file, sending
// it as "Authorization: Bearer TOKEN" or in the cookie the login form sets, from the page's
// own origin. The token is never logged or echoed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kwart {

inline constexpr std::string_view token_cookie_name = "kwart_token";
inline constexpr std::size_t min_token_length = 16;

// The token: the file's first line without surrounding blanks. nullopt (with `problem`)
// when the file cannot be read or holds fewer than min_token_length characters.
[[nodiscard]] std::optional<std::string> read_token_file(const std::string& path,
                                                         std::string& problem);

// Equal texts, in a time that depends on the length of `expected` alone: not on `given`,
// nor on where the two differ.
[[nodiscard]] bool same_token(std::string_view given, std::string_view expected);

// The value of cookie `name` in a Cookie header, or nullopt.
[[nodiscard]] std::optional<std::string_view> cookie_value(std::string_view cookie_header,
                                                           std::string_view name);

// The headers an edit request is judged by (empty when absent).
struct EditOrigin {
  std::string_view host;            // Host
  std::string_view origin;          // Origin
  std::string_view referer;         // Referer
  std::string_view sec_fetch_site;  // Sec-Fetch-Site
};

// Whether the request comes from the page itself: a browser's Sec-Fetch-Site must be
// same-origin (or none, typed by the user), Origin must be this server's, else Referer a
// page of it. A request that names no origin at all (a script with a bearer token) passes
// only when `allow_without_origin`.
[[nodiscard]] bool from_own_origin(const EditOrigin& request, bool allow_without_origin);

}  // namespace kwart
