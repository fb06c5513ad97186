// The job history as kwartctl and kwartweb give it out: one JSON form of the sums and of the
// last attempts, so that `kwartctl history --json` and the web page's /api/history agree.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/job_history.h"

namespace kwart {

// "user", "day" or "month"; an empty word is no grouping. nullopt for any other word.
[[nodiscard]] std::optional<HistoryGrouping> history_grouping(std::string_view word);
// A date as YYYY-MM-DD.
[[nodiscard]] bool is_history_date(std::string_view text);
// `value` with `decimals` digits after the point.
[[nodiscard]] std::string fixed_decimals(double value, int decimals);

// {"groups":[...],"recent":[...]} without a final newline: the sums of the attempts that
// started on or after `since` (empty: all) by `by`, and the last `recent` attempts, newest
// first, with their outcome.
[[nodiscard]] std::string history_json(std::span<const HistoryEntry> entries, HistoryGrouping by,
                                       std::string_view since, std::size_t recent);

}  // namespace kwart
