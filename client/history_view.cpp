#include "client/history_view.h"

#include <cstdio>
#include <vector>

#include "client/json_text.h"

namespace kwart {

std::optional<HistoryGrouping> history_grouping(std::string_view word) {
  if (word.empty()) return HistoryGrouping::none;
  if (word == "user") return HistoryGrouping::user;
  if (word == "day") return HistoryGrouping::day;
  if (word == "month") return HistoryGrouping::month;
  return std::nullopt;
}

bool is_history_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  return true;
}

std::string fixed_decimals(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

namespace {

std::string_view grouping_key(HistoryGrouping by) {
  switch (by) {
    case HistoryGrouping::user:
      return "user";
    case HistoryGrouping::day:
      return "day";
    case HistoryGrouping::month:
      return "month";
    case HistoryGrouping::none:
      break;
  }
  return "total";
}

std::string attempt_json(const HistoryEntry& attempt) {
  std::string text = "{\"entry\":" + json_string(attempt.entry);
  text += ",\"user\":" + json_string(attempt.user);
  text += ",\"outcome\":" + json_string(outcome_word(attempt.outcome));
  text +=
      ",\"error\":" + (attempt.error.empty() ? std::string("null") : json_string(attempt.error));
  text += ",\"seconds\":" + fixed_decimals(attempt.seconds, 1);
  text += ",\"paper_m\":" +
          (attempt.paper_m >= 0 ? fixed_decimals(attempt.paper_m, 3) : std::string("null"));
  text += ",\"end\":" + (attempt.end.empty() ? std::string("null") : json_string(attempt.end));
  return text + "}";
}

}  // namespace

std::string history_json(std::span<const HistoryEntry> entries, HistoryGrouping by,
                         std::string_view since, std::size_t recent) {
  const std::vector<HistorySum> sums = sum_history(entries, by, since);
  const std::string_view key = grouping_key(by);
  std::string text = "{\"groups\":[";
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const HistorySum& sum = sums[i];
    if (i > 0) text += ',';
    text += "{";
    if (by != HistoryGrouping::none) {
      text += "\"" + std::string(key) + "\":" + json_string(sum.key) + ",";
    }
    text += "\"plots\":" + std::to_string(sum.plots);
    text += ",\"paper_m\":" + fixed_decimals(sum.paper_m, 3);
    text += ",\"hours\":" + fixed_decimals(sum.hours, 4);
    text += ",\"failures\":" + std::to_string(sum.failures);
    text += ",\"cancelled\":" + std::to_string(sum.cancelled) + "}";
  }
  text += "],\"recent\":[";
  std::size_t shown = 0;
  for (std::size_t i = entries.size(); i > 0 && shown < recent; --i) {
    const HistoryEntry& attempt = entries[i - 1];
    if (!since.empty() && attempt.start.substr(0, 10) < since) continue;
    if (shown++ > 0) text += ',';
    text += attempt_json(attempt);
  }
  return text + "]}";
}

}  // namespace kwart
