#include "server/settle_watch.h"

#include <iterator>

namespace kwart {

bool SettleWatch::settled(std::string_view name, const FileSnapshot& snapshot, std::uint32_t now,
                          std::uint32_t settle_ms) {
  if (settle_ms == 0) {
    watched_.erase(std::string(name));
    return true;
  }
  auto [it, inserted] = watched_.try_emplace(std::string(name));
  Watched& watched = it->second;
  watched.asked = true;
  if (inserted || watched.snapshot != snapshot) {
    watched.snapshot = snapshot;
    watched.since = now;
    return false;
  }
  // Unsigned difference: the tick wraps around after 49 days, the settle time is far less.
  if (now - watched.since < settle_ms) return false;
  watched_.erase(it);
  return true;
}

void SettleWatch::forget_others() {
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (!it->second.asked) {
      it = watched_.erase(it);
    } else {
      it->second.asked = false;
      ++it;
    }
  }
}

}  // namespace kwart
