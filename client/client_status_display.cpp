#include "client/client_status_display.h"

#include <string>
#include <string_view>

#include "common/control_ids.h"
#include "common/job_display.h"
#include "common/job_file.h"
#include "common/plot_estimate.h"
#include "common/status_display.h"

namespace kwart {

void read_status_file(Window& window, const SpoolDir& dir, int& shown_state, const Pause& pause,
                      std::optional<Liveness> liveness, bool force_not_responding) {
  constexpr int stopped = static_cast<int>(ServerState::stopped);
  auto show_stopped = [&](std::string_view tooltip) {
    if (shown_state != stopped) {
      window.set_state_icon(StateIcon::error);
      shown_state = stopped;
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
  if (static_cast<int>(status.state) != shown_state) {
    shown_state = static_cast<int>(status.state);
    window.set_state_icon(state_icon_for(status.state));
  }
  std::string tooltip(state_tooltip(status.state));
  if (status.state == ServerState::retrying) {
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

}  // namespace kwart
