// The page speaks the windows' languages: its texts are theirs, chosen by Accept-Language.
#include "web/web_texts.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <regex>
#include <sstream>

namespace kwart {
namespace {

// A window text as shown: the mnemonic markers of the buttons ("&amp;" in the file) dropped.
std::string shown_text(std::string text) {
  for (std::size_t at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at)) {
    text.erase(at, 5);
    if (text.compare(at, 5, "&amp;") == 0) at += 5;  // "&&" shows one "&"
  }
  return text;
}

// Every source text of a .ts file with its translation, as the windows show them.
std::vector<std::pair<std::string, std::string>> translations(const std::string& language) {
  std::ifstream file(std::string(KWART_SOURCE_DIR) + "/resources/translations/kwart_" + language +
                     ".ts");
  std::stringstream text;
  text << file.rdbuf();
  const std::string content = text.str();
  const std::regex message(R"(<source>([^<]*)</source>\s*<translation[^>]*>([^<]*)</translation>)");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto it = std::sregex_iterator(content.begin(), content.end(), message);
       it != std::sregex_iterator(); ++it) {
    pairs.emplace_back(shown_text((*it)[1]), shown_text((*it)[2]));
  }
  return pairs;
}

TEST(WebTexts, WindowTextsAreTheWindowsTranslations) {
  const auto english = translations("en");
  const auto slovak = translations("sk");
  ASSERT_FALSE(english.empty());
  ASSERT_FALSE(slovak.empty());
  const auto has = [](const auto& pairs, std::string_view source, std::string_view target) {
    for (const auto& [s, t] : pairs) {
      if (s == source && t == target) return true;
    }
    return false;
  };
  for (const PageText& text : page_texts()) {
    if (!text.window_text) continue;
    EXPECT_TRUE(has(english, text.german, text.english)) << text.key;
    EXPECT_TRUE(has(slovak, text.german, text.slovak)) << text.key;
  }
}

struct AcceptCase {
  std::string_view header;
  PageLanguage language;
};
constexpr std::array accept_cases{
    AcceptCase{"", PageLanguage::german},
    AcceptCase{"fr-FR,fr;q=0.9", PageLanguage::german},
    AcceptCase{"en-GB,en;q=0.9", PageLanguage::english},
    AcceptCase{"sk", PageLanguage::slovak},
    AcceptCase{"SK-sk", PageLanguage::slovak},
    AcceptCase{"de;q=0.5, sk;q=0.8, en;q=0.7", PageLanguage::slovak},
    AcceptCase{"fr, en;q=0.2, de;q=0.1", PageLanguage::english},
    AcceptCase{"en;q=0, sk;q=0.1", PageLanguage::slovak},
    AcceptCase{"en;q=0", PageLanguage::german},
    AcceptCase{"en;q=junk", PageLanguage::german},
};

TEST(WebTexts, LanguageFromAcceptLanguage) {
  for (const AcceptCase& row : accept_cases) {
    EXPECT_EQ(language_from_accept(row.header), row.language) << "'" << row.header << "'";
  }
}

}  // namespace
}  // namespace kwart
