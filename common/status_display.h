// How a server state looks in the main window of either program: the icon of the state
// icon control (ctl::state_icon) and the words of its tooltip.
#pragma once

#include <string_view>

#include "common/status_file.h"
#include "common/window_model.h"

namespace kwart {

// The icon that stands for a server state: stopped error, retrying question, overdue
// warning; normal and any number the file may hold otherwise the program icon.
[[nodiscard]] StateIcon state_icon_for(ServerState state);

// The state in words, as the tooltip of the state icon; an unknown number reads as normal.
[[nodiscard]] std::string_view state_tooltip(ServerState state);

// The tooltips of a client's state icon when no status stands behind it.
inline constexpr std::string_view not_responding_text = "Server antwortet nicht";
inline constexpr std::string_view not_running_text = "Server nicht aktiv";

}  // namespace kwart
