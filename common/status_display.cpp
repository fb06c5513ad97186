/*
 * Turns a server state into an icon and a German tooltip through two parallel switches; a new
 * state needs a case in both.
 */
#include "common/status_display.h"

namespace kwart {

StateIcon state_icon_for(ServerState state) {
  switch (state) {
    case ServerState::stopped:
      return StateIcon::error;
    case ServerState::retrying:
      return StateIcon::question;
    case ServerState::overdue:
      return StateIcon::warning;
    case ServerState::normal:
      // Leaving the switch instead of returning lets a number outside the enumerators, such as 7,
      // reach the same result.
      break;
  }
  return StateIcon::program;
}

std::string_view state_tooltip(ServerState state) {
  switch (state) {
    case ServerState::stopped:
      return "Ausgabe nach einem Fehler angehalten";
    case ServerState::retrying:
      return "Automatische Wiederholung nach einem Fehler";
    case ServerState::overdue:
      return "Plot überfällig";
    case ServerState::normal:
      break;
  }
  return "Normalbetrieb";
}

}  // namespace kwart
