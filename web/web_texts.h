// The texts of the status page in German, English and Slovak. Where the windows show the
// same thing the page uses their text and its translation (resources/translations); the few
// texts only the page has are marked so.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kwart {

enum class PageLanguage { german, english, slovak };

struct PageText {
  std::string_view key;     // the name the page's script looks the text up by
  std::string_view german;  // the window's source text
  std::string_view english;
  std::string_view slovak;
  bool window_text;  // the windows show it too: the translations must be theirs
};

[[nodiscard]] std::span<const PageText> page_texts();

// The language of the page from an Accept-Language header: the acceptable one (q > 0) of
// highest weight among de, en and sk; German when none is.
[[nodiscard]] PageLanguage language_from_accept(std::string_view accept_language);
[[nodiscard]] std::string_view language_tag(PageLanguage language);

// The texts of `language` as one JSON object, key to text.
[[nodiscard]] std::string page_texts_json(PageLanguage language);

}  // namespace kwart
