// The job history: "history.jsonl" in the spool directory, one JSON object a line for every
// finished attempt at a job (plotted, failed, cancelled, given up, or not started at all).
//
// The server appends each line with one write on a descriptor opened with O_APPEND, so a
// line is whole or missing and nothing already written is ever rewritten. Readers (kwartctl,
// the web front end) skip lines that do not parse, and an append after a line cut short by a
// crash or a full disk begins on a line of its own, so such a line costs itself only. The name ends
// in ".jsonl": the job filter keeps it out of the queue.
//
// A line holds: "entry", "user", "source" (from the job file), "bytes" (null: unknown),
// "pen_down_m", "pen_up_m", "pen_changes", "frames", "runs", "vectors", "paper_m" (the
// interpreter's figures; null when the file was not measured), "estimate_seconds" (null:
// none), "seconds" (what the attempt took), "outcome" ("plotted", "failed", "cancelled",
// "given up", "start failure"), "error" (null or the reason), "retries", "device" (the
// built-in output's device, or the plot command's program without its arguments),
// "start" and "end" (local times, "YYYY-MM-DDThh:mm:ss").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/drawing_estimate.h"
#include "common/spool_dir.h"

namespace kwart {

inline constexpr std::string_view history_file_name = "history.jsonl";

enum class PlotOutcome { plotted, failed, cancelled, given_up, start_failure };

[[nodiscard]] std::string_view outcome_word(PlotOutcome outcome);
[[nodiscard]] std::optional<PlotOutcome> outcome_from_word(std::string_view word);

struct HistoryEntry {
  std::string entry;
  std::string user;
  std::string source;
  std::int64_t bytes = -1;                 // < 0: unknown
  std::optional<DrawingFeatures> drawing;  // metres, counts
  double paper_m = -1;                     // < 0: unknown
  std::optional<double> estimate_seconds;
  double seconds = 0;
  PlotOutcome outcome = PlotOutcome::plotted;
  std::string error;  // empty: none
  int retries = 0;
  std::string device;
  std::string start;  // local time, "YYYY-MM-DDThh:mm:ss"
  std::string end;
};

// The line for `entry`, ended by "\n". Texts that are not UTF-8 are read as code page 1252.
[[nodiscard]] std::string history_line(const HistoryEntry& entry);
// One line back; nullopt for a line that is no history object.
[[nodiscard]] std::optional<HistoryEntry> parse_history_line(std::string_view line);

// Appends the line in one write. False when the file cannot be opened or the write fails
// (nothing half-written stays behind as far as the system allows).
bool append_history(const SpoolDir& dir, const HistoryEntry& entry);

struct HistoryRead {
  bool found = false;  // the file exists and could be read
  std::vector<HistoryEntry> entries;
  std::size_t skipped = 0;  // lines that did not parse
};
[[nodiscard]] HistoryRead read_history(const SpoolDir& dir);

// --- sums ---------------------------------------------------------------------------------

enum class HistoryGrouping { none, user, day, month };

struct HistorySum {
  std::string key;   // the user, "YYYY-MM-DD", "YYYY-MM"; empty for HistoryGrouping::none
  int plots = 0;     // attempts that plotted
  int failures = 0;  // attempts that failed, gave up or did not start
  int cancelled = 0;
  double paper_m = 0;  // of the plotted attempts
  double hours = 0;    // of the plotted attempts
};

// Sums of the entries that started on or after `since` ("YYYY-MM-DD", empty: all), by the
// grouping, in key order.
[[nodiscard]] std::vector<HistorySum> sum_history(std::span<const HistoryEntry> entries,
                                                  HistoryGrouping by, std::string_view since);

// "YYYY-MM-DDThh:mm:ss" of a local time.
[[nodiscard]] std::string iso_local_time(const LocalTime& time);

}  // namespace kwart
