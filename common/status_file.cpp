#include "common/status_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/ini_file.h"
#include "common/text_utils.h"

namespace kwart {

namespace {

// `value` right-aligned in `width` columns; asterisks when it does not fit.
std::string right_aligned(std::int32_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) > width) return std::string(width, '*');
  return std::string(width - digits.size(), ' ') + digits;
}

// An integer in the first `width` columns: blanks around an optional sign and digits.
std::optional<std::int32_t> read_integer(std::string_view line, std::size_t width) {
  std::string_view field = line.substr(0, width);
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  field = trim_right(field);
  if (field.empty()) return std::nullopt;
  std::int32_t value = 0;
  const char* first = field.data();
  const char* last = field.data() + field.size();
  if (*first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

std::string status_file_text(const PublishedStatus& status) {
  // At most 255 characters, as much as the current-job field holds.
  const std::string_view job = std::string_view(status.job).substr(0, 255);
  const bool absent = job.empty();
  std::string text = right_aligned(static_cast<std::int32_t>(status.state), 5);
  text += '\n';
  text += absent ? std::string_view(" ") : job;
  text += '\n';
  text += right_aligned(absent ? 0 : status.remaining, 20);
  text += '\n';
  return text;
}

std::int32_t remaining_seconds(std::int32_t estimate_seconds, std::uint32_t start_tick,
                               std::uint32_t now_tick) {
  const auto elapsed_ms = static_cast<std::int32_t>(now_tick - start_tick);
  const std::int32_t elapsed = elapsed_ms / 1000;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(estimate_seconds) - elapsed);
}

void write_status_file(const SpoolDir& dir, const PublishedStatus& status, const Pause& pause,
                       WriteReport* report) {
  const std::string text = status_file_text(status);
  // A file that failed last time is most likely failing for good (a full disk, a directory
  // in its place): one try, so that the tick is not held for eleven seconds again.
  const bool failing = report && report->health.failing;
  const int attempts = failing ? 1 : exchange_open_attempts;
  int error_number = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Rewritten every tick, and its time is what the readers look at: no sync to the disk
    // (the file outlives the program, and a power failure ends the server anyway).
    if (dir.write_atomic(status_file_name, text, /*durable=*/false)) {
      if (report) note_write(*report, status_file_name, true, 0);
      return;
    }
    error_number = errno;
    if (!failing) pause(exchange_retry_ms);
  }
  if (report) note_write(*report, status_file_name, false, error_number);
}

std::int64_t not_responding_after_seconds(int poll_period_ms) {
  const std::int64_t period_s = std::max<std::int64_t>(poll_period_ms / 1000, 1);
  return not_responding_poll_periods * period_s + not_responding_grace_seconds;
}

bool is_stale(std::int64_t written_seconds, std::int64_t now_seconds, int poll_period_ms) {
  return now_seconds - written_seconds > not_responding_after_seconds(poll_period_ms);
}

std::optional<PublishedStatus> parse_status_text(std::string_view content) {
  std::vector<std::string_view> lines = split_lines(content);
  if (lines.size() < 3) return std::nullopt;
  std::optional<std::int32_t> state = read_integer(lines[0], 5);
  std::optional<std::int32_t> remaining = read_integer(lines[2], 20);
  if (!state || !remaining) return std::nullopt;
  PublishedStatus status;
  status.state = static_cast<ServerState>(*state);
  status.job = std::string(trim_right(lines[1].substr(0, 256)));
  status.remaining = *remaining;
  return status;
}

StatusReading read_published_status(const SpoolDir& dir, const Pause& pause,
                                    std::optional<Liveness> liveness) {
  StatusReading reading;
  if (!dir.exists(status_file_name)) return reading;
  std::optional<std::string> content;
  for (int attempt = 0; attempt < exchange_open_attempts; ++attempt) {
    content = dir.read_file(status_file_name);
    if (content) break;
    pause(exchange_retry_ms);
    // The server deleted the file meanwhile: that is a stopped server, not a busy file.
    if (!dir.exists(status_file_name)) return reading;
  }
  reading.condition = StatusCondition::unreadable;
  if (!content) return reading;
  std::optional<PublishedStatus> status = parse_status_text(*content);
  if (!status) return reading;
  reading.status = std::move(*status);
  reading.condition = StatusCondition::running;
  if (liveness) {
    if (std::optional<FileStat> facts = dir.stat(status_file_name)) {
      reading.age_seconds = liveness->now_seconds - facts->write_time;
      if (is_stale(facts->write_time, liveness->now_seconds, liveness->poll_period_ms)) {
        reading.condition = StatusCondition::not_responding;
      }
    }
  }
  return reading;
}

std::string status_details_text(const StatusDetails& details) {
  return "[STATUS]\nRETRY=" + std::to_string(details.retry_count) +
         "\nRETRYLIMIT=" + std::to_string(details.retry_limit) + "\n";
}

void write_status_details(const SpoolDir& dir, const StatusDetails& details, WriteReport* report) {
  const std::string text = status_details_text(details);
  // Unchanged most of the time: a read spares the disk a write and a sync every tick.
  if (dir.read_file(status_details_file_name) == text) {
    if (report) note_write(*report, status_details_file_name, true, 0);
    return;
  }
  const bool ok = dir.write_atomic(status_details_file_name, text);
  const int error_number = errno;
  if (report) note_write(*report, status_details_file_name, ok, error_number);
}

std::optional<StatusDetails> read_status_details(const SpoolDir& dir) {
  std::optional<std::string> content = dir.read_file(status_details_file_name);
  if (!content) return std::nullopt;
  const IniDocument ini = IniDocument::parse(*content);
  StatusDetails details;
  details.retry_count = static_cast<int>(
      std::clamp<std::int64_t>(ini.read_int(status_details_section, "RETRY", 0), 0, INT32_MAX));
  details.retry_limit = static_cast<int>(std::clamp<std::int64_t>(
      ini.read_int(status_details_section, "RETRYLIMIT", 10), 0, INT32_MAX));
  return details;
}

}  // namespace kwart
