#include "web/web_auth.h"

#include <algorithm>
#include <fstream>

namespace kwart {

std::optional<std::string> read_token_file(const std::string& path, std::string& problem) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) {
    problem = path + ": the token file cannot be read";
    return std::nullopt;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!line.empty() && blank(line.back())) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && blank(line[start])) ++start;
  line.erase(0, start);
  const auto token_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
  };
  if (!std::all_of(line.begin(), line.end(), token_char)) {
    // It travels in a header and a cookie: only characters that need no quoting there.
    problem = path + ": the token may hold only letters, digits and - _ . ~ + / =";
    return std::nullopt;
  }
  if (line.size() < min_token_length) {
    problem =
        path + ": the token must have at least " + std::to_string(min_token_length) + " characters";
    return std::nullopt;
  }
  return line;
}

bool same_token(std::string_view given, std::string_view expected) {
  // As many steps as the token has bytes, whatever is given and wherever it differs: neither
  // where a guess goes wrong nor how long the token is can be told from the time.
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned>(a ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0 && !expected.empty();
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t semicolon = header.find(';');
    std::string_view item = header.substr(0, semicolon);
    header = semicolon == std::string_view::npos ? "" : header.substr(semicolon + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

bool from_own_origin(const EditOrigin& request, bool allow_without_origin) {
  if (!request.sec_fetch_site.empty() && request.sec_fetch_site != "same-origin" &&
      request.sec_fetch_site != "none") {
    return false;
  }
  if (request.host.empty()) return false;
  const std::string own = "http://" + std::string(request.host);
  if (!request.origin.empty()) return request.origin == own;
  if (!request.referer.empty()) {
    return request.referer == own || request.referer.starts_with(own + "/") ||
           request.referer.starts_with(own + "?");
  }
  return allow_without_origin;
}

}  // namespace kwart
