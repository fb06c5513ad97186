#include "common/status_file.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/control_ids.h"
#include "common/job_file.h"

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
                       std::uint32_t now_tick, const Pause& pause) {
  const std::string job = window.text(ctl::current_job, 256);
  const std::string text = status_file_text(
      server_state, job, remaining_seconds(estimate_seconds, start_tick, now_tick));
  for (int attempt = 0; attempt < exchange_open_attempts; ++attempt) {
    if (dir.write_atomic(status_file_name, text)) return;
    pause(exchange_retry_ms);
  }
}

void read_status_file(Window& window, const SpoolDir& dir, int& shown_state, const Pause& pause) {
  auto show_missing = [&] {
    if (shown_state != 1) {
      window.set_state_icon(StateIcon::error);
      shown_state = 1;
    }
  };
  if (!dir.exists(status_file_name)) {
    show_missing();
    return;
  }
  std::optional<std::string> content;
  for (int attempt = 0; attempt < exchange_open_attempts; ++attempt) {
    content = dir.read_file(status_file_name);
    if (content) break;
    pause(exchange_retry_ms);
    // The server deleted the file meanwhile: that is a stopped server, not a busy file.
    if (!dir.exists(status_file_name)) {
      show_missing();
      return;
    }
  }
  if (!content) return;

  std::vector<std::string_view> lines = split_lines(*content);
  if (lines.size() < 3) return;
  std::optional<std::int32_t> state = read_integer(lines[0], 5);
  std::optional<std::int32_t> remaining = read_integer(lines[2], 20);
  if (!state || !remaining) return;
  const std::string_view job = drop_trailing_fill(lines[1].substr(0, 256));

  if (*state != shown_state) {
    shown_state = *state;
    window.set_state_icon(state_icon_for(*state));
  }
  window.set_text(ctl::current_job, job);
  if (!job.empty()) {
    show_duration(window, ctl::remaining_time, *remaining);
  } else {
    window.set_text(ctl::remaining_time, "");
  }
}

}  // namespace kwart
