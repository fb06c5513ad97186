#include "client/published_view.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "client/json_text.h"
#include "client/parallel_slices.h"
#include "common/ini_file.h"
#include "common/job_history.h"
#include "common/number_format.h"
#include "common/plot_estimate.h"

namespace kwart {

Settings current_settings(const SpoolDir& dir) {
  Settings settings;
  settings.command_text = std::string(default_command);
  load_settings(dir, settings);
  read_plot_statistics(dir, settings);
  return settings;
}

ServerPresence server_presence(const SpoolDir& dir, const Settings& settings,
                               std::int64_t now_seconds) {
  const std::optional<FileStat> facts = dir.stat(status_file_name);
  if (!facts) return ServerPresence::missing;
  const bool stale = is_stale(facts->write_time, now_seconds, settings.poll_period_ms);
  return stale ? ServerPresence::not_responding : ServerPresence::running;
}

ListBox published_list(const SpoolDir& dir, ContentRead* read) {
  const ContentEntries content = read_content_file(dir, /*drop_unsafe_entries=*/false);
  if (read) *read = content.read;
  ListBox list;
  for (const std::string& entry : content.entries) list.add(entry);
  return list;
}

PublishedQueue published_queue(const SpoolDir& dir, const Settings& settings) {
  return published_queue(dir, settings, slice_runner());
}

PublishedQueue published_queue(const SpoolDir& dir, const Settings& settings,
                               const SliceRunner& run) {
  PublishedQueue queue;
  const EstimateBasis basis = read_estimate_basis(dir, settings);
  DrawingCache drawings;
  std::int64_t model_total = 0;
  // The entries as published_list gives them, without a list box's index of their names.
  ContentEntries content = read_content_file(dir, /*drop_unsafe_entries=*/false);
  queue.read = content.read;
  // One listing of the directory for all entries, one read per job file.
  std::vector<std::string> jobs;
  jobs.reserve(content.entries.size());
  for (const std::string& entry : content.entries) {
    if (!is_stop_marker(entry)) jobs.push_back(entry);
  }
  std::vector<JobData> records = read_jobs_data(dir, jobs, run);
  std::size_t next_job = 0;
  queue.rows.reserve(content.entries.size());
  for (std::string& entry : content.entries) {
    QueueRow row;
    row.stop = is_stop_marker(entry);
    row.name = std::move(entry);
    if (row.stop) {
      ++queue.stops;
    } else {
      ++queue.jobs;
      row.data = std::move(records[next_job++]);
      const std::optional<std::int32_t> estimate = entry_estimate(
          dir, settings, basis, drawings, row.name, row.data.size, row.data.paper_length_m);
      row.estimate = estimate.value_or(0);
      row.estimate_known = estimate.has_value();
      model_total += row.estimate;
      if (row.data.size >= 0) queue.total_bytes += row.data.size;
      if (row.data.paper_length_m >= 0.0f) queue.total_metres += row.data.paper_length_m;
    }
    queue.rows.push_back(std::move(row));
  }
  if (basis.model) {
    queue.total_estimate =
        static_cast<std::int32_t>(std::min<std::int64_t>(model_total, INT32_MAX));
  } else {
    queue.total_known = basis.statistics;
    queue.total_estimate =
        time_estimate(settings, queue.total_bytes, static_cast<float>(queue.total_metres));
  }
  return queue;
}

void schedule_queue(PublishedQueue& queue, std::optional<std::int64_t> first) {
  std::optional<std::int64_t> at = first;
  bool counting = true;
  for (QueueRow& row : queue.rows) {
    if (row.stop && at && counting) {
      queue.finish = at;
      queue.finish_at_stop = true;
    }
    if (row.stop || !at) counting = false;
    if (row.stop) at.reset();
    if (!at || row.stop) continue;
    row.start = *at;
    if (!row.estimate_known) {
      at.reset();
      continue;
    }
    row.end = *at + row.estimate;
    at = row.end;
  }
  if (counting && at) queue.finish = at;
}

void schedule_published_queue(const SpoolDir& dir, const Settings& settings, bool server_running,
                              std::int64_t now_seconds, PublishedQueue& queue) {
  // The queue moves only with a server that plots: otherwise no entry has a time.
  if (!server_running || settings.plotting_active != 1) return;
  schedule_published_queue(read_published_status(dir, default_pause, std::nullopt), settings,
                           server_running, now_seconds, queue);
}

void schedule_published_queue(const StatusReading& reading, const Settings& settings,
                              bool server_running, std::int64_t now_seconds,
                              PublishedQueue& queue) {
  if (!server_running || settings.plotting_active != 1) return;
  const bool plotting_now = reading.condition != StatusCondition::missing &&
                            reading.condition != StatusCondition::unreadable &&
                            !reading.status.job.empty();
  schedule_queue(queue, now_seconds + (plotting_now ? std::max(0, reading.status.remaining) : 0));
}

std::string estimate_text(std::int32_t seconds, bool known) {
  return known ? duration_text(seconds) : std::string("?");
}

std::string local_iso(std::int64_t epoch_seconds) {
  return iso_local_time(local_time_of(epoch_seconds));
}

std::string LocalIsoTimes::operator()(std::int64_t epoch_seconds) {
  const std::int64_t second = ((epoch_seconds % 60) + 60) % 60;
  const std::int64_t minute = epoch_seconds - second;
  if (minute != minute_ || minute_iso_.empty()) {
    minute_ = minute;
    minute_iso_ = local_iso(minute);
  }
  // An offset with seconds (the old local mean times) gives no whole minute to add to.
  if (!minute_iso_.ends_with(":00")) return local_iso(epoch_seconds);
  return minute_iso_.substr(0, minute_iso_.size() - 2) + zero_padded(second, 2);
}

float total_length_mm_exact(double metres) {
  return static_cast<float>(std::round(metres * 1000.0) / 1000.0);
}

StatusView read_status_view(const SpoolDir& dir, const Pause& pause, std::int64_t now_seconds,
                            const PublishedQueue* queue) {
  StatusView view;
  view.settings = current_settings(dir);
  view.reading =
      read_published_status(dir, pause, Liveness{now_seconds, view.settings.poll_period_ms});
  if (view.reading.condition == StatusCondition::unreadable) return view;
  view.queue = queue ? *queue : published_queue(dir, view.settings);
  view.running = view.reading.condition == StatusCondition::running;
  view.details = view.running ? read_status_details(dir) : std::nullopt;
  view.has_job = view.running && !view.reading.status.job.empty();
  view.plotting = view.settings.plotting_active == 1;
  view.time_known = remaining_time_known(dir, view.settings, view.reading.status);
  return view;
}

bool remaining_time_known(const SpoolDir& dir, const Settings& settings,
                          const PublishedStatus& status) {
  return status.remaining != 0 || has_plot_statistics(settings) ||
         read_drawing_model(dir).has_value();
}

std::string_view state_word(ServerState state) {
  switch (state) {
    case ServerState::stopped:
      return "stopped";
    case ServerState::retrying:
      return "retrying";
    case ServerState::overdue:
      return "overdue";
    case ServerState::normal:
      break;
  }
  return "normal";
}

namespace {

// The "total" object; null for an empty queue.
std::string json_total(const PublishedQueue& queue) {
  if (queue.rows.empty()) return "null";
  return "{\"size\":" + json_number(queue.total_bytes) +
         ",\"paper_length_m\":" + json_number(total_length_mm_exact(queue.total_metres)) +
         ",\"estimate_seconds\":" +
         (queue.total_known ? json_number(std::int64_t{queue.total_estimate})
                            : std::string("null")) +
         ",\"estimate\":" + json_string(estimate_text(queue.total_estimate, queue.total_known)) +
         ",\"end\":" + (queue.finish ? json_string(local_iso(*queue.finish)) : "null") +
         ",\"end_at_stop\":" + (queue.finish_at_stop ? "true" : "false") + "}";
}

}  // namespace

std::string status_json(const StatusView& view) {
  const StatusReading& reading = view.reading;
  const PublishedStatus& status = reading.status;
  const std::optional<StatusDetails>& details = view.details;
  const bool running = view.running;
  const bool has_job = view.has_job;
  const bool responding_file = running || reading.condition == StatusCondition::not_responding;
  std::string word;
  if (running) {
    word = state_word(status.state);
  } else if (reading.condition == StatusCondition::not_responding) {
    word = "not responding";
  } else {
    word = "not running";
  }

  std::string text = "{\"running\":";
  text += running ? "true" : "false";
  text += ",\"server_running\":";
  text += running ? "true" : "false";
  text += ",\"server\":" + json_string(word);
  text += ",\"state\":" + (running ? json_number(static_cast<std::int64_t>(status.state)) : "null");
  text += ",\"status_age_seconds\":" +
          (responding_file ? json_number(reading.age_seconds) : std::string("null"));
  text += ",\"plotting_active\":";
  text += view.plotting ? "true" : "false";
  text += ",\"retry_count\":" +
          (details ? json_number(std::int64_t{details->retry_count}) : std::string("null"));
  text += ",\"retry_limit\":" + (details && details->retry_limit > 0
                                     ? json_number(std::int64_t{details->retry_limit})
                                     : std::string("null"));
  text += ",\"current_job\":" + (has_job ? json_string(status.job) : std::string("null"));
  text += ",\"remaining_seconds\":" + (has_job && view.time_known
                                           ? json_number(std::int64_t{status.remaining})
                                           : std::string("null"));
  text +=
      ",\"remaining\":" + (has_job ? json_string(estimate_text(status.remaining, view.time_known))
                                   : std::string("null"));
  if (view.queue.read != ContentRead::unreadable) {
    text += ",\"queue_length\":" + json_number(std::int64_t{view.queue.jobs});
    text += ",\"stop_markers\":" + json_number(std::int64_t{view.queue.stops});
    text += ",\"total\":" + json_total(view.queue);
  }
  text += "}";
  return text;
}

std::string queue_json(const PublishedQueue& queue, bool server_running) {
  const std::vector<QueueRow>& rows = queue.rows;
  LocalIsoTimes iso;
  std::string text = "{\"server_running\":";
  text += server_running ? "true" : "false";
  // The same facts under the names the status object gives them.
  text += ",\"running\":";
  text += server_running ? "true" : "false";
  text += ",\"queue_length\":" + json_number(std::int64_t{queue.jobs});
  text += ",\"stop_markers\":" + json_number(std::int64_t{queue.stops});
  text += ",\"entries\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const QueueRow& row = rows[i];
    if (i > 0) text += ',';
    text += "{\"position\":" + std::to_string(i + 1) + ",\"name\":" + json_string(row.name);
    text += ",\"stop_marker\":";
    text += row.stop ? "true" : "false";
    if (!row.stop) {
      text += ",\"user\":" + json_string(row.data.user);
      text += ",\"size\":" +
              (row.data.size >= 0 ? json_number(std::int64_t{row.data.size}) : std::string("null"));
      text += ",\"paper_length_m\":" + (row.data.paper_length_m > 0.0f
                                            ? json_number(row.data.paper_length_m)
                                            : std::string("null"));
      text += ",\"estimate_seconds\":" +
              (row.estimate_known ? json_number(std::int64_t{row.estimate}) : std::string("null"));
      text += ",\"estimate\":" + json_string(estimate_text(row.estimate, row.estimate_known));
      text += ",\"start\":" + (row.start ? json_string(iso(*row.start)) : "null");
      text += ",\"end\":" + (row.end ? json_string(iso(*row.end)) : "null");
    }
    text += '}';
  }
  text += "],\"total\":" + json_total(queue) + "}";
  return text;
}

}  // namespace kwart
