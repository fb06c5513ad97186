// The names of a chained job: an entry ending in "001" stands for the sub-pictures NAME.001
// to NAME.100, which are joined into the plot order file NAME.0$$ before output.
#pragma once

#include <string>
#include <string_view>

namespace kwart {

inline constexpr int last_sub_picture = 100;

// True for an entry whose last three characters are "001".
[[nodiscard]] bool is_chained_entry(std::string_view entry);
// Sub-picture k (1..100): the entry with its last three characters replaced by k in three
// digits ("NAME.001", 4 -> "NAME.004").
[[nodiscard]] std::string sub_picture_name(std::string_view entry, int k);
// The plot order file: the entry without its last four characters, then ".0$$".
[[nodiscard]] std::string plot_order_name(std::string_view entry);

}  // namespace kwart
