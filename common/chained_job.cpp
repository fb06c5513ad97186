#include "common/chained_job.h"

#include <cstdio>

namespace kwart {

bool is_chained_entry(std::string_view entry) {
  return entry.ends_with("001");
}

std::string sub_picture_name(std::string_view entry, int k) {
  std::string name(entry.substr(0, entry.size() >= 3 ? entry.size() - 3 : 0));
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", k);
  name += digits;
  return name;
}

std::string plot_order_name(std::string_view entry) {
  std::string name(entry.substr(0, entry.size() >= 4 ? entry.size() - 4 : 0));
  name += ".0$$";
  return name;
}

}  // namespace kwart
