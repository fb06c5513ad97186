#include "common/status_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/control_ids.h"
#include "common/ini_file.h"
#include "common/job_file.h"
#include "common/plot_estimate.h"

namespace kwart {

namespace {

// `value` right-aligned in `width` columns; asterisks when it does not fit.
std::string right_aligned(std::int32_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) > width) return std::string(width, '*');
  return std::string(width - digits.size(), ' ') + digits;
}

std::string_view drop_trailing_fill(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

// The complete lines of `content` ("\n" or "\r\n"); a last line without terminator counts.
std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

// An integer in the first `width` columns: blanks around an optional sign and digits.
std::optional<std::int32_t> read_integer(std::string_view line, std::size_t width) {
  std::string_view field = line.substr(0, width);
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  field = drop_trailing_fill(field);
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

std::string status_file_text(int server_state, std::string_view job_text, std::int32_t remaining) {
  const bool absent = job_text.empty();
  std::string text = right_aligned(server_state, 5);
  text += '\n';
  text += absent ? std::string_view(" ") : job_text;
  text += '\n';
  text += right_aligned(absent ? 0 : remaining, 20);
  text += '\n';
  return text;
}

std::int32_t remaining_seconds(std::int32_t estimate_seconds, std::uint32_t start_tick,
                               std::uint32_t now_tick) {
  const auto elapsed_ms = static_cast<std::int32_t>(now_tick - start_tick);
  const std::int32_t elapsed = elapsed_ms / 1000;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(estimate_seconds) - elapsed);
}

StateIcon state_icon_for(int server_state) {
  switch (server_state) {
    case 1:
      return StateIcon::error;
    case 2:
      return StateIcon::question;
    case 3:
      return StateIcon::warning;
    default:
      return StateIcon::program;
  }
}

void write_status_file(const Window& window, const SpoolDir& dir, int server_state,
                       std::int32_t estimate_seconds, std::uint32_t start_tick,
                       std::uint32_t now_tick, const Pause& pause, WriteReport* report) {
  const std::string job = window.text(ctl::current_job, 256);
  const std::string text = status_file_text(
      server_state, job, remaining_seconds(estimate_seconds, start_tick, now_tick));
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
  status.state = *state;
  status.job = std::string(drop_trailing_fill(lines[1].substr(0, 256)));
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

std::string_view state_tooltip(int server_state) {
  switch (server_state) {
    case 1:
      return "Ausgabe nach einem Fehler angehalten";
    case 2:
      return "Automatische Wiederholung nach einem Fehler";
    case 3:
      return "Plot überfällig";
    default:
      return "Normalbetrieb";
  }
}

void read_status_file(Window& window, const SpoolDir& dir, int& shown_state, const Pause& pause,
                      std::optional<Liveness> liveness, bool force_not_responding) {
  auto show_stopped = [&](std::string_view tooltip) {
    if (shown_state != 1) {
      window.set_state_icon(StateIcon::error);
      shown_state = 1;
    }
    window.set_tooltip(ctl::state_icon, tooltip);
  };
  const StatusReading reading = read_published_status(dir, pause, liveness);
  switch (reading.condition) {
    case StatusCondition::missing:
      show_stopped(not_running_text);
      return;
    case StatusCondition::unreadable:
      if (force_not_responding) show_stopped(not_responding_text);
      return;
    case StatusCondition::not_responding:
      show_stopped(not_responding_text);
      return;
    case StatusCondition::running:
      break;
  }
  if (force_not_responding) {
    show_stopped(not_responding_text);
    return;
  }
  const PublishedStatus& status = reading.status;
  if (status.state != shown_state) {
    shown_state = status.state;
    window.set_state_icon(state_icon_for(status.state));
  }
  std::string tooltip(state_tooltip(status.state));
  if (status.state == 2) {
    // How far the retries have come, in figures that need no translation.
    std::optional<StatusDetails> details = read_status_details(dir);
    if (details && details->retry_count > 0) {
      tooltip += ": " + std::to_string(details->retry_count);
      if (details->retry_limit > 0) tooltip += "/" + std::to_string(details->retry_limit);
    }
  }
  window.set_tooltip(ctl::state_icon, tooltip);
  window.set_text(ctl::current_job, status.job);
  if (!status.job.empty() && status.remaining == 0 && !has_plot_statistics(dir) &&
      !read_drawing_model(dir)) {
    // A job without an estimate is published with 0 left; nothing learnt yet makes it "?".
    window.set_text(ctl::remaining_time, "?");
  } else if (!status.job.empty()) {
    show_duration(window, ctl::remaining_time, status.remaining);
  } else {
    window.set_text(ctl::remaining_time, "");
  }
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
