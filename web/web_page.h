// The status page: one HTML document with its style sheet and script, all compiled into the
// program (nothing is fetched from elsewhere). The script asks /events once a second whether
// anything changed and then reloads /api/plotters; it writes every name as text, never as
// markup.
#pragma once

#include <string>
#include <string_view>

#include "web/web_texts.h"

namespace kwart {

[[nodiscard]] std::string page_html(PageLanguage language, bool edits_allowed, bool logged_in);
[[nodiscard]] std::string_view page_css();
[[nodiscard]] std::string_view page_script();

}  // namespace kwart
