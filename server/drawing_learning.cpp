#include "server/drawing_learning.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/ini_file.h"
#include "common/job_file.h"
#include "common/status_file.h"

namespace kwart {

namespace {

std::int32_t whole_seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  if (seconds >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(std::lround(seconds));
}

}  // namespace

void load_estimator(Server& s) {
  const std::string text = ini_read_string(s.dir(), settings_file, settings_section,
                                           estimate_samples_key, "", estimate_text_max);
  s.estimator = DrawingEstimator::from_text(text).value_or(DrawingEstimator{});
}

void measure_job(Server& s, std::string_view file, std::string_view entry) {
  s.job.drawing = measure_drawing(s.dir(), file);
  s.job.line_seconds =
      s.job.drawing ? device_line_seconds(s.dir(), s.settings, s.job.drawing->bytes) : 0;
  JobData job = read_job_data(s.dir(), entry);
  s.job.user = std::move(job.user);
  s.job.source = std::move(job.source);
  s.job.start_time = iso_local_time(s.env.clock.local_time());
  s.port_state.device_asked = false;
}

std::optional<std::int32_t> job_estimate(Server& s, std::int64_t size_bytes) {
  if (s.job.drawing) {
    if (const std::optional<double> seconds =
            s.estimator.estimate(s.job.drawing->features, s.job.line_seconds)) {
      return whole_seconds(*seconds);
    }
  }
  if (size_bytes < 1 || !has_plot_statistics(s.settings)) return std::nullopt;
  return byte_estimate(s.settings, size_bytes);
}

void learn_from_job(Server& s, double seconds) {
  if (!s.job.drawing || s.port_state.device_asked) return;
  // Faster than the line can carry the bytes: the time is that of a sender whose bytes a
  // buffer took (a pseudo-terminal, a print server), not the plotter's.
  if (s.job.line_seconds > 0 && seconds < 0.95 * s.job.line_seconds) return;
  PlotSample sample;
  sample.drawing = s.job.drawing->features;
  sample.seconds = seconds;
  sample.line_seconds = s.job.line_seconds;
  if (!s.estimator.add(sample)) return;
  // At once, as the statistics are: a server that is killed keeps what it learnt.
  const std::string samples = s.estimator.to_text();
  const std::string model = model_text(s.estimator.model());
  if (!ini_write_string(s.dir(), settings_file, settings_section, estimate_samples_key, samples) ||
      !ini_write_string(s.dir(), settings_file, settings_section, estimate_model_key, model)) {
    s.env.errors.write_line("finish_job: the learnt plot times cannot be written to kwart.ini");
  }
}

std::int32_t job_remaining_seconds(Server& s) {
  const std::uint32_t now = s.env.clock.tick_ms();
  const std::int32_t by_clock = remaining_seconds(s.job.estimate_seconds, s.job.start_tick, now);
  const std::int64_t sent = s.port_state.bytes_sent;
  const std::int64_t size = s.job.size;
  if (sent <= 0 || size <= 0) return by_clock;
  const double share = std::min(1.0, static_cast<double>(sent) / static_cast<double>(size));
  const double elapsed = std::max(0, tick_diff(now, s.job.start_tick)) * 0.001;
  // Early on the share says little; once a twentieth is sent and ten seconds have passed,
  // the device's own pace tells the rest better than any estimate.
  if (share < 0.05 || elapsed < 10.0) {
    return std::max(by_clock, whole_seconds(s.job.estimate_seconds * (1.0 - share)));
  }
  return whole_seconds(elapsed * (1.0 - share) / share);
}

void record_attempt(Server& s, std::string_view entry, const AttemptEnd& end) {
  HistoryEntry e;
  e.entry = std::string(entry);
  e.user = s.job.user;
  e.source = s.job.source;
  e.bytes = s.job.drawing ? static_cast<std::int64_t>(s.job.drawing->bytes) : s.job.size;
  if (s.job.drawing) {
    e.drawing = s.job.drawing->features;
    e.paper_m = s.job.drawing->paper_m;
  }
  if (s.job.estimate_known) e.estimate_seconds = s.job.estimate_seconds;
  e.seconds = end.seconds;
  e.outcome = end.outcome;
  e.error = end.error;
  e.retries = s.state.retry_count;
  // For a plot command only its program: its arguments may hold what the history (read by
  // other programs) should not spread, a password of a print server for one.
  const std::string& command = s.settings.command_text;
  e.device =
      s.settings.output.builtin() ? s.settings.output.device : command.substr(0, command.find(' '));
  e.start = s.job.start_time;
  e.end = iso_local_time(s.env.clock.local_time());
  if (!append_history(s.dir(), e)) {
    s.env.errors.write_line("finish_job: " + std::string(history_file_name) + " cannot be written");
  }
}

}  // namespace kwart
